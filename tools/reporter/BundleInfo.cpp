#include "BundleInfo.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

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
namespace {

// The regular files that make up the bundle, in sorted path order, with
// their sizes: the path itself when it names a file (an engine library),
// else every regular file at any depth under the folder. FIFOs, devices,
// sockets and links found inside are not counted or read.
std::vector<std::pair<std::string, uint64_t>> bundleFiles(const std::string& bundle) {
    std::vector<std::pair<std::string, uint64_t>> out;
    struct stat st;
    if (bundle.empty() || stat(bundle.c_str(), &st) != 0) return out;
    if (S_ISREG(st.st_mode)) {
        out.emplace_back(bundle, static_cast<uint64_t>(st.st_size));
        return out;
    }
    if (!S_ISDIR(st.st_mode)) return out;
    std::set<std::string> listed;
    FileLister(bundle, "*.*", listed, false);
    for (const std::string& file : listed)
        if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.emplace_back(file, static_cast<uint64_t>(st.st_size));
    return out;
}

}  // namespace

uint64_t GetFolderSize(const std::string& folder) {
    uint64_t total = 0;
    for (const auto& file : bundleFiles(folder)) total += file.second;
    return total;
}

std::string MacGetBundleMD5(const std::string& bundle) {
    std::string text;
    for (const auto& file : bundleFiles(bundle)) text += getFileFromPath(file.first) + " " + PcalcMD5(file.first) + " ";
    return text;
}

}  // namespace vantor
