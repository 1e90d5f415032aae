/*
 * Works out user, system and program folders as path strings, without creating them or checking
 * that they exist. Nothing is cached, so each call reads its sources again. homeFolder() underlies
 * the per-user defaults; desktopFolder() has the longest chain, trying its variable, then the
 * user-dirs.dirs entry found through configHome(), then a folder under home. The executable's path
 * comes from /proc instead.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {
namespace {

// An environment value, or "" when unset or empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A relative value counts as unset, since its meaning would change with the working directory.
std::string absoluteEnv(const char* name) {
    std::string v = env(name);
    return (!v.empty() && v[0] == '/') ? v : std::string();
}

// The size test keeps the root folder: "/" stays "/", while "/a//" becomes "/a".
std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else
// $HOME/.config.
std::string configHome();

// The folder that the desktop's user-dirs.dirs file names for `key` (as
// written by xdg-user-dirs: KEY="$HOME/Name" or KEY="/absolute/path", later
// lines winning), "" when the file or the key is missing or the value is
// neither form.
std::string userDirsEntry(const std::string& key) {
    // A file that cannot be opened makes the first getline fail, so the result is "".
    std::ifstream in(configHome() + "/user-dirs.dirs");
    std::string found;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        at = line.find_first_not_of(" \t", at + key.size());
        // The key was compared only as a prefix; requiring '=' next rejects a longer key that
        // begins with the same letters.
        if (at == std::string::npos || line[at] != '=') continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line[at] != '"') continue;
        ++at;
        std::string value;
        if (line.compare(at, 5, "$HOME") == 0) {
            at += 5;
            // Only a whole "$HOME" counts: "$HOMES/x" is skipped, while "$HOME" alone or followed
            // by '/' is accepted.
            if (at < line.size() && line[at] != '/' && line[at] != '"') continue;
            value = homeFolder();
        } else if (at >= line.size() || line[at] != '/') {
            continue;
        }
        bool closed = false;
        for (; at < line.size(); ++at) {
            char c = line[at];
            if (c == '"') {
                closed = true;
                break;
            }
            // A backslash makes the next character literal, so an escaped quote joins the value
            // instead of ending it.
            if (c == '\\' && at + 1 < line.size()) c = line[++at];
            value += c;
        }
        // A line without its closing quote is dropped, and a value found on an earlier line
        // stands.
        if (!closed) continue;
        // "$HOME/" names the home folder itself; no doubled '/' either way.
        std::string joined;
        // With "/" as home, "$HOME/Desktop" first gives "//Desktop", which becomes "/Desktop"
        // here.
        for (char c : value)
            if (!(c == '/' && !joined.empty() && joined.back() == '/')) joined += c;
        found = stripTrailingSlashes(joined);
    }
    return found;
}

std::string configHome() {
    std::string d = absoluteEnv("XDG_CONFIG_HOME");
    if (d.empty()) d = homeFolder() + "/.config";
    return stripTrailingSlashes(d);
}

}  // namespace

std::string homeFolder() {
    std::string h = absoluteEnv("HOME");
    if (!h.empty()) return stripTrailingSlashes(h);
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // entry's strings live in buf, and the return value copies the folder before buf goes.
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
    d = userDirsEntry("XDG_DESKTOP_DIR");
    if (!d.empty()) return d;
    return homeFolder() + "/Desktop";
}

std::string temporaryFolder() {
    std::string d = absoluteEnv("TMPDIR");
    if (!d.empty()) return stripTrailingSlashes(d);
    return "/tmp";
}

std::string userPreferencesFolder() { return configHome() + "/preferences"; }

std::string systemPreferencesFolder() {
    std::string dirs = env("XDG_CONFIG_DIRS");
    size_t start = 0;
    // Takes the first absolute entry: "conf::/etc/xdg/" skips "conf" and the empty entry and gives
    // "/etc/xdg/preferences". After the last entry, start is one past the size, which ends the
    // loop.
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
        // readlink cuts a long path without an error and adds no terminator. A completely filled
        // buffer may therefore hold a cut path, so it is doubled and read again.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string executableFolder() {
    std::string p = executablePath();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    // For a program directly under the root, such as "/app", the part before the slash would be
    // empty, so "/" is returned.
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string processName() {
    std::string p = executablePath();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace platform
