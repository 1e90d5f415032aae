#pragma once
// Binding a front end to the installed Kelt engine. The standalone, the VST
// and the RTAS front ends all find the engine the same way:
//
//   1. "base_dir" in the product's own domain, "com." + vendor + "." +
//      product (the names of its ProductConf), names the installed data
//      folder;
//   2. "path" in "com.vantor.kelt" names the engine: a shared object, or a
//      folder holding exactly one;
//   3. that shared object is loaded (dlopen, RTLD_NOW | RTLD_LOCAL), once,
//      and never unloaded: the engine's threads and exit handlers may still
//      run its code after the last instance is gone;
//   4. its entry point "keltOpcode" is bound.
//
// Each step that fails answers one EngineBindFailure. engineBindLogText and
// engineBindAlertText give the "E:" log line and the alert text the front
// ends show for it; whether a front end shows the alert, logs the line or
// ends the process is its own decision. This library never shows, logs or
// exits.
//
// The engine's path is written by the installer: loading code from it is
// the job, so it is trusted as configuration, not treated as user input.
//
// Threads: main thread only (configuration reads, dlopen). The bound entry
// may then be called from any thread the engine protocol allows.
#include <string>

#include "EngineProtocol.h"
#include "ProductConf.h"
#include "VTC/Config.h"

namespace vantor {

constexpr const char* kEngineDomain = "com.vantor.kelt";
constexpr const char* kEnginePathKey = "path";
constexpr const char* kBaseDirKey = "base_dir";
constexpr const char* kEngineEntryName = "keltOpcode";

enum class EngineBindFailure {
    Bound,            // nothing failed (not "None": X11 headers define that name)
    NoBaseDir,        // "base_dir" missing from the product's domain
    NoEnginePath,     // "path" missing from "com.vantor.kelt"
    EngineNotLoaded,  // no single shared object there, or it would not load
    NoEntryPoint,     // the shared object has no keltOpcode
};

// The log line of a failure (for EngineNotLoaded it is followed by the
// configured path) and the alert text; "" for Bound.
const char* engineBindLogText(EngineBindFailure failure);
const char* engineBindAlertText(EngineBindFailure failure);

// "com." + vendor + "." + product, and vendor + " " + product (the title of
// the front ends' alerts), from the product block's NUL-terminated fields.
std::string productDataDomain(const ProductConf& product);
std::string productAlertTitle(const ProductConf& product);

// The shared object to load for a configured "path": the path itself when
// it names a file; when it names a folder, the one ".so" directly inside
// it. Empty when there is none (or more than one).
std::string resolveEnginePath(const std::string& configured);

// The engine's version text (QSE_VERSION_GET with a cleared 40-byte
// buffer, always NUL-terminated here). *result, when given, receives the
// engine's answer (-1 without an entry).
std::string queryEngineVersion(KeltOpcodeProc entry, int32_t* result = nullptr);

// One front end's binding, step by step, in the order above. Each step
// keeps what it found and answers Bound or its failure. The front ends run
// the steps through their EngineSession (bindDataFolder, bindEngine), the
// one sequence that stops at the first failure.
class EngineBinding {
public:
    explicit EngineBinding(const ProductConf& product);

    EngineBindFailure readBaseDir(CONFIG_LEVEL level);
    EngineBindFailure readEnginePath(CONFIG_LEVEL level);
    // Loads the configured engine unless a library is loaded already.
    EngineBindFailure load();
    EngineBindFailure bindEntry();

    const std::string& dataDomain() const { return _dataDomain; }
    const std::string& alertTitle() const { return _alertTitle; }
    const std::string& baseDir() const { return _baseDir; }
    const std::string& enginePath() const { return _enginePath; }
    // Why the last load or entry binding failed (the loader's own words), for
    // the log (the alert says only that the engine cannot be used).
    const std::string& loadError() const { return _loadError; }
    void* library() const { return _library; }
    KeltOpcodeProc entry() const { return _entry; }

private:
    std::string _dataDomain;
    std::string _alertTitle;
    std::string _baseDir;
    std::string _enginePath;
    std::string _loadError;
    void* _library = nullptr;  // never closed
    KeltOpcodeProc _entry = nullptr;
};

}  // namespace vantor
