#pragma once
// The one bound on a generator's work per second of audio, and the paced
// pulse fill that applies it. Every generator family steps its codes (or
// level changes) through pacedStep: the pattern voice and the families
// built on it, noise and the LFSRs, selector and resynch, the DAC offset,
// PWM, additive and experiment generators and BRR; the PWM square, whose
// period holds two changes, keeps its period at 2 * minCodeStep(rate) or
// more.
//
// Why a bound. A voice's work per second is the number of codes it steps
// through per second: the played frequency times the codes per period.
// Every factor is outside data: a 1 KB DMC pattern is 8192 codes per
// period, a 16-bit LFSR tap text 65535, a 32-bit one 2^32 - 1, a resynch
// voice with input <= 0 plays its pattern a thousand times per period, and
// the pitch ratio itself may be 1e300. Unbounded, one such voice stalls the
// audio thread.
//
// The rule. The bound is on codes per second of audio, kMaxCodesPerSecond,
// not per output sample: the block's real time is what the audio thread
// has, and it shrinks with the sample rate (a 512-frame block lasts 11.6 ms
// at 44.1 kHz, 2.7 ms at 192 kHz). A step shorter than
// minCodeStep(sampleRate) samples is lengthened to that, so a block of
// frames samples costs at most maxStepsPerBlock(frames, sampleRate) code
// steps and as many band-limited changes, whatever the input. Below rates
// of 11.025 kHz the bound holds at kMaxCodesPerSample per sample instead,
// so an absurd sample rate cannot turn one block into a long stretch of
// work. Below the bound nothing changes, to the bit. Above it the codes keep
// their order and only their rate is capped, so such a voice sounds lower
// than asked (it still sounds, and still ends where it would). Codes faster
// than that are far above what any of these rates carry (705.6 kHz is
// more than three codes per sample even at 192 kHz).
//
// The value, measured with bench/generators (RESULTS.md there): one code
// step with its band-limited change costs about 15-50 ns on the audio
// thread (the dearest: the DAC PWM's stretch mode), so a voice held at the
// bound takes at most about 705600 x 50 ns = 3.5 % of a core at every
// rate, a 512-frame block at 44.1 kHz 0.1-0.45 ms of its 11.6 ms: 20 and
// more such voices fit in one core and none can stall the audio thread. A
// voice below the bound keeps its cost, about 1 us per block for a typical
// note. The bound keeps the sound of real material: 705600 codes per
// second leave a full 512-code session text unchanged up to about 1.4 kHz,
// a 2048-code pattern up to about 345 Hz and a 1 KB DMC pattern (8192
// codes) up to about 86 Hz. Twice as many codes per second cost up to 7.5 %
// per voice in the stretch mode; the bound before it was counted per
// second (64 codes per output sample) cost more than a whole block at
// 192 kHz.
//
// A step that is not a positive finite number (no usable frequency, an
// empty pattern, NaN inputs) renders silence.
//
// Audio thread only: no allocation, no locks.
#include <cmath>
#include <cstdint>

#include "PulseSession.h"

namespace raro {

constexpr double kMaxCodesPerSecond = 16.0 * 44100.0;  // see "The value" above
// Held at rates below 11.025 kHz, where kMaxCodesPerSecond would allow more.
constexpr double kMaxCodesPerSample = 64.0;

// The shortest step, in samples, at sampleRate.
inline double minCodeStep(double sampleRate) {
    const double perSecond = sampleRate / kMaxCodesPerSecond;
    return perSecond > 1.0 / kMaxCodesPerSample ? perSecond : 1.0 / kMaxCodesPerSample;
}

// The most code steps (or level changes) a voice takes in a block of frames
// samples at sampleRate: the bound every fill keeps.
inline uint64_t maxStepsPerBlock(int frames, double sampleRate) {
    const double n = frames > 0 ? static_cast<double>(frames) : 0.0;
    return static_cast<uint64_t>(std::ceil(n / minCodeStep(sampleRate))) + 1;
}

// The step to use at sampleRate, or 0 when the voice has no usable rate
// (silence).
inline double pacedStep(double step, double sampleRate) {
    if (!(step > 0.0) || !std::isfinite(step)) return 0.0;
    const double shortest = minCodeStep(sampleRate);
    return step < shortest ? shortest : step;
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
    const double rate = session->rs()->sampleRate;
    const double step = pacedStep(rate / f / static_cast<double>(codesPerPeriod), rate);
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
