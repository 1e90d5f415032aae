#pragma once
// One channel of the saturation stage: a lookup-table waveshaper behind gain
// ramps, optionally run at 2 to 16 times the rate through polyphase IIR
// half-band stages, or at twice the rate on the band below a 21-tap low-pass
// ("2x + LPF").
//
// Thread contract: construction, setMaxBS and destruction on the engine's
// configuring thread; everything else on its processing thread, where
// nothing allocates. The effect owns buffers for blocks of 256 samples from
// construction, so it can process before setMaxBS is called; longer blocks
// are processed in slices of the largest block.
#include <cstdint>

#include "LinearInterpolatingWaveshaper.h"
#include "PolyphaseIIRBandlimitedInterpolatorDecimator.h"
#include "taas.h"

namespace raro {

enum WS_TYPE : int32_t {
    WS_SATURATION = 0,      // soft saturation behind an input gain
    WS_THIRD_HARMONIC = 1,  // blend of the cubic curve and the dry signal
};

class VantorSaturationEffect {
public:
    static constexpr int kDefaultMaxBlock = 256;
    static constexpr int kTableSegments = 128;
    static constexpr int kFirTaps = 21;

    VantorSaturationEffect();
    VantorSaturationEffect(const VantorSaturationEffect&) = delete;
    VantorSaturationEffect& operator=(const VantorSaturationEffect&) = delete;

    void setAmount(float a) { amount = a; }
    void setWSType(int32_t t) { wsType = t; }
    void setOversamplingRate(int32_t i) { requestedRate = clampOversamplingRateIndex(i); }
    void setOversamplingQuality(int32_t i) { requestedQuality = clampOversamplingQualityOptionIndex(i); }

    static int32_t oversamplingRateOptionCount() { return 6; }
    static int32_t oversamplingQualityOptionCount() { return 10; }
    static int32_t clampOversamplingRateIndex(int32_t i);
    static int32_t clampOversamplingQualityOptionIndex(int32_t i);
    static const char* oversamplingRateOptionName(int32_t i);
    static const char* oversamplingQualityOptionName(int32_t i);
    // Processing rate of a rate index.
    static int32_t oversamplingFactor(int32_t i);

    void resetFilterStates();
    void setupInterpolatorDecimatorCoefficients();
    // Work buffers for blocks of up to bs samples; false (old buffers kept)
    // when they cannot be allocated.
    bool setMaxBS(int bs);
    int maxBS() const { return buffers.maxBlock(); }

    // One block; out may be in.
    void process(float* out, const float* in, int frames);

    static void computeSaturationGainFactors(float& a, float& b, float amount);
    static void computeCubicWaveshaperGainFactors(float& a, float& b, float amount);

    // The 21-tap windowed-sinc low-pass for a cutoff of omega radians per
    // sample, normalised to unity gain at 0 Hz.
    static void designBandSplitTaps(float taps[kFirTaps], double omega);

    static const LinearInterpolatingWaveshaper saturationLUTWaveshaper_;
    static const LinearInterpolatingWaveshaper cubicLUTWaveshaper_;

    // Read access for tests.
    float getGainA() const { return gainA; }
    float getGainB() const { return gainB; }
    const float* getFirTaps() const { return firTaps; }
    int32_t getAppliedRate() const { return appliedRate; }
    int32_t getAppliedQuality() const { return appliedQuality; }

private:
    struct Ramp {
        float startA, incA, startB, incB;  // per sample at the base rate
    };
    void processSlice(float* out, const float* in, int n, const Ramp& r);
    void processWS_SATURATION(float* out, const float* in, int n, const Ramp& r);
    void processWS_THIRD_HARMONIC(float* out, const float* in, int n, const Ramp& r);
    // Up through stages 0, 2, 4, 6 and down through 7, 5, 3, 1: `doublings`
    // steps. up returns the buffer holding n << doublings samples.
    float* upsample(const float* in, int n, int doublings);
    void downsample(float* out, float* data, int n, int doublings);

    PolyphaseIIRBandlimitedInterpolatorDecimator stages[8];
    int32_t appliedWSType = WS_SATURATION;
    int32_t wsType = WS_SATURATION;
    float gainA = 0.33333334f;
    float gainB = 1.0f;
    float amount = 0.0f;
    float appliedAmount = 0.0f;
    taas buffers;
    int32_t requestedQuality = 0;
    int32_t appliedQuality = -1;
    const double* coefficients = nullptr;
    int32_t order = 0;
    int32_t requestedRate = 1;
    int32_t appliedRate = -1;
    float firDelay[kFirTaps - 1] = {};
    float firTaps[kFirTaps] = {};
};

}  // namespace raro
