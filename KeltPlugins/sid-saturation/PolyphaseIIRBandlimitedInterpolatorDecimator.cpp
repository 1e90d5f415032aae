#include "PolyphaseIIRBandlimitedInterpolatorDecimator.h"

#include <emmintrin.h>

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

// The block forms run every section of a branch per sample (sample-major),
// so the sections' recurrences overlap in the processor instead of one
// section's chain of dependent operations per pass over the block. Each
// section computes exactly what dualAllpass computes, so the results are the
// same to the bit. S sections per branch, fixed at compile time where the
// coefficient tables need them (2 to 6), any count up to 12 otherwise.
namespace {

struct Branches {
    float cA[PolyphaseIIRBandlimitedInterpolatorDecimator::kMaxSections];
    float cB[PolyphaseIIRBandlimitedInterpolatorDecimator::kMaxSections];
    int sections;
    Branches(const double* c, int M) : sections(std::clamp(M / 2, 0, PolyphaseIIRBandlimitedInterpolatorDecimator::kMaxSections)) {
        for (int s = 0; s < sections; ++s) {
            cA[s] = static_cast<float>(c[2 * s]);
            cB[s] = static_cast<float>(c[2 * s + 1]);
        }
    }
};

// Both branches side by side and the sections skewed in time: in step t
// section k works on sample t - k, taking what section k - 1 made in the
// step before. The sections of one step are then independent, so two of
// them share one SSE register (lanes: A and B of section 2j, A and B of
// section 2j + 1) and the processor runs all of them together instead of
// waiting on the cascade. Every section still applies
// y[n] = x[n-1] + (x[n] - y[n-1]) c to the same values in single precision,
// so the results equal those of dualAllpass to the bit; the skew fills and
// drains within each block, so the state between blocks is the plain one.
template <int S>
struct Pipeline {
    static constexpr int kMaxPairs = (PolyphaseIIRBandlimitedInterpolatorDecimator::kMaxSections + 1) / 2;
    static constexpr int P = S > 0 ? (S + 1) / 2 : kMaxPairs;
    __m128 c[P];
    __m128 st[P];      // last output of each section
    __m128 before[P];  // the output before that (the next section's x[n-1])
    __m128 prevIn;     // section 0's x[n-1], lanes 0 and 1
    int sections;
    int pairs;

    Pipeline(const PolyphaseIIRBandlimitedInterpolatorDecimator& f, const Branches& b, __m128 history)
        : prevIn(history), sections(S > 0 ? S : b.sections), pairs((sections + 1) / 2) {
        float cv[2 * kMaxPairs * 2] = {}, sv[2 * kMaxPairs * 2] = {};
        for (int k = 0; k < sections; ++k) {
            cv[2 * k] = b.cA[k];
            cv[2 * k + 1] = b.cB[k];
            sv[2 * k] = f.branchA[k];
            sv[2 * k + 1] = f.branchB[k];
        }
        for (int j = 0; j < pairs; ++j) {
            c[j] = _mm_loadu_ps(cv + 4 * j);
            st[j] = _mm_loadu_ps(sv + 4 * j);
            before[j] = st[j];
        }
    }
    void store(PolyphaseIIRBandlimitedInterpolatorDecimator& f) const {
        float sv[2 * kMaxPairs * 2];
        for (int j = 0; j < pairs; ++j) _mm_storeu_ps(sv + 4 * j, st[j]);
        for (int k = 0; k < sections; ++k) {
            f.branchA[k] = sv[2 * k];
            f.branchB[k] = sv[2 * k + 1];
        }
    }
    // The last section's output, A and B in lanes 0 and 1.
    __m128 last() const {
        const __m128 l = st[pairs - 1];
        return (sections & 1) ? l : _mm_movehl_ps(l, l);
    }
    // One step. In checked steps only the sections with a sample in range
    // change (lanes masked); x is section 0's new input in lanes 0 and 1.
    template <bool Checked>
    inline void step(__m128 x, int t, int count) {
        const int n = S > 0 ? P : pairs;
#pragma GCC unroll 8
        for (int j = n - 1; j >= 0; --j) {
            const __m128 in = j ? _mm_shuffle_ps(st[j - 1], st[j], _MM_SHUFFLE(1, 0, 3, 2))
                                : _mm_shuffle_ps(x, st[0], _MM_SHUFFLE(1, 0, 1, 0));
            const __m128 bf = j ? _mm_shuffle_ps(before[j - 1], before[j], _MM_SHUFFLE(1, 0, 3, 2))
                                : _mm_shuffle_ps(prevIn, before[0], _MM_SHUFFLE(1, 0, 1, 0));
            const __m128 y = _mm_add_ps(bf, _mm_mul_ps(_mm_sub_ps(in, st[j]), c[j]));
            if (Checked) {
                // Section k = 2j (lanes 0, 1) and 2j + 1 (lanes 2, 3) work on sample t - k.
                const int n0 = t - 2 * j, n1 = n0 - 1;
                const bool a0 = n0 >= 0 && n0 < count, a1 = n1 >= 0 && n1 < count;
                const __m128 m = _mm_castsi128_ps(_mm_setr_epi32(a0 ? -1 : 0, a0 ? -1 : 0, a1 ? -1 : 0, a1 ? -1 : 0));
                before[j] = _mm_or_ps(_mm_and_ps(m, st[j]), _mm_andnot_ps(m, before[j]));
                st[j] = _mm_or_ps(_mm_and_ps(m, y), _mm_andnot_ps(m, st[j]));
            } else {
                before[j] = st[j];
                st[j] = y;
            }
        }
        if (!Checked || t < count) prevIn = x;
    }
};

inline float lane(__m128 v, int i) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    return t[i];
}

