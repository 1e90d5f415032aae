#pragma once
// Per-voice state of the chip-sound generators.
//
// Nothing is allocated per voice: a generator keeps all of a voice's state
// inside the engine's RenderingSession block. The session types below are
// views laid over that block. Their first 1024 bytes are the engine's fields
// (reach them through rs()); the generator's own fields start at the block's
// plug-in area (bytes 1024 to 2073), which the engine leaves alone from
// session start to session end. Every view must fit that area: derived views
// check themselves with static_assert(raro::fitsPluginArea<View>()).
//
// Threads: a session is touched only by its generator on the engine's audio
// thread (render) and by startSession/endSession, never concurrently.
#include <cstddef>
#include <cstdint>

#include "KeltPluginInterface.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

// Adds one band-limited level change: BLITWorker::add_trans.
typedef void (*AddTransitionProc)(double position, double amplitude, float* buffer);

// The state every generator session holds.
struct PulseSessionBase {
    // The engine's part of the block; never read or written through the view.
    uint8_t engineFields[vantor::KELTPluginSDK::kPluginAreaOffset];

    float carry[16];                 // impulse tails that fell past the previous block
    double integrator;               // running value of the output integrator
    double phase;                    // time of the next code change, in samples from block start
    AddTransitionProc addTransition;  // always BLITWorker::add_trans
    uint8_t ended;                   // 1 once the voice has ended by itself; render then writes nothing

    // The engine block this view lies over.
    RenderingSession* rs() { return reinterpret_cast<RenderingSession*>(this); }
    const RenderingSession* rs() const { return reinterpret_cast<const RenderingSession*>(this); }

    template <class View>
    static View* of(RenderingSession* block) {
        return reinterpret_cast<View*>(block);
    }

    // The common part of every session start: marks the session started,
    // zeroes auxPhase, the integrator, the phase and the carry, clears the
    // ended flag and sets the transition function. Every generator's session
    // start must run it (pulse_init does).
    void startVoice();
};

// Code source of a pattern voice: delivers the next code; false ends the voice.
struct PulseSession;
typedef bool (*CodeSourceProc)(unsigned char& code, PulseSession* session);

// Session of the pattern-based generators.
struct PulseSession : PulseSessionBase {
    static constexpr size_t kTextSize = 512;

    uint64_t patternLength[4];      // slots 0 and 1 hold patterns; 2 and 3 serve the additive generator
    uint64_t patternPos[4];
    CodeSourceProc codeSource;
    double chipBase;                // chip clock / (divider factor * pattern length); 0: no chip clock
    int32_t dividerFactor;          // constParams[2] truncated
    int32_t maxDivider;             // constParams[4] truncated
    int32_t minDivider;             // constParams[3] truncated
    int32_t ticksPerCode;           // chip clock ticks per code: divider * divider factor, 1 at start
    uint64_t prevCode;              // code now sounding; 256 (the rest entry) at start
    const double* levels;           // level table of the voice (512 entries)
    uint16_t levelMask;             // 2^bits - 1
    const unsigned char* pattern[2];
    unsigned char text[kTextSize];  // inline copy of the session text (not NUL-terminated)

    // Session start common to all pattern voices: startVoice(), the chip-clock
    // fields, the default pattern "F0" in slot 0, then the pattern file data
    // (slot 0), else the custom data block or the session text.
    void pulse_init(const char* sessionText, const unsigned char* data, uint64_t dataLength);
    // With a divider factor above 0: chipBase = chip clock / (factor * length).
    void pulse_post_init(uint64_t length);
    // Moves f to the nearest frequency the chip clock reaches with an integer
    // divider between minDivider and maxDivider; sets ticksPerCode. Leaves f
    // alone without a chip clock. A divider of 0 sets f to 0 (silence).
    void quantizeFreq(double& f);

    // Code source of the plain pattern voice (slot 0, the loop modes).
    static bool getNext(unsigned char& code, PulseSession* session);
    bool getNextInternal(unsigned char& code);

    // The pulse fill: codesPerPeriod codes per period of the played note, one
    // band-limited change per code change, paced to the work bound of
    // WorkBound.h. False when the code source ended the voice. Audio thread:
    // no allocation, no locks.
    bool fillBuff(float* buffer, int frames, uint64_t codesPerPeriod);

    // Points pattern slot 0 or 1 at outside bytes, or copies at most 512 bytes
    // into the text buffer and points the slot there (a longer copy is
    // refused and changes nothing). Both limit the length to dataLengthLimit.
    bool setDataPtr(const unsigned char* data, uint64_t length, int slot);
    bool setDataCopy(const unsigned char* data, uint64_t length, int slot);

    // length limited to the block's dataLengthLimit (compared unsigned).
    uint64_t limitLength(uint64_t length) const;

    // The played frequency, 261.6255653006 Hz * pitchRatio.
    double noteFrequency() const;
};

// True when a session view fits inside the engine block's plug-in area.
template <class View>
constexpr bool fitsPluginArea() {
    return sizeof(View) <= vantor::KELTPluginSDK::kRenderingSessionMinSize;
}

static_assert(offsetof(PulseSessionBase, carry) == vantor::KELTPluginSDK::kPluginAreaOffset);
static_assert(fitsPluginArea<PulseSessionBase>());
static_assert(fitsPluginArea<PulseSession>());

}  // namespace raro
