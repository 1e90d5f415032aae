#pragma once
// The VST host's time information and the engine's transport record: the
// per-block copy from the host, the reverse copy, and the samples to the
// next bar straight from the host's values. The record's own rules (check,
// derivation, description) are transport/TransportInfo.h.
//
// Called on the audio thread. transportFromTimeInfo logs its two bar
// warnings (level E) once each until the caller clears *barsWarned; nothing
// else here logs or allocates.
#include <cstdint>

#include "EngineProtocol.h"
#include "platform/vst2/VstInterface.h"

namespace vantor {

// Copies the host's transport into the record: samplePos and sampleRate
// always, every other field only when its validity flag is set, then the
// bar start (the host's when it is plausible, else the bar that holds
// ppqPos; a bar start that cannot be computed keeps its value) and the
// three transport flags. barsWarned may be null (warnings then every time).
void transportFromTimeInfo(const VstTimeInfo* t, QESyncInfo* s, bool* barsWarned);

// Samples to the next bar from the host's values alone (the numerator is
// taken as the bar length in quarter notes). 0 without time information or
// tempo, and under the guards of samplesToNextBar.
int64_t samplesToNextBarFromTimeInfo(const VstTimeInfo* t);

// The reverse copy: positions, tempo, loop, signature, clock offset, with
// every validity flag the record can answer for and its transport flags.
void timeInfoFromTransport(const QESyncInfo* s, VstTimeInfo* t);

}  // namespace vantor
