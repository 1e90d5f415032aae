/*
 * Finds the installed engine through configuration, loads it as a shared library and looks up its
 * entry point. The steps share state: readEnginePath leaves the path that load resolves, and load
 * leaves the library that bindEntry searches, so they must run in that order. readBaseDir does not
 * depend on them. A failing step returns its own code, and the two library steps also store a
 * reason in _loadError.
 */
#include "EngineBinding.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace vantor {

namespace {

// Text of a fixed-size NUL-terminated field.
std::string fieldText(const char* field, size_t size) {
    // The size bounds the scan, so a field filled to its last byte without a NUL is read whole and
    // not overrun.
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return std::string(field, n);
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* engineBindLogText(EngineBindFailure failure) {
    switch (failure) {
        case EngineBindFailure::Bound: return "";
        case EngineBindFailure::NoBaseDir: return "Can't get base_dir from configuration";
        case EngineBindFailure::NoEnginePath: return "Can't get path from configuration";
        case EngineBindFailure::EngineNotLoaded: return "Can't load engine bundle from : ";
        case EngineBindFailure::NoEntryPoint: return "CFBundleGetFunctionPointerForName failed for keltOpcode";
    }
    return "";
}

const char* engineBindAlertText(EngineBindFailure failure) {
    switch (failure) {
        case EngineBindFailure::Bound: return "";
        case EngineBindFailure::NoBaseDir: return "Cannot find data installation, please re-install";
        case EngineBindFailure::NoEnginePath: return "Cannot find engine installation, please re-install";
        case EngineBindFailure::EngineNotLoaded: return "Cannot find engine file, please re-install";
        case EngineBindFailure::NoEntryPoint: return "Cannot connect to engine, please re-install";
    }
    return "";
}

// Vendor acme and product synth give com.acme.synth, the domain readBaseDir looks in.
std::string productDataDomain(const ProductConf& product) {
    return "com." + fieldText(product.vendorName, sizeof product.vendorName) + "." +
           fieldText(product.productName, sizeof product.productName);
}

std::string productAlertTitle(const ProductConf& product) {
    return fieldText(product.vendorName, sizeof product.vendorName) + " " +
           fieldText(product.productName, sizeof product.productName);
}

std::string resolveEnginePath(const std::string& configured) {
    if (configured.empty()) return "";
    // A path that does not exist is no folder either, so it is returned as it stands and fails
    // later in dlopen, with the loader's reason.
    if (!isFolder(configured)) return configured;
    DIR* dir = opendir(configured.c_str());
    if (dir == nullptr) return "";
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // Only names ending in .so count: libengine.so does, libengine.so.1 and a bare .so do not.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
            std::string full = configured + (configured.back() == '/' ? "" : "/") + n;
            if (!isFolder(full)) found.push_back(full);
        }
    }
    closedir(dir);
    // Directory order is unspecified, so two candidates give an empty result rather than an
    // arbitrary pick.
    return found.size() == 1 ? found[0] : "";
}

std::string queryEngineVersion(KeltOpcodeProc entry, int32_t* result) {
    char version[QSE_VERSION_TEXT_SIZE];
    // Clearing first makes the text empty when there is no entry or the engine writes nothing.
    std::memset(version, 0, sizeof version);
    const int32_t r = entry ? entry(nullptr, QSE_VERSION_GET, version, nullptr, nullptr, 0, 0, 0, 0.0f) : -1;
    if (result != nullptr) *result = r;
    version[sizeof version - 1] = '\0';
    return version;
}

EngineBinding::EngineBinding(const ProductConf& product)
    : _dataDomain(productDataDomain(product)), _alertTitle(productAlertTitle(product)) {}

EngineBindFailure EngineBinding::readBaseDir(CONFIG_LEVEL level) {
    // Paths are bytes on this system: the configured texts are used as they stand.
    std::string baseDir;
    // Read into a local so that a failed read keeps the earlier _baseDir; readEnginePath drops its
    // old path first.
    if (!readConfigStringValue(_dataDomain, kBaseDirKey, baseDir, level)) return EngineBindFailure::NoBaseDir;
    _baseDir = baseDir;
    return EngineBindFailure::Bound;
}

EngineBindFailure EngineBinding::readEnginePath(CONFIG_LEVEL level) {
    _enginePath.clear();
    if (!readConfigStringValue(kEngineDomain, kEnginePathKey, _enginePath, level))
        return EngineBindFailure::NoEnginePath;
    return EngineBindFailure::Bound;
}

EngineBindFailure EngineBinding::load() {
    // Once a library is held, a changed path has no effect.
    if (_library != nullptr) return EngineBindFailure::Bound;
    _loadError.clear();
    // Trusted configuration: the installer names the engine to load.
    std::string file = resolveEnginePath(_enginePath);
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    void* lib = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = file.empty() ? "no single engine shared object there" : dlerror();
        _loadError = why ? why : "unknown reason";
        return EngineBindFailure::EngineNotLoaded;
    }
    _library = lib;
    return EngineBindFailure::Bound;
}

EngineBindFailure EngineBinding::bindEntry() {
    _entry = _library ? reinterpret_cast<KeltOpcodeProc>(dlsym(_library, kEngineEntryName)) : nullptr;
    if (_entry != nullptr) return EngineBindFailure::Bound;
    const char* why = _library ? dlerror() : nullptr;
    // The fallback text covers a missing library, where dlerror is not asked, and a symbol whose
    // value is null, where dlerror may have nothing to say.
    _loadError = why ? why : "no " + std::string(kEngineEntryName) + " in " + _enginePath;
    return EngineBindFailure::NoEntryPoint;
}

}  // namespace vantor
