// PWM square generator: session start and the two-level fill.
#include "PWMSquare.h"

#include <cmath>
#include <new>

#include "GeneratorFactories.h"
#include "WorkBound.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

const double PWMDeltas[2] = {-0.84375, 0.0};

void PWMSquareSession::init() {
    startVoice();
    level = 0.0;
    state = 0;
}

bool PWMSquareSession::fillBuff(float* buffer, int frames) {
    const RenderingSession* block = rs();
    double f = noteFrequency();
    quantizeFreq(f);
    double period = block->sampleRate / f;
    if (!(period > 0.0) || !std::isfinite(period)) {
        skipBlock(this, frames);
        return true;
    }
    // Two changes per period: the work bound of WorkBound.h.
    if (period < 2.0 * minCodeStep(block->sampleRate)) period = 2.0 * minCodeStep(block->sampleRate);

    const float d = modInput(block, 0);
    double high;
    double low;
    if (d > 1.0f) {
        high = period;
        low = 0.0;
    } else if (d > 0.0f) {
        high = d * period;
        low = static_cast<double>(1.0f - d) * period;
    } else {
        // Below 0, and NaN: no high part.
        high = 0.0;
        low = period;
    }

    while (phase < frames) {
        double newLevel = state == 0 ? PWMDeltas[1] : PWMDeltas[0];
        state = static_cast<uint8_t>(1 - state);
        double next = state == 1 ? low : high;
        if (next == 0.0) {
            // A part of zero length: its rise and fall fall on the same
            // instant and cancel, so they are rendered as one net change.
            newLevel = state == 0 ? PWMDeltas[1] : PWMDeltas[0];
            state = static_cast<uint8_t>(1 - state);
            next = state == 1 ? low : high;
        }
        if (newLevel != level) addTransition(phase, level - newLevel, buffer);
        level = newLevel;
        phase += next;
    }
    phase -= frames;
    return true;
}

bool VantorPWMSquare::init(const char* /*text*/, const char* /*text2*/) { return true; }

void VantorPWMSquare::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    PWMSquareSession* session = PulseSessionBase::of<PWMSquareSession>(block);
    session->pulse_init(text, nullptr, 0);
    session->init();
    session->pulse_post_init(session->patternLength[0] ? session->patternLength[0] : 2);
}

void VantorPWMSquare::endSession(RenderingSession* /*block*/) {}

bool VantorPWMSquare::fillBuff(PulseSessionBase* session, float* buffer, int frames) {
    return static_cast<PWMSquareSession*>(session)->fillBuff(buffer, frames);
}

VantorPulseBase* createPWMSquare() { return new (std::nothrow) VantorPWMSquare(); }

}  // namespace raro
