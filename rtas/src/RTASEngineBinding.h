#pragma once
// Finding and binding the engine's shared object, and the transport record's
// reset. Small on purpose: both stand where the shared engine binding and the
// transport record library plug in.
#include "EngineProtocol.h"

#include <string>

namespace rtasplug {

// The configured engine location: a shared object, or a folder that holds
// exactly one; loaded once (RTLD_NOW | RTLD_LOCAL) and never unloaded.
// *handle is null when nothing loads; the entry is null when the object
// has no keltOpcode.
KeltOpcodeProc bindEngine(const std::string& configured, void** handle);

// All fields zero, tempo 120, 4/4, at sampleRate; with derive, the fields
// that follow from a block of blockFrames frames at that rate.
void resetTransport(QESyncInfo* sync, double sampleRate, bool derive, int blockFrames);

}  // namespace rtasplug
