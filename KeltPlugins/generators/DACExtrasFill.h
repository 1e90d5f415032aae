#pragma once
// Paced code stepping for the generators that compute their own codes on
// top of the pulse voice (LFSR, selector, resynch, DAC offset, DAC PWM,
// additive, experiments), and the pacing rule the noise, PWM square and BRR
// generators share.
//
// Work bound. A generator's work per rendered sample is the number of codes
// (or level changes) it steps through, which grows with the played frequency
// times the codes per period: a 32-bit LFSR tap text asks for 2^32 - 1 codes
// per note period, a resynch voice with input <= 0 for a thousand passes of
// its pattern per period, and the pitch ratio itself is outside data. To
// keep any such input from stalling the audio thread, a step shorter than
// 1/kMaxCodesPerSample of a sample is lengthened to that: a voice never
// takes more than kMaxCodesPerSample codes per output sample (plus one), so
// a 512-frame block costs at most about 131000 code steps. Below that rate
// nothing changes; above it the codes keep their order and only their rate
// is capped, far above anything the band-limited changes can resolve (128
// positions per sample). A step that is not a positive finite number (no
// usable frequency, an empty pattern, NaN inputs) renders silence.
//
// Audio thread only: no allocation, no locks.
#include <cmath>
#include <cstdint>

#include "PulseSession.h"

namespace raro {

constexpr double kMaxCodesPerSample = 256.0;
constexpr double kMinCodeStep = 1.0 / kMaxCodesPerSample;

// The step to use, or 0 when the voice has no usable rate (silence).
inline double pacedStep(double step) {
    if (!(step > 0.0) || !std::isfinite(step)) return 0.0;
    return step < kMinCodeStep ? kMinCodeStep : step;
}

// Time bookkeeping of a block in which a voice changes nothing.
inline void skipBlock(PulseSessionBase* session, int frames) {
    session->phase = session->phase >= frames ? session->phase - frames : 0.0;
}

// The float a modulation input points to, or 0 when the engine gave none.
inline float modInput(const RenderingSession* block, int index) {
    const float* p = block->modInputs[index];
    return p ? *p : 0.0f;
}

// The pulse fill with the pacing above: codesPerPeriod codes per period of
// the note frequency (quantised to the chip clock), one band-limited change
// per code change. next(code) delivers the next code; false ends the voice
// (the code it delivered is not played). Answers false when next ended it.
template <class NextCode>
bool pacedPulseFill(PulseSession* session, float* buffer, int frames, uint64_t codesPerPeriod, NextCode&& next) {
    double f = session->noteFrequency();
    session->quantizeFreq(f);
    const double step = pacedStep(session->rs()->sampleRate / f / static_cast<double>(codesPerPeriod));
    if (step == 0.0) {
        skipBlock(session, frames);
        return true;
    }
    while (session->phase < frames) {
        unsigned char code = 0;
        if (!next(code)) {
            session->phase -= frames;
            return false;
        }
        if (code != session->prevCode) {
            session->addTransition(session->phase, session->levels[session->prevCode] - session->levels[code],
                                   buffer);
            session->prevCode = code;
        }
        session->phase += step;
    }
    session->phase -= frames;
    return true;
}

// The same with the session's own code source.
inline bool pacedPulseFill(PulseSession* session, float* buffer, int frames, uint64_t codesPerPeriod) {
    return pacedPulseFill(session, buffer, frames, codesPerPeriod,
                          [session](unsigned char& code) { return session->codeSource(code, session); });
}

}  // namespace raro
