#pragma once
// The one bound on a generator's work per rendered sample, and the paced
// pulse fill that applies it. Every generator family steps its codes (or
// level changes) through pacedStep: the pattern voice and the families
// built on it, noise and the LFSRs, selector and resynch, the DAC offset,
// PWM, additive and experiment generators and BRR; the PWM square, whose
// period holds two changes, keeps its period at 2 * kMinCodeStep or more.
//
// Why a bound. A voice's work per output sample is the number of codes it
// steps through, which is the played frequency times the codes per period
// divided by the sample rate. Every factor is outside data: a 1 KB DMC
// pattern is 8192 codes per period, a 16-bit LFSR tap text 65535, a 32-bit
// one 2^32 - 1, a resynch voice with input <= 0 plays its pattern a thousand
// times per period, and the pitch ratio itself may be 1e300. Unbounded, one
// such voice stalls the audio thread.
//
// The rule. A step shorter than 1/kMaxCodesPerSample of a sample is
// lengthened to that, so a voice steps at most kMaxCodesPerSample codes
// per output sample (plus one per block): a 512-frame block costs at most
// 512 * kMaxCodesPerSample + 1 code steps and as many band-limited changes,
// whatever the input. Below the bound nothing changes, to the bit. Above it
// the codes keep their order and only their rate is capped, so such a voice
// sounds lower than asked (it still sounds, and still ends where it would).
//
// The value, measured with bench/generators (RESULTS.md there): one code
// step with a band-limited change costs about 15-40 ns on the audio thread,
// so a voice held at the bound renders a 512-frame block at 44.1 kHz in
// roughly 0.5-1.3 ms, a tenth of the block's 11.6 ms or less: a handful of
// such voices fit in one core and none can stall the audio thread. A voice
// below the bound keeps its cost, about 1 us per block for a typical note.
// The bound is set where the sound of real material is kept: 64 codes per
// sample is a code rate of 2.8 MHz at 44.1 kHz, which leaves a full
// 512-code session text unchanged up to about 5.5 kHz (the top of the
// keyboard), a 2048-code pattern up to about 1.4 kHz and a 1 KB DMC pattern
// (8192 codes) up to about 340 Hz. Lower bounds were cheaper (8 codes per
// sample: 100 and more voices per core in the worst case) but pitched
// ordinary long patterns down in the upper octaves.
//
// A step that is not a positive finite number (no usable frequency, an
// empty pattern, NaN inputs) renders silence.
//
// Audio thread only: no allocation, no locks.
#include <cmath>
#include <cstdint>

#include "PulseSession.h"

namespace raro {

constexpr double kMaxCodesPerSample = 64.0;  // see "The value" above
constexpr double kMinCodeStep = 1.0 / kMaxCodesPerSample;

// The most code steps (or level changes) a voice takes in a block of frames
// samples: the bound every fill keeps.
constexpr uint64_t maxStepsPerBlock(int frames) {
    return static_cast<uint64_t>(frames > 0 ? frames : 0) * static_cast<uint64_t>(kMaxCodesPerSample) + 1;
}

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
