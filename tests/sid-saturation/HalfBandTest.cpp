// The polyphase IIR half-band stages: the ten coefficient tables against an
// independent recomputation from the design formula, their stop bands by
// FFT, unity gain at 0 Hz and invariance under block splitting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "HalfBandCoefficients.h"
#include "PolyphaseIIRBandlimitedInterpolatorDecimator.h"
#include "SidModel.h"

namespace {

using raro::coefficientOptions_;
using raro::PolyphaseIIRBandlimitedInterpolatorDecimator;

// The elliptic-derived half-band design: allpass coefficients for a count
// and a transition bandwidth, from the Jacobi theta-function series.
std::vector<double> designHalfBand(int count, double transition) {
    // The transition must lie strictly between 0 and 0.5: at 0.5 k becomes 0 and the division w2 /
    // k below turns into NaN. A transition of 0.1 gives tan(0.2 pi) = 0.7265 and so k = 0.528.
    double k = std::tan((1.0 - 2.0 * transition) * M_PI / 4.0);
    k *= k;
    const double kk = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = e * e * e * e;
    // Truncated power series for the elliptic nome, e + 2e^5 + 15e^9 + 150e^13. With k = 0.528, e
    // is about 0.0204 and the higher terms hardly change it.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const int order = 2 * count + 1;
    std::vector<double> c;
    for (int index = 1; index <= count; ++index) {
        double num = 0.0, den = 0.0, term;
        int i = 0, sign = 1;
        // The exponents i(i + 1) run 0, 2, 6, 12 and so on, so the terms collapse quickly for q
        // below 1. With q near 0.02 and index 1 the loop ends after nine terms.
        do {
            term = std::pow(q, i * (i + 1)) * std::sin((2 * i + 1) * index * M_PI / order) * sign;
            num += term;
            sign = -sign;
            ++i;
        } while (std::fabs(term) > 1e-100);
        // This series starts at i = 1 with a negative sign because its constant term is added
        // separately, as the 0.5 in the divisor below.
        i = 1;
        sign = -1;
        do {
            term = std::pow(q, i * i) * std::cos(2 * i * index * M_PI / order) * sign;
            den += term;
            sign = -sign;
            ++i;
        } while (std::fabs(term) > 1e-100);
        const double ww = num * std::pow(q, 0.25) / (den + 0.5);
        const double w2 = ww * ww;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        // Maps x in 0..1 to a coefficient in 1..0. A larger index gives a smaller x, so the
        // coefficients come out in ascending order.
        c.push_back((1.0 - x) / (1.0 + x));
    }
    return c;
}

TEST(HalfBand, TablesMatchTheDesignFormula) {
    for (int quality = 0; quality < raro::kHalfBandQualityCount; ++quality) {
        const auto& opt = coefficientOptions_[quality];
        const auto expected = designHalfBand(opt.count, opt.transition);
        ASSERT_EQ(static_cast<int>(expected.size()), opt.count);
        // Position matters as well as value: even entries belong to one allpass branch and odd
        // entries to the other, so a reordered table fails here.
        for (int i = 0; i < opt.count; ++i)
            EXPECT_NEAR(opt.table[i], expected[static_cast<size_t>(i)], 1e-12) << "quality " << quality << " [" << i << "]";
    }
}

// One scratch area serves all tests and is allocated on first use. 8192 is the longest block
// passed in this file, so a longer one needs a larger figure here. Filters that take turns share
// it, so their history has to live in the filter objects.
raro::taas& work() {
    static raro::taas t;
    if (t.maxBlock() < 8192) t.allocate(8192);
    return t;
}

// Stop band of the interpolator's impulse response: from a quarter of the
// doubled rate plus half the transition bandwidth up to half the rate.
TEST(HalfBand, StopBandReachesItsAttenuationDownToFloatNoise) {
    constexpr int n = 8192;  // input samples; 2n at the doubled rate
    constexpr double kFloatFloorDb = 125.0;
    for (int quality = 0; quality < raro::kHalfBandQualityCount; ++quality) {
        const auto& opt = coefficientOptions_[quality];
        PolyphaseIIRBandlimitedInterpolatorDecimator f;
        std::vector<float> in(n, 0.0f), out(2 * n);
        in[0] = 1.0f;
        // The impulse goes through as a single block, so the response has to die away within the
        // 2n outputs for the spectrum to represent it.
        f.interpolateX2(out.data(), in.data(), n, opt.table, opt.count, work());
        std::vector<double> y(out.begin(), out.end());
        const auto Y = sidmodel::spectrum(y);
        const double pass = std::abs(Y[0]);  // 2: the interpolator's gain before zero-stuffing halves it
        double worst = 0.0;
        // Rounding up keeps the first bin inside the stop band. A transition of 0.1 gives 0.3 *
        // 16384 = 4915.2, hence bin 4916.
        const size_t first = static_cast<size_t>(std::ceil((0.25 + opt.transition / 2) * 2 * n));
        for (size_t b = first; b < Y.size(); ++b) worst = std::max(worst, std::abs(Y[b]) / pass);
        const double worstDb = -20.0 * std::log10(worst);
        std::printf("quality %d (%s, named %g dB): stop band %.1f dB\n", quality,
                    "design", opt.attenuationDb, worstDb);
        EXPECT_NEAR(pass, 2.0, 1e-5);
        // Single-precision output limits what can be measured, so the demand is capped: a table
        // named 140 dB must reach 124.5 dB, one named 60 dB must reach 59.5 dB.
        EXPECT_GE(worstDb, std::min(opt.attenuationDb, kFloatFloorDb) - 0.5) << "quality " << quality;
    }
}

TEST(HalfBand, ConstantThroughInterpolatorAndDecimatorSettlesToOne) {
    for (int quality = 0; quality < raro::kHalfBandQualityCount; ++quality) {
        const auto& opt = coefficientOptions_[quality];
        PolyphaseIIRBandlimitedInterpolatorDecimator up, down;
        std::vector<float> in(4096, 1.0f), mid(8192), out(4096);
        up.interpolateX2(mid.data(), in.data(), 4096, opt.table, opt.count, work());
        down.decimateX2(out.data(), mid.data(), 4096, opt.table, opt.count, work());
        // Each allpass section has gain (c + 1) / (1 + c) = 1 at 0 Hz, and the decimator halves
        // the sum of its two branches. Only the last sample is checked, since the earlier ones
        // include the start-up transient.
        EXPECT_NEAR(out[4095], 1.0f, 1e-5) << "quality " << quality;
    }
}

TEST(HalfBand, FirstDecimatorOutputAfterResetTakesBranchBAsZero) {
    const auto& opt = coefficientOptions_[0];
    PolyphaseIIRBandlimitedInterpolatorDecimator d;
    d.reset();
    const float in[2] = {1.0f, 123.0f};  // the odd sample reaches the output only one step later
    float out = 0;
    d.decimateX2(&out, in, 1, opt.table, opt.count, work());
    // From rest, a section's first output is its coefficient times its input. With four
    // coefficients, branch A holds entries 0 and 2, so the sample 1.0 leaves as their product,
    // then halved.
    EXPECT_NEAR(out, 0.5 * opt.table[0] * opt.table[2], 1e-7);
}

TEST(HalfBand, BlockSplitsGiveTheSameSamples) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(3000);
    for (float& s : in) s = noise(rng);
    for (int quality : {0, 5, 9}) {
        const auto& opt = coefficientOptions_[quality];
        PolyphaseIIRBandlimitedInterpolatorDecimator up1, down1, up2, down2;
        std::vector<float> mid(6000), whole(3000), split(3000);
        up1.interpolateX2(mid.data(), in.data(), 3000, opt.table, opt.count, work());
        down1.decimateX2(whole.data(), mid.data(), 3000, opt.table, opt.count, work());
        int at = 0;
        // The lengths add up to 3000, and up2 and down2 carry their history across every boundary.
        // Single samples and odd lengths expose any dependence on block size.
        for (int len : {1, 2, 3, 5, 7, 250, 1, 999, 1732}) {
            std::vector<float> m(2 * static_cast<size_t>(len));
            up2.interpolateX2(m.data(), in.data() + at, len, opt.table, opt.count, work());
            down2.decimateX2(split.data() + at, m.data(), len, opt.table, opt.count, work());
            at += len;
        }
        ASSERT_EQ(at, 3000);
        // The comparison is exact, so the arithmetic for a sample must not change with its
        // position in a block.
        EXPECT_EQ(whole, split) << "quality " << quality;
    }
}

