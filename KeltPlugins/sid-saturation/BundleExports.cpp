// The four functions the engine finds by name in the grellin bundle.
// Plain C entry points: no exception leaves them.
#include <cstring>

#include "Grellin.h"

using namespace vantor::KELTPluginSDK;

namespace {
struct Listing {
    const char* id;
    const char* name;
    const char* menuPath;
};
constexpr Listing kPlugins[] = {
    {vantor::Grellin::kId6581, "SID.6581.Filter", "Vantor\tSID.6581.Filter"},
    {vantor::Grellin::kId8580, "SID8580.Filter", "Vantor\tSID.8580.Filter"},
};
constexpr unsigned long kCount = sizeof kPlugins / sizeof kPlugins[0];
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return static_cast<int>(kCount); }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (index >= kCount || !info) return 1;
    const Listing& p = kPlugins[index];
    fillPluginListing(info, p.id, p.name, p.menuPath);
    info->flagA = 1;
    info->flagB = 1;
    info->flagC = 1;
    info->flagD = 0;
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    if (!id) return nullptr;
    bool known = false;
    for (const Listing& p : kPlugins) known = known || std::strcmp(id, p.id) == 0;
    if (!known) return nullptr;
    try {
        return (new vantor::Grellin(host))->getPluginStruct();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

}  // extern "C"
