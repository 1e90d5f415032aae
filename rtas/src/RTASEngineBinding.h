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

// The shared reset of a new record: all fields zero, tempo 120, 4/4, and
// the fields that follow from a block of 256 frames at 44100 Hz.
void resetTransport(QESyncInfo* sync);

// The record an engine gets after start-up: all fields zero, tempo 120,
// 4/4, not playing, no loop, no change, at sampleRate. Nothing is derived:
// the block length, bar and block lengths in quarter notes, samples to the
// next bar and the bar and loop flags stay 0.
void clearTransport(QESyncInfo* sync, double sampleRate);

}  // namespace rtasplug
