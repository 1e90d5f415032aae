#pragma once
// Noise the way sound chips make it.
//
// - PulseNoise ("com.Vantor.DAC.4Bit.Linear.Noise", "...5Bit.Linear.Noise"):
//   a random level of a small linear DAC, 16 times per note period, drawn
//   from the bundle's common random source (the C library's rand).
// - VantorLFSR ("com.Vantor.Pulse.LFSR"): a 1-bit linear-feedback shift
//   register whose taps the session text writes as '0'/'1' characters (last
//   character bit 0), one register period per note period.
// - VantorDACLFSR ("com.Vantor.DAC.8Bit.Linear.LFSR"): a fixed 23-bit
//   register with two taps whose eight chosen bits drive an 8-bit DAC, 16
//   steps per note period. All its voices share one register (global_reg),
//   so overlapping voices continue one sequence.
//
// Threads: voices render on the engine's audio thread, one after another;
// the random source and global_reg are shared without locks on that
// assumption. Nothing is allocated per voice: the level tables are built by
// init on the engine's control thread.
#include <cstdint>

#include "PulseSession.h"
#include "VantorPulse.h"
#include "VantorPulseBase.h"

// The register all DAC LFSR voices share; 0x7FFFFC when the bundle loads.
extern uint32_t global_reg;

namespace raro {

// Linear ladder of the noise DACs: level[i] = 0.9 * ((2i + 1) / count - 1).
void fillNoiseLevels(double* levels, uint64_t count);

// The level index a random draw r (0 .. 1) picks among count levels.
uint16_t noiseIndex(double r, int32_t count);

// One step of the DAC LFSR's 23-bit register: answers the output byte and
// stores the new register in reg and in global_reg.
uint8_t LFSRDAC_PROC(uint32_t& reg);

// The linear level table of the noise DACs, owned by an instance.
class NoiseLevels {
public:
    explicit NoiseLevels(unsigned char bits);
    ~NoiseLevels();
    NoiseLevels(const NoiseLevels&) = delete;
    NoiseLevels& operator=(const NoiseLevels&) = delete;

    // Allocates and fills the table once; false when it cannot be allocated.
    bool build();
    const double* table() const { return levels; }
    uint64_t size() const { return count; }
    unsigned char bitCount() const { return bits; }

private:
    unsigned char bits;
    uint64_t count;   // 2^bits
    double* levels;   // vantor::defaultAlloc; null until build
};

// ---------------------------------------------------------------------------

struct PulseNoiseSession : PulseSessionBase {
    uint16_t current;       // level index now sounding
    int32_t count;          // number of levels
    const double* levels;   // the instance's level table
};
static_assert(fitsPluginArea<PulseNoiseSession>());

// The common part of the voices that play a noise DAC's level table.
class NoiseLevelVoice : public VantorPulseBase {
public:
    // The kind is accepted and ignored: the table is always linear.
    NoiseLevelVoice(PULSE_DAC kind, unsigned char bits);

    // Builds the level table; true unless it cannot be allocated.
    bool init(const char* text, const char* text2) override;
    void endSession(vantor::KELTPluginSDK::RenderingSession* session) override;

    const NoiseLevels& levelTable() const { return dac; }

protected:
    NoiseLevels dac;
};

class PulseNoise : public NoiseLevelVoice {
public:
    using NoiseLevelVoice::NoiseLevelVoice;

    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

// ---------------------------------------------------------------------------

struct LFSRSession : PulseSession {
    static constexpr uint32_t kMaxTaps = 32;

    uint32_t reg;               // the shift register
    uint32_t feedbackBit;       // 1 << (n - 1): set into the register on feedback
    uint32_t tapCount;
    uint32_t taps[kMaxTaps];    // one bit each
    uint32_t tapMask;           // all taps together: the feedback is its parity with the register

    // Reads the tap text (at most 32 characters, the last one bit 0; any
    // character other than '0' is a tap); sets the register, the taps and
    // slot 0's length 2^n - 1.
    void parseTaps(const char* text);
    // Code source: the register's bit 0, then one shift with feedback.
    static bool getNext(unsigned char& code, PulseSession* session);
};
static_assert(fitsPluginArea<LFSRSession>());

class VantorLFSR : public VantorPulse {
public:
    VantorLFSR() : VantorPulse(DAC_LINEAR, 1, ENCODING_PLAIN) {}

    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

// ---------------------------------------------------------------------------

struct DACLFSRSession : PulseSessionBase {
    uint16_t current;       // code now sounding
    uint16_t count;         // number of levels
    uint32_t reg;           // this voice's copy of the register
    const double* levels;
};
static_assert(fitsPluginArea<DACLFSRSession>());

class VantorDACLFSR : public NoiseLevelVoice {
public:
    using NoiseLevelVoice::NoiseLevelVoice;

    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;
};

}  // namespace raro