// Runs steps 0 .. count + sections - 2: input(t) gives section 0's sample
// t, output(n, y) takes the last section's output for sample n.
template <int S, typename In, typename Out>
inline void runSkewed(Pipeline<S>& p, int count, In input, Out output) {
    const int lag = p.sections - 1;
    const int total = count + lag;
    int t = 0;
    const __m128 none = _mm_setzero_ps();
    for (; t < std::min(lag, total); ++t) {
        p.template step<true>(t < count ? input(t) : none, t, count);
        if (t - lag >= 0) output(t - lag, p.last());
    }
    for (; t < count; ++t) {
        p.template step<false>(input(t), t, count);
        output(t - lag, p.last());
    }
    for (; t < total; ++t) {
        p.template step<true>(none, t, count);
        output(t - lag, p.last());
    }
}

template <int S>
void interpolateKernel(PolyphaseIIRBandlimitedInterpolatorDecimator& f, float* out, const float* in, int count,
                       const Branches& b) {
    Pipeline<S> p(f, b, _mm_set1_ps(f.history0));
    const __m128 guard = _mm_set1_ps(kDenormalGuard);
    runSkewed<S>(
        p, count, [&](int t) { return _mm_add_ps(_mm_set1_ps(in[t]), guard); },
        [&](int n, __m128 y) {
            _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * n), _mm_sub_ps(y, guard));  // A, B to 2n, 2n + 1
        });
    f.history0 = lane(p.prevIn, 0);
    p.store(f);
}

template <int S>
void decimateKernel(PolyphaseIIRBandlimitedInterpolatorDecimator& f, float* out, const float* in, int count,
                    const Branches& b) {
    Pipeline<S> p(f, b, _mm_setr_ps(f.history0, f.history1, 0.0f, 0.0f));
    const __m128 guard = _mm_set1_ps(kDenormalGuard);
    // B[-1]: branch B's last output of the previous block.
    float lastB = b.sections > 0 ? f.branchB[b.sections - 1] : f.history1;
    runSkewed<S>(
        p, count,
        [&](int t) {  // even sample to lane A, odd sample to lane B
            return _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(in + 2 * t)), guard);
        },
        [&](int n, __m128 y) {
            out[n] = 0.5f * (_mm_cvtss_f32(y) + lastB) - kDenormalGuard;
            lastB = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
        });
    f.history0 = lane(p.prevIn, 0);
    f.history1 = lane(p.prevIn, 1);
    p.store(f);
}

}  // namespace

void PolyphaseIIRBandlimitedInterpolatorDecimator::interpolateX2(float* out, const float* in, int count,
                                                                 const double* coefficients, int M, taas&) {
    if (count <= 0) return;
    const Branches b(coefficients, M);
    switch (b.sections) {
        case 2: interpolateKernel<2>(*this, out, in, count, b); break;
        case 3: interpolateKernel<3>(*this, out, in, count, b); break;
        case 4: interpolateKernel<4>(*this, out, in, count, b); break;
        case 5: interpolateKernel<5>(*this, out, in, count, b); break;
        case 6: interpolateKernel<6>(*this, out, in, count, b); break;
        default: interpolateKernel<0>(*this, out, in, count, b); break;
    }
}

void PolyphaseIIRBandlimitedInterpolatorDecimator::decimateX2(float* out, const float* in, int count,
                                                              const double* coefficients, int M, taas&) {
    if (count <= 0) return;
    const Branches b(coefficients, M);
    switch (b.sections) {
        case 2: decimateKernel<2>(*this, out, in, count, b); break;
        case 3: decimateKernel<3>(*this, out, in, count, b); break;
        case 4: decimateKernel<4>(*this, out, in, count, b); break;
        case 5: decimateKernel<5>(*this, out, in, count, b); break;
        case 6: decimateKernel<6>(*this, out, in, count, b); break;
        default: decimateKernel<0>(*this, out, in, count, b); break;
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
