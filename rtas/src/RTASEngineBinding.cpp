#include "RTASEngineBinding.h"

#include <dlfcn.h>

// The shared engine binding and transport record of the front ends.
#include "EngineBinding.h"
#include "transport/TransportInfo.h"

namespace rtasplug {

KeltOpcodeProc bindEngine(const std::string& configured, void** handle) {
    *handle = nullptr;
    const std::string file = configured.empty() ? configured : vantor::resolveEnginePath(configured);
    if (file.empty()) return nullptr;
    // The installer's configuration names the engine to load.
    *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle) return nullptr;
    return reinterpret_cast<KeltOpcodeProc>(dlsym(*handle, "keltOpcode"));
}

void resetTransport(QESyncInfo* sync, double sampleRate, bool derive, int blockFrames) {
    // The shared reset: zeroed, 120 BPM, 4/4, derived for 256 frames at 44100 Hz.
    vantor::resetTransportInfo(sync);
    if (derive && sampleRate > 0 && (sampleRate != 44100.0 || blockFrames != 256)) {
        std::string ignored;
        vantor::deriveTransportInfo(sync, blockFrames, "resetTransport", &ignored, true, sampleRate);
    } else if (!derive) {
        sync->sampleRate = sampleRate;
    }
}

}  // namespace rtasplug
