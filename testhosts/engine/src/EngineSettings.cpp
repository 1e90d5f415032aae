/*
 * Fills the engine's settings from environment variables, read afresh on each fromEnvironment
 * call, and finds the folder of the shared object that holds keltOpcode, where the default
 * generator bundle is looked for.
 */
#include "EngineSettings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "EngineProtocol.h"

// Declared for its address, which dladdr traces back to the file it was loaded from.
extern "C" int32_t keltOpcode(void*, int32_t, void*, void*, void*, int32_t, int32_t, int32_t, float);

namespace keltengine {

namespace {

// An unset variable leaves out untouched, so the default in the struct stands; one set to nothing
// overwrites it.
bool env(const char* name, std::string& out) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    out = v;
    return true;
}

}  // namespace

std::string engineFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keltOpcode), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

EngineSettings EngineSettings::fromEnvironment() {
    EngineSettings s;
    std::string v;
    env("KELT_ENGINE_VERSION", s.version);
    if (env("KELT_ENGINE_FAIL_CREATES", v)) {
        s.failCreatesText = v;
        s.failCreates = std::strtol(v.c_str(), nullptr, 10);
    }
    if (env("KELT_ENGINE_REFUSE_STATE", v)) s.refuseState = (v == "1");
    env("KELT_ENGINE_CALLBACKS", s.callbacks);
    if (env("KELT_ENGINE_MIDI_OUT", v)) s.midiOut = (v == "1");
    if (env("KELT_ENGINE_EMPTY_NAME", v)) s.emptyName = std::strtol(v.c_str(), nullptr, 10);
    env("KELT_ENGINE_LOG", s.logPath);
    // Only an unset variable leads to the search; one set to nothing keeps the path empty.
    if (!env("KELT_ENGINE_PULSE_BUNDLE", s.pulseBundle)) {
        std::string beside = engineFolder() + "pulse.so";
        s.pulseBundle = (access(beside.c_str(), R_OK) == 0) ? beside : "";
    }
    env("KELT_ENGINE_GENERATOR", s.generator);
    env("KELT_ENGINE_INIT_TEXT", s.initText);
    env("KELT_ENGINE_SESSION_TEXT", s.sessionText);
    return s;
}

}  // namespace keltengine
