// The four functions the engine finds by name in the arpeggiator bundle.
// Plain C entry points: no exception leaves them.
#include "ArpeggiatorPlugin.h"
#include "BundleTable.h"

using namespace vantor::KELTPluginSDK;

namespace {
constexpr int32_t kQueryAnswer = 1144;

constexpr BundleEntry kPlugins[] = {
    {raro::ArpeggiatorPlugin::kId, "Arpeggiator", "Vantor\tArpeggiator", &createPlugin<raro::ArpeggiatorPlugin>},
};
constexpr BundleTable kBundle(kPlugins);
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return kBundle.numPlugins(); }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (kBundle.fillInfo(index, info) != 0) return 1;
    info->flagD = 0;
    if (info->engineQuery != 0) {
        info->queryAnswer = kQueryAnswer;
        info->queryAnswer2 = 0;
    }
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    return kBundle.newInstance(id, host);
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

}  // extern "C"
