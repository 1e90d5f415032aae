// Noise, LFSR and DAC LFSR generators: session starts, code steps and fills.
// Fills run on the engine's audio thread: no allocation, no locks.
#include "Noise.h"

#include <cstring>
#include <new>

#include "GeneratorFactories.h"
#include "NumericGuards.h"
#include "WorkBound.h"
#include "VTC/DefaultAlloc.h"
#include "VTC/PlatformMessages.h"

// Register state carried from one DAC LFSR voice to the next: LFSRDAC_PROC stores each new state
// here and VantorDACLFSR::startSession copies it. The start value must have a bit set among the
// low 23, because from all zeros the feedback would stay 0 for good.
uint32_t global_reg = 0x7FFFFC;

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;
using vantor::KELTPluginSDK::kMiddleCHz;

namespace {

// 16 random levels or register steps per note period.
constexpr double kStepsPerPeriod = 0.0625;

// Level tables above 16 bits would not fit any code these generators make.
constexpr unsigned kMaxNoiseBits = 16;

}  // namespace

void fillNoiseLevels(double* levels, uint64_t count) {
    // Levels rise with the index and are symmetric around zero: a count of 16 runs from -0.84375
    // to 0.84375 in steps of 0.1125.
    for (uint64_t i = 0; i < count; ++i)
        levels[i] = 0.9 * (static_cast<double>(2 * i + 1) / static_cast<double>(count) - 1.0);
}

uint16_t noiseIndex(double r, int32_t count) {
    if (count <= 0) return 0;
    int32_t index = truncToInt32(static_cast<double>(count) * r);
    // A draw of exactly 1.0 would land one past the end: with 16 levels, 0.5 gives index 8, while
    // 1.0 gives 16 and is pulled back to 15.
    if (index > count - 1) index = count - 1;
    if (index < 0) index = 0;
    return static_cast<uint16_t>(index);
}

uint8_t LFSRDAC_PROC(uint32_t& reg) {
    const uint32_t r = reg;
    // Gathers eight scattered register bits into one byte, bit 22 as the highest and bit 2 as the
    // lowest. From 0x7FFFFC all eight are set, giving 0xFF; the next state, 0xFFFFF8, has bit 2
    // clear and gives 0xFE.
    const uint8_t out = static_cast<uint8_t>(((r >> 22) & 1u) << 7 | ((r >> 20) & 1u) << 6 | ((r >> 16) & 1u) << 5 |
                                             ((r >> 13) & 1u) << 4 | ((r >> 11) & 1u) << 3 | ((r >> 7) & 1u) << 2 |
                                             ((r >> 4) & 1u) << 1 | ((r >> 2) & 1u));
    // The new low bit is the XOR of bits 17 and 22. Bits shifted above 22 are not masked off, but
    // neither the feedback nor the output reads them.
    reg = (r << 1) | (((r >> 17) ^ (r >> 22)) & 1u);
    global_reg = reg;
    return out;
}

// ---------------------------------------------------------------------------
// Level tables

NoiseLevels::NoiseLevels(unsigned char b)
    : bits(b), count(uint64_t{1} << (b > kMaxNoiseBits ? kMaxNoiseBits : b)), levels(nullptr) {}

NoiseLevels::~NoiseLevels() { vantor::defaultFree(levels); }

bool NoiseLevels::build() {
    if (levels) return true;
    // The only allocation for the levels happens here, reached from init, so starting and
    // rendering a voice need none. On failure levels stays null and a later call tries again.
    levels = static_cast<double*>(vantor::defaultAlloc(sizeof(double) * count));
    if (!levels) return false;
    fillNoiseLevels(levels, count);
    return true;
}

// ---------------------------------------------------------------------------
// Random-level noise

NoiseLevelVoice::NoiseLevelVoice(PULSE_DAC /*kind*/, unsigned char bits) : dac(bits) {}

bool NoiseLevelVoice::init(const char* /*text*/, const char* /*text2*/) { return dac.build(); }

void NoiseLevelVoice::endSession(RenderingSession* /*block*/) {}

void PulseNoise::startSession(RenderingSession* block, const char* /*text*/) {
    if (!block) return;
    PulseNoiseSession* session = PulseSessionBase::of<PulseNoiseSession>(block);
    session->startVoice();
    block->startOffset = 0.0;
    session->levels = dac.table();
    // Without a table the count is 0, which makes fillBuff skip its blocks instead of reading
    // levels.
    session->count = session->levels ? static_cast<int32_t>(dac.size()) : 0;
    // Starts at the middle index, close to zero, so the first change is not a jump from an extreme
    // level. With 16 levels that is index 8, at 0.05625.
    session->current = static_cast<uint16_t>(session->count / 2);
}

bool PulseNoise::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseNoiseSession* session = static_cast<PulseNoiseSession*>(base);
    const RenderingSession* block = session->rs();
    const double f = kMiddleCHz * block->pitchRatio;
    // Samples between two draws: at 44100 Hz and a frequency of 441 Hz a period is 100 samples, so
    // a new level is drawn every 6.25 samples.
    const double step = pacedStep(block->sampleRate / f * kStepsPerPeriod, block->sampleRate);
    if (step == 0.0 || session->count <= 0 || !session->levels) {
        skipBlock(session, frames);
        return true;
    }
    while (session->phase < frames) {
        const uint16_t next = noiseIndex(PUrand(), session->count);
        // Drawing the same index again needs no transition, but the phase below still advances, so
        // the draws stay evenly spaced.
        if (next != session->current) {
            session->addTransition(session->phase, session->levels[session->current] - session->levels[next],
                                   buffer);
            session->current = next;
        }
        session->phase += step;
    }
    // Carries the time of the next draw into the following block: with 512 frames, a phase of
    // 514.5 after the loop becomes 2.5.
    session->phase -= frames;
    return true;
}

