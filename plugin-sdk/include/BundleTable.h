#pragma once
// What every bundle's exports do alike, written once. A bundle lists its
// plug-ins in a constant table of `BundleEntry` rows and answers the
// engine's getNumKeltPlugins, fillKeltPluginInfo and newInstance through a
// `BundleTable` over it; deleteInstance is deletePluginInstance. Its own
// flags and query answers it writes into the record after fillInfo.
// A bundle whose list is built at run time uses the pieces below the table
// (fillPluginListing, guardedNewInstance, deletePluginInstance) directly.
//
// Every function here answers the contract's failure value instead of
// throwing, so it may be called straight from a C entry point. No state,
// no lock: the engine calls the exports from one thread at a time.
#include <cstddef>

#include "KeltPlugin.h"

namespace vantor {
namespace KELTPluginSDK {

// fillKeltPluginInfo's id, display name and menu path (each cut to its
// field; null writes an empty text). No other field is written.
void fillPluginListing(KeltPluginInfo* info, const char* id, const char* name, const char* menuPath);

// deleteInstance: the plug-in behind a record goes; a null record or object
// does nothing.
void deletePluginInstance(PluginStruct* record);

// newInstance's guard: the record of the plug-in that make() returns; null
// when it returns null or throws.
template <class Make>
PluginStruct* guardedNewInstance(Make&& make) noexcept {
    try {
        Plugin* plugin = make();
        return plugin ? plugin->getPluginStruct() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// One plug-in of a bundle: its listing and how an instance is made.
struct BundleEntry {
    const char* id;        // passed back to newInstance
    const char* name;      // display name
    const char* menuPath;  // menu levels separated by TAB
    Plugin* (*create)(Host* host);  // a new instance; may throw
};

// The create function of a plug-in class constructed from the host.
template <class T>
Plugin* createPlugin(Host* host) {
    return new T(host);
}

// A bundle's constant table of plug-ins, in listing order.
class BundleTable {
public:
    template <size_t N>
    constexpr explicit BundleTable(const BundleEntry (&rows)[N]) : entries(rows), count(N) {}

    // getNumKeltPlugins.
    int numPlugins() const { return static_cast<int>(count); }
    // fillKeltPluginInfo's common part: 0 with the row's listing written;
    // 1 with nothing written when the index is out of range or info null.
    int fillInfo(unsigned long index, KeltPluginInfo* info) const;
    // newInstance: the record of a new instance of the row whose id equals
    // id byte for byte; null for a null or unknown id or a failed creation.
    PluginStruct* newInstance(const char* id, Host* host) const;

private:
    const BundleEntry* entries;
    size_t count;
};

}  // namespace KELTPluginSDK
}  // namespace vantor