// The block forms against the plain structure: one dualAllpass pass per
// section over the whole block, both branches, buffers ping-ponging.
TEST(HalfBand, BlockFormsEqualSectionBySectionPasses) {
    constexpr int n = 777;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = std::sin(0.37f * i) * 0.9f + 1e-3f * (i % 7);
    for (int quality = 0; quality < raro::kHalfBandQualityCount; ++quality) {
        const auto& opt = coefficientOptions_[quality];
        // Each section consumes two coefficients, one per branch, so the count has to be even; an
        // odd last entry would be ignored.
        const int sections = opt.count / 2;
        // Interpolation: both branches read x; every buffer has a history slot.
        std::vector<float> x(n + 1, 0.0f), a0(n + 1), a1(n + 1), b0(n + 1), b1(n + 1);
        // The reference needs the same tiny offset as the block form to match bit for bit. It
        // vanishes in ordinary samples but survives where the input is 0, as at i = 0.
        for (int i = 0; i < n; ++i) x[static_cast<size_t>(i) + 1] = in[static_cast<size_t>(i)] + 1e-20f;
        const float* srcA = x.data() + 1;
        const float* srcB = x.data() + 1;
        float* bufA[2] = {a0.data() + 1, a1.data() + 1};
        float* bufB[2] = {b0.data() + 1, b1.data() + 1};
        for (int s = 0; s < sections; ++s) {
            // Section 0 writes a0, section 1 reads a0 and writes a1, section 2 reads a1 and
            // overwrites a0, so no pass writes the buffer it reads.
            float* dA = bufA[s & 1];
            float* dB = bufB[s & 1];
            // The slot before the data is this section's previous output and then the next
            // section's previous input; zero in both roles means starting from rest.
            dA[-1] = dB[-1] = 0.0f;
            PolyphaseIIRBandlimitedInterpolatorDecimator::dualAllpass(dA, dB, srcA, srcB, n,
                                                                      static_cast<float>(opt.table[2 * s]),
                                                                      static_cast<float>(opt.table[2 * s + 1]));
            srcA = dA;
            srcB = dB;
        }
        PolyphaseIIRBandlimitedInterpolatorDecimator f;
        std::vector<float> up(2 * n);
        f.interpolateX2(up.data(), in.data(), n, opt.table, opt.count, work());
        for (int i = 0; i < n; ++i) {
            // After the loop srcA and srcB point at the last section's outputs, which become the
            // even and odd samples at the doubled rate.
            ASSERT_EQ(up[2 * static_cast<size_t>(i)], srcA[i] - 1e-20f) << "quality " << quality << " at " << i;
            ASSERT_EQ(up[2 * static_cast<size_t>(i) + 1], srcB[i] - 1e-20f) << "quality " << quality << " at " << i;
        }
    }
}

