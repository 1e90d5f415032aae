/*
 * Serves a bundle's table of plug-ins: by index it fills a listing, by id it creates an instance
 * through the entry's create function.
 */
#include "BundleTable.h"

#include <cstdio>
#include <cstring>

namespace vantor {
namespace KELTPluginSDK {

void fillPluginListing(KeltPluginInfo* info, const char* id, const char* name, const char* menuPath) {
    // A null text becomes an empty one, and snprintf cuts a text that is too long but still ends
    // it with a zero.
    std::snprintf(info->id, sizeof info->id, "%s", id ? id : "");
    std::snprintf(info->name, sizeof info->name, "%s", name ? name : "");
    std::snprintf(info->menuPath, sizeof info->menuPath, "%s", menuPath ? menuPath : "");
}

void deletePluginInstance(PluginStruct* record) { delete Plugin::fromRecord(record); }

int BundleTable::fillInfo(unsigned long index, KeltPluginInfo* info) const {
    if (index >= count || !info) return 1;
    const BundleEntry& e = entries[index];
    fillPluginListing(info, e.id, e.name, e.menuPath);
    return 0;
}

PluginStruct* BundleTable::newInstance(const char* id, Host* host) const {
    if (!id) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const BundleEntry& e = entries[i];
        // The comparison is exact, and the first match wins when ids repeat.
        if (std::strcmp(id, e.id) == 0) return guardedNewInstance([&] { return e.create(host); });
    }
    return nullptr;
}

}  // namespace KELTPluginSDK
}  // namespace vantor
