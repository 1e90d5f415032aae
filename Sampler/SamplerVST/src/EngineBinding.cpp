/*
 * Turns a configured path into a loaded engine library and its keltOpcode entry. bindEngine first
 * checks that something exists at the path, then lets resolveEnginePath pick the file, loads it
 * and looks up the symbol. Each step returns early on failure, so the result and the text in why
 * tell how far it got.
 */
#include "EngineBinding.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <vector>

namespace vstplug {

namespace {

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder stands for the one shared object in it; "" when there is not
// exactly one.
std::string resolveEnginePath(const std::string& configured) {
    if (!isFolder(configured)) return configured;
    DIR* dir = opendir(configured.c_str());
    if (!dir) return "";
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // The size test leaves out a file named just ".so".
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
            std::string full = configured + (configured.back() == '/' ? "" : "/") + n;
            if (!isFolder(full)) found.push_back(full);
        }
    }
    closedir(dir);
    return found.size() == 1 ? found[0] : "";
}

}  // namespace

EngineBinding bindEngine(const std::string& configured) {
    EngineBinding b;
    struct stat st;
    if (configured.empty() || stat(configured.c_str(), &st) != 0) {
        b.result = EngineBinding::NothingAtPath;
        return b;
    }
    // Set ahead of the steps below so that each early return reports NotLoadable; only the last
    // step changes it to Bound.
    b.result = EngineBinding::NotLoadable;
    // Trusted configuration: the installer names the engine to load.
    std::string file = resolveEnginePath(configured);
    if (file.empty()) {
        b.why = "no single engine shared object in " + configured;
        return b;
    }
    b.library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b.library) {
        const char* why = dlerror();
        b.why = why ? why : "unknown reason";
        return b;
    }
    // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    b.entry = reinterpret_cast<KeltOpcodeProc>(dlsym(b.library, "keltOpcode"));
    // On this path library stays set while entry is null, so a non-null library alone does not
    // mean the engine is bound.
    if (!b.entry) {
        const char* why = dlerror();
        b.why = why ? why : "no keltOpcode";
        return b;
    }
    b.result = EngineBinding::Bound;
    return b;
}

}  // namespace vstplug
