#include "PolyphaseIIRBandlimitedInterpolatorDecimator.h"

#include <algorithm>

namespace raro {

namespace {
constexpr float kDenormalGuard = 1e-20f;
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::reset() {
    history0 = history1 = 0.0f;
    std::fill(branchA, branchA + kMaxSections, 0.0f);
    std::fill(branchB, branchB + kMaxSections, 0.0f);
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::dualAllpass(float* outA, float* outB, const float* inA,
                                                               const float* inB, int count, float cA, float cB) {
    float xa = inA[-1], ya = outA[-1];
    float xb = inB[-1], yb = outB[-1];
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int k = 0; k < 4; ++k) {
            const float a = inA[i + k], b = inB[i + k];
            ya = xa + (a - ya) * cA;
            yb = xb + (b - yb) * cB;
            outA[i + k] = ya;
            outB[i + k] = yb;
            xa = a;
            xb = b;
        }
    }
    for (; i < count; ++i) {
        const float a = inA[i], b = inB[i];
        ya = xa + (a - ya) * cA;
        yb = xb + (b - yb) * cB;
        outA[i] = ya;
        outB[i] = yb;
        xa = a;
        xb = b;
    }
}

// Runs the M / 2 sections of both branches, branch A from inA through the
// buffers a0/a1, branch B from inB through b0/b1 (each with one slot of
// history before sample 0). Returns the last sections' output buffers.
static void runBranches(PolyphaseIIRBandlimitedInterpolatorDecimator& f, float* inA, float* inB, float* a0,
                        float* a1, float* b0, float* b1, int count, const double* c, int M, float*& outA,
                        float*& outB) {
    const int sections = std::clamp(M / 2, 0, PolyphaseIIRBandlimitedInterpolatorDecimator::kMaxSections);
    float* srcA = inA;
    float* srcB = inB;
    float* dstA = a0;
    float* dstB = b0;
    for (int s = 0; s < sections; ++s) {
        dstA[-1] = f.branchA[s];
        dstB[-1] = f.branchB[s];
        PolyphaseIIRBandlimitedInterpolatorDecimator::dualAllpass(dstA, dstB, srcA, srcB, count,
                                                                  static_cast<float>(c[2 * s]),
                                                                  static_cast<float>(c[2 * s + 1]));
        if (count > 0) {
            f.branchA[s] = dstA[count - 1];
            f.branchB[s] = dstB[count - 1];
        }
        srcA = dstA;
        srcB = dstB;
        // Ping-pong: the next section writes where this one read from
        // (never into the shared first input).
        dstA = (dstA == a0) ? a1 : a0;
        dstB = (dstB == b0) ? b1 : b0;
    }
    outA = srcA;
    outB = srcB;
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::interpolateX2(float* out, const float* in, int count,
                                                                 const double* coefficients, int M, taas& work) {
    if (count <= 0) return;
    float* x = work.D + 1;
    x[-1] = history0;
    for (int i = 0; i < count; ++i) x[i] = in[i] + kDenormalGuard;
    history0 = x[count - 1];
    float* outA;
    float* outB;
    // Both branches read x in the first section; later sections ping-pong
    // A between F and E, B between G and D (x is no longer needed then).
    runBranches(*this, x, x, work.F + 1, work.E + 1, work.G + 1, work.D + 1, count, coefficients, M, outA, outB);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = outA[i] - kDenormalGuard;
        out[2 * i + 1] = outB[i] - kDenormalGuard;
    }
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::decimateX2(float* out, const float* in, int count,
                                                              const double* coefficients, int M, taas& work) {
    if (count <= 0) return;
    float* even = work.D + 1;
    float* odd = work.E + 1;
    even[-1] = history0;
    odd[-1] = history1;
    for (int i = 0; i < count; ++i) {
        even[i] = in[2 * i] + kDenormalGuard;
        odd[i] = in[2 * i + 1] + kDenormalGuard;
    }
    history0 = even[count - 1];
    history1 = odd[count - 1];
    const int sections = std::clamp(M / 2, 0, kMaxSections);
    // B[-1] of the output: branch B's last output of the previous block.
    const float previousB = sections > 0 ? branchB[sections - 1] : history1;
    float* outA;
    float* outB;
    runBranches(*this, even, odd, work.F + 1, even, work.G + 1, odd, count, coefficients, M, outA, outB);
    float lastB = previousB;
    for (int i = 0; i < count; ++i) {
        out[i] = 0.5f * (outA[i] + lastB) - kDenormalGuard;
        lastB = outB[i];
    }
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::interpolateX2_order4(float& out0, float& out1, float x,
                                                                        const double* c) {
    x += kDenormalGuard;
    float a = x, b = x, pa = history0, pb = history0;
    for (int s = 0; s < 2; ++s) {
        const float ya = pa + (a - branchA[s]) * static_cast<float>(c[2 * s]);
        const float yb = pb + (b - branchB[s]) * static_cast<float>(c[2 * s + 1]);
        pa = branchA[s];
        pb = branchB[s];
        branchA[s] = ya;
        branchB[s] = yb;
        a = ya;
        b = yb;
    }
    history0 = x;
    out0 = a - kDenormalGuard;
    out1 = b - kDenormalGuard;
}

float PolyphaseIIRBandlimitedInterpolatorDecimator::decimateX2_order4(float even, float odd, const double* c) {
    even += kDenormalGuard;
    odd += kDenormalGuard;
    const float previousB = branchB[1];
    float a = even, b = odd, pa = history0, pb = history1;
    for (int s = 0; s < 2; ++s) {
        const float ya = pa + (a - branchA[s]) * static_cast<float>(c[2 * s]);
        const float yb = pb + (b - branchB[s]) * static_cast<float>(c[2 * s + 1]);
        pa = branchA[s];
        pb = branchB[s];
        branchA[s] = ya;
        branchB[s] = yb;
        a = ya;
        b = yb;
    }
    history0 = even;
    history1 = odd;
    return 0.5f * (a + previousB) - kDenormalGuard;
}

}  // namespace raro