TEST(HalfBand, SampleAtATimeFormsMatchTheBlockForms) {
    const auto& opt = coefficientOptions_[0];
    PolyphaseIIRBandlimitedInterpolatorDecimator a, b, c, d;
    std::vector<float> in(64), blockUp(128), blockDown(64);
    for (int i = 0; i < 64; ++i) in[static_cast<size_t>(i)] = std::sin(0.3f * i);
    // The single-sample forms take no count and are fixed at four coefficients, so the block forms
    // are given 4 here.
    a.interpolateX2(blockUp.data(), in.data(), 64, opt.table, 4, work());
    c.decimateX2(blockDown.data(), blockUp.data(), 64, opt.table, 4, work());
    for (int i = 0; i < 64; ++i) {
        float o0, o1;
        b.interpolateX2_order4(o0, o1, in[static_cast<size_t>(i)], opt.table);
        EXPECT_EQ(o0, blockUp[2 * static_cast<size_t>(i)]);
        EXPECT_EQ(o1, blockUp[2 * static_cast<size_t>(i) + 1]);
        // The decimator d is fed from blockUp rather than o0 and o1, so a mismatch in b's
        // interpolation cannot spread into this check.
        EXPECT_EQ(d.decimateX2_order4(blockUp[2 * static_cast<size_t>(i)], blockUp[2 * static_cast<size_t>(i) + 1], opt.table),
                  blockDown[static_cast<size_t>(i)]);
    }
}

}  // namespace
