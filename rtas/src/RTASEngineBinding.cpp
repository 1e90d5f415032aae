#include "RTASEngineBinding.h"

#include <dlfcn.h>

#include <cstring>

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

void resetTransport(QESyncInfo* sync) { vantor::resetTransportInfo(sync); }

void clearTransport(QESyncInfo* sync, double sampleRate) {
    std::memset(sync, 0, sizeof *sync);
    sync->tempo = 120.0;
    sync->timeSigNumerator = 4;
    sync->timeSigDenominator = 4;
    sync->sampleRate = sampleRate;
}

}  // namespace rtasplug