// ---------------------------------------------------------------------------
// Tap-text LFSR

void LFSRSession::parseTaps(const char* text) {
    const uint32_t n = text ? static_cast<uint32_t>(strnlen(text, kMaxTaps)) : 0;
    // Only the top bit is set at the start, which keeps the register from beginning at zero. For
    // the text "0011", n is 4, reg and feedbackBit are 8, tapMask is 3 and the pattern length is
    // 15.
    reg = n ? uint32_t{1} << (n - 1) : 0;
    feedbackBit = reg;
    tapCount = 0;
    tapMask = 0;
    for (uint32_t bit = 0; bit < n; ++bit) {
        // The text is read from its end, so the last character controls bit 0. Any character other
        // than '0' counts as a tap.
        if (text[n - 1 - bit] == '0') continue;
        taps[tapCount++] = uint32_t{1} << bit;
        tapMask |= uint32_t{1} << bit;
    }
    // One register period (2^n - 1 codes) per note period; 0 taps' worth of
    // text is an empty pattern, which is silent.
    patternLength[0] = (uint64_t{1} << n) - 1;
    patternPos[0] = 0;
}

bool LFSRSession::getNext(unsigned char& code, PulseSession* base) {
    LFSRSession* session = static_cast<LFSRSession*>(base);
    // The taps are distinct single bits, so the XOR of the tapped bits is
    // the parity of the register masked by all taps.
    const uint32_t feedback = static_cast<uint32_t>(__builtin_parity(session->reg & session->tapMask));
    // The code is the lowest bit before the shift discards it, so it is 0 or 1. With the text
    // "0011" the register goes 8, 4, 2, 9, 12 and is back at 8 after 15 codes.
    code = static_cast<unsigned char>(session->reg & 1u);
    session->reg >>= 1;
    if (feedback) session->reg |= session->feedbackBit;
    return true;
}

void VantorLFSR::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    LFSRSession* session = PulseSessionBase::of<LFSRSession>(block);
    // The order matters: the code source is replaced after the common pattern start, and parseTaps
    // must run before pulse_post_init, which is given the length it computes.
    session->pulse_init(text, fileData, fileLength);
    setDAC(session);
    session->codeSource = &LFSRSession::getNext;
    session->parseTaps(text);
    session->pulse_post_init(session->patternLength[0]);
}

bool VantorLFSR::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseSession* session = static_cast<PulseSession*>(base);
    // The whole register period is fitted into one note period, so a longer tap text raises the
    // code rate, not the pitch: 4 characters at 440 Hz ask for 15 * 440 = 6600 codes per second.
    return pacedPulseFill(session, buffer, frames, session->patternLength[0]);
}

// ---------------------------------------------------------------------------
// DAC LFSR

void VantorDACLFSR::startSession(RenderingSession* block, const char* /*text*/) {
    if (!block) return;
    DACLFSRSession* session = PulseSessionBase::of<DACLFSRSession>(block);
    session->startVoice();
    block->startOffset = 0.0;
    session->levels = dac.table();
    // The session's count has 16 bits, so a table of 65536 levels would wrap; it is turned into 0
    // explicitly, and fillBuff then skips the voice's blocks.
    session->count = session->levels ? static_cast<uint16_t>(dac.size() > 0xFFFF ? 0 : dac.size()) : 0;
    session->current = static_cast<uint16_t>(session->count / 2);
    // The voice steps its own copy from here on. Voices sounding together do not disturb each
    // other's registers, but each step overwrites global_reg, so a new voice continues from
    // whichever stepped last.
    session->reg = global_reg;
}

bool VantorDACLFSR::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    DACLFSRSession* session = static_cast<DACLFSRSession*>(base);
    const RenderingSession* block = session->rs();
    const double f = kMiddleCHz * block->pitchRatio;
    const double step = pacedStep(block->sampleRate / f * kStepsPerPeriod, block->sampleRate);
    if (step == 0.0 || session->count == 0 || !session->levels) {
        skipBlock(session, frames);
        return true;
    }
    // Works as a mask because the count is a power of two: 256 gives 255, and 16 gives 15, which
    // keeps the lowest four output bits. A count of 0 has to be ruled out first, as it would give
    // a mask of all ones.
    const uint32_t codeMask = static_cast<uint32_t>(session->count) - 1u;
    while (session->phase < frames) {
        const uint16_t code = static_cast<uint16_t>(LFSRDAC_PROC(session->reg) & codeMask);
        if (code != session->current) {
            session->addTransition(session->phase, session->levels[session->current] - session->levels[code],
                                   buffer);
            session->current = code;
        }
        session->phase += step;
    }
    session->phase -= frames;
    return true;
}

// ---------------------------------------------------------------------------

VantorPulseBase* createLFSR() { return new (std::nothrow) VantorLFSR(); }
VantorPulseBase* createPulseNoise(PULSE_DAC kind, unsigned char bits) {
    // Answers null when memory runs out. The level table is not built yet at this point; init does
    // that.
    return new (std::nothrow) PulseNoise(kind, bits);
}
VantorPulseBase* createDACLFSR(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorDACLFSR(kind, bits);
}

}  // namespace raro
