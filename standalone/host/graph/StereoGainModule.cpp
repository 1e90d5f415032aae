/*
 * Scales a stereo block by a gain that moves linearly towards its target, carrying the gain
 * reached into the next block.
 */
#include "StereoGainModule.h"

namespace vantor {

StereoGainModule::StereoGainModule() {
    _numInputs = 2;
    _numOutputs = 2;
}

void StereoGainModule::processStereo(float** in, float** out, unsigned long frames, bool accumulate) {
    const float target = _target.load(std::memory_order_relaxed);
    const double inverse = _dsp != nullptr ? _dsp->blockSizeInverse : (frames ? 1.0 / frames : 0.0);
    // From 0 to 1 with an inverse of 1/4, four samples get 0, 0.25, 0.5 and 0.75.
    _step = static_cast<float>(static_cast<double>(target - _current) * inverse);

    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    float current = _current;
    const float step = _step;
    if (accumulate) {
        for (unsigned long i = 0; i < frames; ++i) {
            outL[i] += inL[i] * current;
            outR[i] += inR[i] * current;
            current += step;
        }
    } else {
        for (unsigned long i = 0; i < frames; ++i) {
            outL[i] = inL[i] * current;
            outR[i] = inR[i] * current;
            current += step;
        }
    }
    // Keeps the gain actually reached, not the target, so the next ramp continues without a jump
    // after rounding or a shorter block.
    _current = current;
}

}  // namespace vantor
