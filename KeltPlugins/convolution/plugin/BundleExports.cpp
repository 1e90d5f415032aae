// The entry points the engine finds by name in the lumbrel bundle: the four
// plug-in functions and logCPU. Plain C entry points: no exception leaves
// them.
#include <cstring>

#include "plugin/BasicConvolverPost.h"
#include "plugin/RoomConvolverPost.h"

using namespace vantor::KELTPluginSDK;

namespace {
struct Listing {
    const char* id;
    const char* name;
    const char* menuPath;
};
constexpr Listing kPlugins[] = {
    {raro::BasicConvolverPost::kId, "Convolver.Simple", "Kelt\tConvolver.Simple"},
    {raro::RoomConvolverPost::kId, "Convolver.Room", "Kelt\tConvolver.Room"},
};
constexpr unsigned long kCount = sizeof kPlugins / sizeof kPlugins[0];
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return static_cast<int>(kCount); }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (index >= kCount || !info) return 1;
    const Listing& p = kPlugins[index];
    fillPluginListing(info, p.id, p.name, p.menuPath);
    info->customDataKind = static_cast<int32_t>(CUSTOM_DATA_KIND_FILE);
    info->flagD = 0;
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    if (!id) return nullptr;
    try {
        if (std::strcmp(id, raro::BasicConvolverPost::kId) == 0)
            return (new raro::BasicConvolverPost(host))->getPluginStruct();
        if (std::strcmp(id, raro::RoomConvolverPost::kId) == 0)
            return (new raro::RoomConvolverPost(host))->getPluginStruct();
    } catch (...) {
    }
    return nullptr;
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

// Kept for engines that look it up; nothing calls it.
__attribute__((visibility("default"))) int logCPU(void) { return 0; }

}  // extern "C"
