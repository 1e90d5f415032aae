// The four functions the engine finds by name in the arpeggiator bundle.
// Plain C entry points: no exception leaves them.
#include <cstring>

#include "ArpeggiatorPlugin.h"

using namespace vantor::KELTPluginSDK;

namespace {
constexpr int32_t kQueryAnswer = 1144;
}

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return 1; }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (index != 0 || !info) return 1;
    fillPluginListing(info, raro::ArpeggiatorPlugin::kId, "Arpeggiator", "Vantor\tArpeggiator");
    info->flagD = 0;
    if (info->engineQuery != 0) {
        info->queryAnswer = kQueryAnswer;
        info->queryAnswer2 = 0;
    }
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    if (!id || std::strcmp(id, raro::ArpeggiatorPlugin::kId) != 0) return nullptr;
    try {
        return (new raro::ArpeggiatorPlugin(host))->getPluginStruct();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

}  // extern "C"
