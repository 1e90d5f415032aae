// The entry points the engine finds by name in the lumbrel bundle: the four
// plug-in functions and logCPU. Plain C entry points: no exception leaves
// them.
#include "BundleTable.h"
#include "plugin/BasicConvolverPost.h"
#include "plugin/RoomConvolverPost.h"

using namespace vantor::KELTPluginSDK;

namespace {
constexpr BundleEntry kPlugins[] = {
    {raro::BasicConvolverPost::kId, "Convolver.Simple", "Kelt\tConvolver.Simple",
     &createPlugin<raro::BasicConvolverPost>},
    {raro::RoomConvolverPost::kId, "Convolver.Room", "Kelt\tConvolver.Room", &createPlugin<raro::RoomConvolverPost>},
};
constexpr BundleTable kBundle(kPlugins);
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return kBundle.numPlugins(); }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (kBundle.fillInfo(index, info) != 0) return 1;
    info->customDataKind = static_cast<int32_t>(CUSTOM_DATA_KIND_FILE);
    info->flagD = 0;
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    return kBundle.newInstance(id, host);
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

// Kept for engines that look it up; nothing calls it.
__attribute__((visibility("default"))) int logCPU(void) { return 0; }

}  // extern "C"
