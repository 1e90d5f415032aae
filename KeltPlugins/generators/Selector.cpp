// Selector and resynch generators. Fills run on the engine's audio thread:
// no allocation, no locks.
#include "Selector.h"

#include <cmath>
#include <new>

#include "GeneratorFactories.h"
#include "NumericGuards.h"
#include "WorkBound.h"
#include "VTC/PlatformMessages.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

namespace {

// (pos + ticks) mod length for any tick count, negative ones included.
uint64_t advance(uint64_t pos, int64_t ticks, uint64_t length) {
    const int64_t len = static_cast<int64_t>(length);
    int64_t step = ticks % len;
    if (step < 0) step += len;
    return (pos % length + static_cast<uint64_t>(step)) % length;
}

// x reduced below period (x >= period > 0) in bounded time. A step of
// several periods is reduced at once rather than period by period; fmod is
// exact but its cost grows with the exponent gap between x and period (a
// code step of 1e300 note periods took about a microsecond), so beyond a
// million periods per step the remainder is computed by division. There
// the position within the period no longer matters: the pattern starts
// over at every code either way.
double periodRemainder(double x, double period) {
    if (x < 2.0 * period) return x - period;
    if (x < 1048576.0 * period) return std::fmod(x, period);
    const double r = x - period * std::floor(x / period);
    return r >= 0.0 && r < period ? r : 0.0;
}

// A random starting tick in 0 .. length - 1 (one draw of the random source).
uint64_t randomTick(uint64_t length) {
    const double r = PUrand();
    if (length == 0) return 0;
    return truncToUInt64(r * static_cast<double>(length)) % length;
}

}  // namespace

// ---------------------------------------------------------------------------
// Selector

VantorPulseSelector::VantorPulseSelector(PULSE_DAC kind, unsigned char bits, unsigned long m)
    : VantorPulse(kind, bits, ENCODING_PLAIN), mode(m) {}

void VantorPulseSelector::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    SelectorSession* session = PulseSessionBase::of<SelectorSession>(block);
    // With a pattern file, the file is pattern A and the session text pattern
    // B; without one the text is pattern A and B is empty.
    session->pulse_init(text, fileData, fileLength);
    setDAC(session);
    session->codeSource = &SelectorSession::getNext;
    session->mode = static_cast<uint8_t>(mode == 1 || mode == 2 ? mode : 0);

    session->patternPos[0] = randomTick(session->patternLength[0]);
    if (session->mode == 2) {
        if (session->patternLength[1] == 0 || !session->pattern[1])
            session->mode = 1;
        else
            session->patternPos[1] = randomTick(session->patternLength[1]);
    }
    session->pulse_post_init(2);
}

bool SelectorSession::getNext(unsigned char& code, PulseSession* base) {
    SelectorSession* session = static_cast<SelectorSession*>(base);
    const uint64_t lengthA = session->patternLength[0];
    if (lengthA == 0 || !session->pattern[0]) {
        code = 0;
        return true;
    }
    const int64_t ticks = session->ticksPerCode;
    switch (session->mode) {
        case 1:
            session->patternPos[0] = advance(session->patternPos[0], ticks, lengthA);
            code = session->pattern[0][session->patternPos[0]];
            break;
        case 2: {
            const uint64_t lengthB = session->patternLength[1];
            session->patternPos[0] = advance(session->patternPos[0], ticks, lengthA);
            const bool a = session->pattern[0][session->patternPos[0]] != '0';
            bool b = false;
            if (lengthB > 0 && session->pattern[1]) {
                session->patternPos[1] = advance(session->patternPos[1], ticks, lengthB);
                b = session->pattern[1][session->patternPos[1]] != '0';
            }
            code = (a || b) ? 1 : 0;
            break;
        }
        default:
            code = 0;
            break;
    }
    return true;
}

bool VantorPulseSelector::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseSession* session = static_cast<PulseSession*>(base);
    if (session->patternLength[0] == 0) {
        // An empty tick stream is silent.
        skipBlock(session, frames);
        return true;
    }
    return pacedPulseFill(session, buffer, frames, 2);
}

// ---------------------------------------------------------------------------
// Resynch

bool VantorResynchPulse::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    ResynchSession* session = static_cast<ResynchSession*>(base);
    RenderingSession* block = session->rs();

    float d = modInput(block, 0);
    if (d <= 0.0f) d = 0.001f;  // NaN passes unchanged and leaves the voice silent

    const double f = session->noteFrequency();
    double f2 = f / static_cast<double>(d);
    session->quantizeFreq(f2);
    const uint64_t length = session->patternLength[0];
    const double step = pacedStep(block->sampleRate / f2 / static_cast<double>(length), block->sampleRate);
    const double period = block->sampleRate / f;
    if (step == 0.0 || !(period > 0.0)) {
        skipBlock(session, frames);
        return true;
    }

    while (session->phase < frames) {
        unsigned char code = 0;
        // The plain pattern step; its end-of-voice answer is ignored, so the
        // pattern wraps at its end in every loop mode.
        session->getNextInternal(code);
        if (code != session->prevCode) {
            session->addTransition(session->phase, session->levels[session->prevCode] - session->levels[code],
                                   buffer);
            session->prevCode = code;
        }
        block->auxPhase += step;
        if (block->auxPhase >= period) {
            // A new note period: the pattern starts over.
            block->auxPhase = periodRemainder(block->auxPhase, period);
            session->patternPos[0] = 0;
        }
        session->phase += step;
    }
    session->phase -= frames;
    return true;
}

// ---------------------------------------------------------------------------

VantorPulseBase* createPulseSelector(PULSE_DAC kind, unsigned char bits, unsigned long mode) {
    return new (std::nothrow) VantorPulseSelector(kind, bits, mode);
}
VantorPulseBase* createResynchPulse(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorResynchPulse(kind, bits);
}

}  // namespace raro
