#pragma once
// One polyphase IIR half-band filter (two parallel chains of first-order
// allpass sections) run as a x2 interpolator or a /2 decimator over a block.
// The object keeps only the filter's state, so a block continues seamlessly
// from the last; scratch space comes from the caller's taas.
//
// Allpass section at the low rate: y[n] = x[n-1] + (x[n] - y[n-1]) * c.
// Branch A runs c0, c2, c4 ..., branch B c1, c3, c5 ... (M coefficients,
// M / 2 sections per branch, M at most 24). Every sample entering gets 1e-20
// added and every sample leaving loses it, which keeps decaying states out
// of the denormal range without per-sample tests.
//
// Processing thread only; nothing allocates. Outputs are written for
// exactly the requested count.
#include "taas.h"

namespace raro {

class PolyphaseIIRBandlimitedInterpolatorDecimator {
public:
    static constexpr int kMaxSections = 12;

    PolyphaseIIRBandlimitedInterpolatorDecimator() { reset(); }
    void reset();

    // count input samples give 2 * count output samples.
    void interpolateX2(float* out, const float* in, int count, const double* coefficients, int M, taas& work);
    // 2 * count input samples give count output samples.
    void decimateX2(float* out, const float* in, int count, const double* coefficients, int M, taas& work);

    // One sample at a time, M = 4.
    void interpolateX2_order4(float& out0, float& out1, float x, const double* coefficients);
    float decimateX2_order4(float even, float odd, const double* coefficients);

    // One section over count samples on two branches at once. Every pointer
    // addresses sample 0; entry -1 of each buffer holds the previous sample
    // (the input's last sample, the section's last output).
    static void dualAllpass(float* outA, float* outB, const float* inA, const float* inB, int count, float cA,
                            float cB);

    float history0;
    float history1;
    float branchA[kMaxSections];
    float branchB[kMaxSections];
};

static_assert(sizeof(PolyphaseIIRBandlimitedInterpolatorDecimator) == 26 * sizeof(float));

}  // namespace raro
