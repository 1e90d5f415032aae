#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// An environment value, or "" when unset or empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string absoluteEnv(const char* name) {
    std::string v = env(name);
    return (!v.empty() && v[0] == '/') ? v : std::string();
}

std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string homeFolder() {
    std::string h = absoluteEnv("HOME");
    if (!h.empty()) return stripTrailingSlashes(h);
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return stripTrailingSlashes(result->pw_dir);
    return "/";
}

std::string applicationSupportFolder() {
    std::string d = absoluteEnv("XDG_DATA_HOME");
    if (!d.empty()) return stripTrailingSlashes(d);
    return homeFolder() + "/.local/share";
}

std::string desktopFolder() {
    std::string d = absoluteEnv("XDG_DESKTOP_DIR");
    if (!d.empty()) return stripTrailingSlashes(d);
    return homeFolder() + "/Desktop";
}

std::string temporaryFolder() {
    std::string d = absoluteEnv("TMPDIR");
    if (!d.empty()) return stripTrailingSlashes(d);
    return "/tmp";
}

std::string userPreferencesFolder() {
    std::string d = absoluteEnv("XDG_CONFIG_HOME");
    if (d.empty()) d = homeFolder() + "/.config";
    return stripTrailingSlashes(d) + "/preferences";
}

std::string systemPreferencesFolder() {
    std::string dirs = env("XDG_CONFIG_DIRS");
    size_t start = 0;
    while (start <= dirs.size() && !dirs.empty()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string entry = dirs.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') return stripTrailingSlashes(entry) + "/preferences";
        start = end + 1;
    }
    return "/etc/xdg/preferences";
}

std::string executablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string executableFolder() {
    std::string p = executablePath();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string processName() {
    std::string p = executablePath();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace platform
