// The four functions the engine finds by name in the bundle. Plain C entry
// points: no exception leaves them.
#include <string>

#include "BundleTable.h"
#include "GeneratorRegistry.h"

using namespace vantor::KELTPluginSDK;

namespace {

// Every id is "com.Vantor." followed by the generator's name.
constexpr size_t kIdPrefixLength = 11;

bool ensureRegistry() {
    try {
        m.init();
    } catch (...) {
        return false;
    }
    return m.built != 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) {
    if (!ensureRegistry()) return 0;
    return static_cast<int>(m.ids.size());
}

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    if (!ensureRegistry() || !info) return 1;
    const auto it = m.ids.find(index);
    if (it == m.ids.end()) return 1;
    const std::string& id = it->second;
    const char* name = id.size() > kIdPrefixLength ? id.c_str() + kIdPrefixLength : "";
    fillPluginListing(info, id.c_str(), name, (std::string("Vantor\t") + name).c_str());
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    return guardedNewInstance([&]() -> Plugin* {
        if (fpass) {
            initFpass();
            fpass = 0;
        }
        if (!ensureRegistry() || !id) return nullptr;
        const auto it = m.generators.find(id);
        if (it == m.generators.end()) return nullptr;
        SourcePlugin* plugin = it->second->newInstance();
        if (plugin) plugin->setHost(host);
        return plugin;
    });
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) { deletePluginInstance(record); }

}  // extern "C"
