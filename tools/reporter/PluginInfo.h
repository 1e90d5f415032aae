#pragma once
// A product's installed VST and AU plug-ins as its configuration lists them:
// in the id "com." + vendor + "." + product, the key path "Plugins", kind
// ("VST" or "AU"), plug-in id, then "path" and "version" (texts).
#include <string>
#include <vector>

namespace vantor {

struct PluginInfo {
    std::string id;
    std::string path;
    std::string version;
};

// Appends one entry per plug-in of that kind that has both a path and a
// version, in the configuration's order; true when at least one was
// appended.
bool listPluginPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list,
                           const std::string& kind);
bool listVSTPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list);
bool listAUPathVersion(const std::string& vendor, const std::string& product, std::vector<PluginInfo>& list);

}  // namespace vantor

using vantor::listPluginPathVersion;
