#include "BundleInfo.h"

#include <plist/plist.h>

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
    platform::PlistPtr info = platform::prefs::readFile(path + "/Contents/Info.plist");
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT) return result;
    plist_t node = plist_dict_get_item(info.get(), "CFBundleVersion");
    if (!node || plist_get_node_type(node) != PLIST_STRING) return result;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text) {
        std::string value(text);
        if (value.size() <= kMaxVersionBytes) result = value;
        free(text);
    }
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
