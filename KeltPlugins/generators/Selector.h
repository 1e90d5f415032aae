#pragma once
// Two derived forms of the pattern voice.
//
// - VantorPulseSelector ("com.Vantor.Pulse.Selector.Single" / ".Dual"): the
//   pattern is a stream of chip-clock ticks written as '0' and '1'. The voice
//   samples it twice per note period, advancing by the chip-clock ticks that
//   pass in half a period, from a random starting tick; the dual form ORs two
//   streams (the pattern file's and the session text's).
// - VantorResynchPulse ("com.Vantor.DAC.4Bit.Linear.Resynch" and kin): plays
//   its pattern at the note frequency divided by the first modulation input
//   and restarts it from its first code at every period of the note itself
//   (a hard-synchronised oscillator).
//
// Threads: voices render on the engine's audio thread; the selector's random
// starting points use the bundle's shared random source at session start.
#include <cstdint>

#include "PulseSession.h"
#include "VantorPulse.h"

namespace raro {

struct SelectorSession : PulseSession {
    uint8_t mode;  // 1 single, 2 dual (both streams), anything else plays code 0

    // Code source: advances pattern A (and B) by the ticks of one code.
    static bool getNext(unsigned char& code, PulseSession* session);
};
static_assert(fitsPluginArea<SelectorSession>());

class VantorPulseSelector : public VantorPulse {
public:
    VantorPulseSelector(PULSE_DAC kind, unsigned char bits, unsigned long mode);

    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    // The pulse fill with two codes per note period.
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;

    unsigned long getMode() const { return mode; }

private:
    unsigned long mode;
};

// The resynch voice keeps its position within the current note period in
// the engine block's auxPhase field (in samples); it adds no field of its own.
using ResynchSession = PulseSession;

class VantorResynchPulse : public VantorPulse {
public:
    VantorResynchPulse(PULSE_DAC kind, unsigned char bits) : VantorPulse(kind, bits, ENCODING_PLAIN) {}

    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

}  // namespace raro
