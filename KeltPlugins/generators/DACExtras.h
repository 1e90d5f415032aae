#pragma once
// Four generators that play a low-resolution DAC through the pattern voice
// but compute their codes their own way. All start their sessions as the
// pattern voice (pattern from the file, the custom data block or the session
// text; level table of their kind and bits; chip clock; start offset) and
// then replace the session's code source. Their modulation inputs are the
// four floats the engine block's modInputs point to.
//
// - VantorDACOffset ("com.Vantor.DAC.6Bit.Linear.Offset"): loops the pattern
//   from a restart point (input 1, a fraction of the pattern) to its end,
//   the looped part lasting one note period.
// - VantorDACPWM ("com.Vantor.DAC.4Bit.Linear.PWM"): plays the pattern with
//   one of six time warps (input 1 the mode, input 2 the amount) and rotates
//   the levels by input 0.
// - VantorAdditivePulse ("com.Vantor.DAC.5Bit.Linear.Additive"): four layers
//   of the pattern at halving lengths, weighted by inputs 0 to 3, summed.
// - VantorDACExperiments ("com.Vantor.DAC.8Bit.Linear.Experiments"): codes
//   from a counter through one of ten integer formulas (input 0 the mode).
//
// None of them ends a voice by itself. Threads: the code sources and fills
// run on the engine's audio thread; no allocation, no locks.
#include <cstdint>

#include "NumericGuards.h"
#include "PulseSession.h"
#include "VantorPulse.h"

namespace raro {

// Digit value of a pattern byte: '0' (48) and above count from 0, smaller
// bytes (raw values from a pattern file) stay as they are.
inline uint32_t digitValue(unsigned char byte) { return byte >= 48 ? byte - 48u : byte; }

// ---------------------------------------------------------------------------

struct DACOSession : PulseSession {
    int32_t restart;  // pattern step the loop goes back to

    // floor((float)(length - 1) * input + 0.5), input limited to 0 .. 1.
    static int32_t restartIndex(uint64_t length, float input);
    static bool getNext(unsigned char& code, PulseSession* session);
};
static_assert(fitsPluginArea<DACOSession>());

class VantorDACOffset : public VantorPulse {
public:
    VantorDACOffset(PULSE_DAC kind, unsigned char bits) : VantorPulse(kind, bits, ENCODING_PLAIN) {}
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    // Takes the restart point from input 1, then plays (length - restart)
    // codes per note period.
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

// ---------------------------------------------------------------------------

// The six time warps of the DAC PWM generator (input 1, truncated).
enum DACPWMMode : uint32_t {
    DACPWM_PLAIN = 0,          // the pattern as it is (also every mode above 5)
    DACPWM_STRETCH_HOLD = 1,   // read index runs faster and holds the last code
    DACPWM_STRETCH_WRAP = 2,   // read index runs faster and wraps
    DACPWM_SHORT_LOOP = 3,     // loops the first part of the pattern
    DACPWM_SKIP = 4,           // skips codes
    DACPWM_CUT = 5,            // the middle level once the cut point is passed
};

// What the DAC PWM's inputs set for a whole block: the mode and the values
// its code step derives from the level and the amount, which depend on the
// pattern length and the inputs only.
struct DACPWMWarp {
    uint32_t mode;     // input 1, truncated
    int64_t offset;    // level rotation from input 0
    float increment;   // stretch modes: read accumulator advance per code
    int64_t loop;      // short loop: codes looped (2 or more)
    int64_t jump;      // skip: codes skipped per code
    int64_t limit;     // cut: codes played before the middle level
};

struct DACPWMSession : PulseSession {
    double accumulator;  // read accumulator of the stretch modes; 0 whenever the position wraps
    PowerOfTwoMod reduction;  // kept by the wrapping stretch mode's position reduction

    static bool getNext(unsigned char& code, PulseSession* session);
    // The warp the inputs give over the session's pattern.
    DACPWMWarp warp(float level, float mode, float amount) const;
    // One code of the warp (the code step without reading the inputs).
    unsigned char step(const DACPWMWarp& warp);
    unsigned char step(float level, float mode, float amount) { return step(warp(level, mode, amount)); }
};
static_assert(fitsPluginArea<DACPWMSession>());

class VantorDACPWM : public VantorPulse {
public:
    VantorDACPWM(PULSE_DAC kind, unsigned char bits) : VantorPulse(kind, bits, ENCODING_PLAIN) {}
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

// ---------------------------------------------------------------------------

struct AdditiveSession : PulseSession {
    static constexpr int kLayers = 4;
    static constexpr uint64_t kMaxLength = 64;

    // Digit values; layer k's length and position are slot k's pattern
    // length and position.
    uint8_t layers[kLayers][kMaxLength];

    // Builds the four layers from slot 0's pattern (limited to 64 codes).
    void buildLayers();
    static bool getNext(unsigned char& code, PulseSession* session);
};
static_assert(fitsPluginArea<AdditiveSession>());

class VantorAdditivePulse : public VantorPulse {
public:
    VantorAdditivePulse(PULSE_DAC kind, unsigned char bits) : VantorPulse(kind, bits, ENCODING_PLAIN) {}
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

// ---------------------------------------------------------------------------

// Start values of the experiment counter, by mode AND 15.
extern const uint32_t DACExpSession_initial[16];

// The experiment formula of a mode (its low 8 bits) for counter t, before
// the code takes its low 8 bits.
uint32_t experimentValue(uint32_t mode, uint32_t t);

struct DACExpSession : PulseSession {
    uint32_t counter;
    uint8_t firstCode;  // 1 until the first code sets the counter's start value

    static bool getNext(unsigned char& code, PulseSession* session);
};
static_assert(fitsPluginArea<DACExpSession>());

class VantorDACExperiments : public VantorPulse {
public:
    VantorDACExperiments(PULSE_DAC kind, unsigned char bits) : VantorPulse(kind, bits, ENCODING_PLAIN) {}
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

}  // namespace raro
