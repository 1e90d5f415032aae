#pragma once
// The PWM square generator ("com.Vantor.PWM"): a two-level pulse wave whose
// high part lasts the fraction of each period given by the voice's first
// modulation input, read once per block. No level table and no pattern:
// the session text only sets, through its length, how many chip-clock
// divider periods make one period of the wave (2 by default).
//
// Threads: startSession, render and endSession run on the engine's audio
// thread; render allocates nothing and takes no lock.
#include "PulseSession.h"
#include "VantorPulseBase.h"

namespace raro {

// The wave's two levels: [0] the level of the high part, [1] of the low part.
extern const double PWMDeltas[2];

struct PWMSquareSession : PulseSession {
    double level;   // the level now sounding (0.0 at session start)
    uint8_t state;  // 0: the next change starts the low part, 1: the high part

    // Session start after pulse_init: integrator, phase, carry, level, state.
    void init();
    // One block of changes; always true (the engine ends the voice).
    bool fillBuff(float* buffer, int frames);
};
static_assert(fitsPluginArea<PWMSquareSession>());

class VantorPWMSquare : public VantorPulseBase {
public:
    VantorPWMSquare() = default;

    // Reads nothing; true.
    bool init(const char* text, const char* text2) override;
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    void endSession(vantor::KELTPluginSDK::RenderingSession* session) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

}  // namespace raro
