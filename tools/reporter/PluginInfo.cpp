/*
 * Collects a product's plug-ins by listing the ids under one kind and looking up two values for
 * each; the VST and AU functions differ just in the kind they pass.
 */
#include "PluginInfo.h"

#include "VTC/Config.h"

namespace vantor {

bool listPluginPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list,
                           const std::string& kind) {
    const std::string config = "com." + vendor + "." + product;
    const std::vector<std::string> path = {"Plugins", kind};
    std::vector<std::string> ids;
    // A failed listing returns before the list is touched.
    if (!listConfigKeys(config, path, ids, CONFIG_LEVEL_APP)) return false;
    bool appended = false;
    for (const std::string& id : ids) {
        std::vector<std::string> key = path;
        key.push_back(id);
        key.push_back("path");
        std::string pluginPath;
        if (!readConfigStringValue(config, key, pluginPath, CONFIG_LEVEL_APP)) continue;
        // The last element of the key is reused: "path" gives way to "version" while the elements
        // before it stay.
        key.back() = "version";
        std::string version;
        if (!readConfigStringValue(config, key, version, CONFIG_LEVEL_APP)) continue;
        // Reached once both reads succeed, so an id lacking either value adds no half-filled
        // entry.
        list.push_back({id, pluginPath, version});
        appended = true;
    }
    return appended;
}

bool listVSTPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list) {
    return listPluginPathVersion(vendor, product, list, "VST");
}

bool listAUPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list) {
    return listPluginPathVersion(vendor, product, list, "AU");
}

}  // namespace vantor
