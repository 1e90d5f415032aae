#include "BundleInfo.h"

#include <cstdlib>
#include <set>

#include "VTC/Compress.h"
#include "VTC/FileLister.h"
#include "VTC/FileTools.h"
#include "platform/Preferences.h"

namespace {
// Longest version text handed back, as the bundle reader allows.
constexpr size_t kMaxVersionBytes = 1024;
}  // namespace

std::string MacGetBundleVersion(const std::string& path) {
    std::string result = "Can't get version.";
    platform::prefs::Value info;
    if (platform::prefs::readFile(path + "/Contents/Info.plist", info) != platform::prefs::FileState::Read)
        return result;
    if (!info.is(platform::prefs::Value::Kind::Dictionary)) return result;
    const platform::prefs::Value* version = info.find("CFBundleVersion");
    if (!version || !version->is(platform::prefs::Value::Kind::String)) return result;
    if (version->text().size() <= kMaxVersionBytes) result = version->text();
    return result;
}

namespace vantor {

uint64_t GetFolderSize(const std::string& folder) {
    std::set<std::string> files;
    FileLister(folder, "*.*", files, false);
    uint64_t total = 0;
    for (const std::string& file : files) total += fileSize(file);
    return total;
}

std::string MacGetBundleMD5(const std::string& bundle) {
    std::set<std::string> files;
    FileLister(bundle, "*.*", files, false);
    std::string text;
    for (const std::string& file : files) text += getFileFromPath(file) + " " + PcalcMD5(file) + " ";
    return text;
}

}  // namespace vantor
