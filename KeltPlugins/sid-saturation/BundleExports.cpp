// The four functions the engine finds by name in the grellin bundle.
// Plain C entry points: no exception leaves them.
#include "BundleTable.h"
#include "Grellin.h"

using namespace vantor::KELTPluginSDK;

namespace {
// Both ids make the same filter.
constexpr BundleEntry kPlugins[] = {
    {vantor::Grellin::kId6581, "SID.6581.Filter", "Vantor\tSID.6581.Filter", &createPlugin<vantor::Grellin>},
    {vantor::Grellin::kId8580, "SID8580.Filter", "Vantor\tSID.8580.Filter", &createPlugin<vantor::Grellin>},
};
constexpr BundleTable kBundle(kPlugins);
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return kBundle.numPlugins(); }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (kBundle.fillInfo(index, info) != 0) return 1;
    info->flagA = 1;
    info->flagB = 1;
    info->flagC = 1;
    info->flagD = 0;
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    return kBundle.newInstance(id, host);
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

}  // extern "C"
