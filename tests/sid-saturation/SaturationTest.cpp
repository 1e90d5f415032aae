// The saturation stage: its curves, gain pairs and table reads, parameter
// mapping, and the aliasing of a 15 kHz sine as the oversampling rate rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "LinearInterpolatingWaveshaper.h"
#include "Saturation.h"
#include "SidModel.h"
#include "VantorSaturationEffect.h"

namespace {

using raro::VantorSaturationEffect;

TEST(Saturation, CurvesTablesAndGains) {
    const auto& sat = VantorSaturationEffect::saturationLUTWaveshaper_;
    const auto& cube = VantorSaturationEffect::cubicLUTWaveshaper_;
    struct Case {
        const char* what;
        double got, expected, tolerance;
    } cases[] = {
        {"soft curve at 1/3", raro::symmetrical_soft_saturation(1.0 / 3.0), 2.0 / 3.0, 1e-12},
        {"soft curve at 2/3", raro::symmetrical_soft_saturation(2.0 / 3.0), 1.0, 1e-12},
        {"soft curve at -0.5", raro::symmetrical_soft_saturation(-0.5), -(3.0 - 0.25) / 3.0, 1e-12},
        {"soft table point 96 (x = 0.5)", sat.value(96), 0.9166667, 1e-7},
        {"map 0 is point 64", sat.map(0.0f), sat.value(64), 0},
        {"map 1 is the last point", sat.map(1.0f), 1.0, 0},
        {"map -2 is the first point", sat.map(-2.0f), -1.0, 0},
        {"map NaN", sat.map(std::numeric_limits<float>::quiet_NaN()), 0.0, 0},
        {"map +inf", sat.map(std::numeric_limits<float>::infinity()), 1.0, 0},
        {"cubic table beyond 1", cube.map(5.0f), 1.0, 0},
        {"cubic table at 0.5", cube.map(0.5f), 0.125, 1e-6},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.what;

    struct Gains {
        bool cubic;
        float amount, a, b;
    } gains[] = {
        {false, 0, 1.0f / 3.0f, 1},  {false, 100, 4.0f / 3.0f, 1},  {false, 50, 1.0f / 3.0f + 0.01f * 82.5f, 1},
        {true, 0, 0, 2.0f / 3.0f},   {true, 100, 1, 0},             {true, 25, 0.25f, 0.5f},
    };
    for (const Gains& g : gains) {
        float a, b;
        if (g.cubic)
            VantorSaturationEffect::computeCubicWaveshaperGainFactors(a, b, g.amount);
        else
            VantorSaturationEffect::computeSaturationGainFactors(a, b, g.amount);
        EXPECT_NEAR(a, g.a, 1e-6) << g.cubic << " " << g.amount;
        EXPECT_NEAR(b, g.b, 1e-6) << g.cubic << " " << g.amount;
    }
}

TEST(Saturation, ParametersAndDefaults) {
    raro::Saturation s(nullptr, 4, 2);
    s.init(nullptr, nullptr);
    auto list = std::make_unique<vantor::KELTPluginSDK::HDMIDIEvents>();
    s.getDefaults(list.get());
    ASSERT_EQ(list->numEvents, 4u);
    EXPECT_EQ(list->events[1].value, 0.33333334f);
    // 6 x 0.33333334 is 2.0 in single precision: "2x + LPF".
    float ch0[64] = {}, ch1[64] = {};
    float* ch[2] = {ch0, ch1};
    s.setParameter(0, 0.5f);
    s.process(ch, 64, nullptr, nullptr, nullptr);
    EXPECT_EQ(s.effect(0).getAppliedRate(), 2);
    EXPECT_STREQ(VantorSaturationEffect::oversamplingRateOptionName(2), "2x + LPF");
    struct Case {
        int index;
        float value;
        int rate, quality;
    } cases[] = {{1, 1.0f, 5, 0}, {1, -3.0f, 0, 0}, {2, 0.95f, 0, 9}, {2, 1e30f, 0, 9},
                 {2, std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    for (const Case& c : cases) {
        s.setParameter(c.index, c.value);
        s.process(ch, 64, nullptr, nullptr, nullptr);
        EXPECT_EQ(s.effect(0).getAppliedRate(), c.rate) << c.index << " " << c.value;
        EXPECT_EQ(s.effect(0).getAppliedQuality(), c.quality) << c.index << " " << c.value;
    }
}

// Power outside the harmonics of 15 kHz (the aliases) relative to the whole.
double aliasFraction(int rate) {
    constexpr double fs = 44100, f0 = 15000;
    constexpr int n = 1 << 15;
    VantorSaturationEffect e;
    e.setMaxBS(512);
    e.setAmount(100);
    e.setOversamplingRate(rate);
    e.setOversamplingQuality(5);
    std::vector<float> x(static_cast<size_t>(n) + 8192);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f0 * i / fs));
    for (size_t at = 0; at < x.size(); at += 512) e.process(x.data() + at, x.data() + at, 512);
    std::vector<double> y(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);  // Hann
        y[static_cast<size_t>(i)] = w * x[static_cast<size_t>(i) + 8192];
    }
    const auto Y = sidmodel::spectrum(y);
    double total = 0, alias = 0;
    for (size_t b = 1; b < Y.size(); ++b) {
        const double p = std::norm(Y[b]);
        total += p;
        const double f = b * fs / n;
        bool harmonic = false;
        for (int h = 1; h * f0 < fs / 2; h += 2) harmonic = harmonic || std::fabs(f - h * f0) < 30;
        if (!harmonic) alias += p;
    }
    return alias / total;
}

TEST(Saturation, AliasesOfA15kHzSineFallAsTheRateRises) {
    double previous = 1.0;
    for (int rate : {0, 1, 3, 4, 5}) {
        const double a = aliasFraction(rate);
        std::printf("rate %s: alias power %.2f dB\n", VantorSaturationEffect::oversamplingRateOptionName(rate),
                    10 * std::log10(a));
        EXPECT_LT(a, previous) << VantorSaturationEffect::oversamplingRateOptionName(rate);
        previous = a;
    }
}

TEST(Saturation, BandSplitTapsFollowTheRateAnd16xKeepsTheLast) {
    VantorSaturationEffect e;
    float designed[21];
    float x[8] = {};
    VantorSaturationEffect::designBandSplitTaps(designed, M_PI / 8);  // from construction
    EXPECT_TRUE(std::equal(designed, designed + 21, e.getFirTaps()));
    e.setAmount(10);
    e.setOversamplingRate(3);  // "4x": pi / 40
    e.process(x, x, 8);
    VantorSaturationEffect::designBandSplitTaps(designed, M_PI / 40);
    EXPECT_TRUE(std::equal(designed, designed + 21, e.getFirTaps()));
    e.setOversamplingRate(5);  // "16x" keeps them
    e.process(x, x, 8);
    EXPECT_TRUE(std::equal(designed, designed + 21, e.getFirTaps()));
    float sum = 0;
    for (int k = 0; k < 21; ++k) sum += designed[k];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);  // unity gain at 0 Hz
    EXPECT_FLOAT_EQ(designed[0], designed[20]);  // symmetric
}

TEST(Saturation, BlocksLongerThanTheBuffersGoInSlices) {
    // Nothing set up but construction: buffers for 256 samples already exist.
    VantorSaturationEffect sliced, whole;
    whole.setMaxBS(5000);
    for (auto* e : {&sliced, &whole}) {
        e->setAmount(60);
        e->setOversamplingRate(5);
    }
    std::vector<float> a(5000), b(5000);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<float>(0.8 * std::sin(0.01 * i));
    sliced.process(a.data(), a.data(), 5000);
    whole.process(b.data(), b.data(), 5000);
    // The gain ramp is evaluated from each slice's start: equal to rounding.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

}  // namespace

namespace {

// The third-harmonic shaper through the plug-in's process: y = a * x^3 +
// b * x with a = amount / 100 and b = (1 - a) * 2/3, at every oversampling
// rate (amount 0 bypasses the effects). A sine of amplitude A gives a fundamental of a * 3/4 * A^3 + b * A
// and a third harmonic of a * 1/4 * A^3; the spectrum of a steady stretch
// (a whole number of periods, so each lands in one bin) shows both.
TEST(Saturation, ThirdHarmonicShaperThroughProcess) {
    constexpr int n = 8192, bin = 64, block = 512;
    constexpr double A = 0.8;
    for (int rate = 0; rate < 6; ++rate) {
        for (float amount : {0.0f, 0.25f, 0.5f, 1.0f}) {
            SCOPED_TRACE(std::string(VantorSaturationEffect::oversamplingRateOptionName(rate)) + ", amount " +
                         std::to_string(amount));
            raro::Saturation s(nullptr, 4, 2);
            s.init(nullptr, nullptr);
            s.setParameter(3, 1.0f);  // WS_THIRD_HARMONIC
            s.setParameter(0, amount);
            s.setParameter(1, (rate + 0.5f) / 6.0f);
            s.setParameter(2, 0.55f);  // quality 5
            std::vector<float> left(4 * n), right(4 * n);
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = static_cast<float>(A * std::sin(2 * M_PI * bin * static_cast<double>(i) / n));
            for (size_t at = 0; at < left.size(); at += block) {
                float* ch[2] = {left.data() + at, right.data() + at};
                s.process(ch, block, nullptr, nullptr, nullptr);
            }
            // Amount 0 leaves the plug-in's channels untouched: the input itself.
            const double a = amount, b = amount > 0 ? (1.0 - a) * 2.0 / 3.0 : 1.0;
            if (amount > 0) {
                ASSERT_EQ(s.effect(0).getAppliedRate(), rate);
                EXPECT_NEAR(s.effect(0).getGainA(), a, 1e-6);
                EXPECT_NEAR(s.effect(0).getGainB(), b, 1e-6);
            }
            std::vector<double> tail(left.end() - n, left.end());
            const auto Y = sidmodel::spectrum(tail);
            const double h1 = std::abs(Y[bin]) * 2 / n, h3 = std::abs(Y[3 * bin]) * 2 / n;
            EXPECT_NEAR(h1, a * 0.75 * A * A * A + b * A, 2e-3);
            EXPECT_NEAR(h3, a * 0.25 * A * A * A, 2e-3);
            EXPECT_LT(std::abs(Y[5 * bin]) * 2 / n, 1e-3);  // a cubic makes nothing above the third
            for (float y : tail) ASSERT_TRUE(std::isfinite(y));
        }
    }
}

// From saturation to the third harmonic: the gains restart from the type's
// gains at amount 0 (0 and 2/3) and reach the new targets within one block.
TEST(Saturation, SwitchToThirdHarmonicRampsFromItsRestingGains) {
    VantorSaturationEffect e;
    e.setOversamplingRate(0);
    e.setAmount(100);
    std::vector<float> x(256, 0.5f);
    e.process(x.data(), x.data(), 256);  // saturation at amount 100
    e.setWSType(1);
    std::vector<float> in(256, 0.5f), out(256);
    e.process(out.data(), in.data(), 256);
    EXPECT_NEAR(out[0], 2.0f / 3.0f * 0.5f, 1e-6);  // a = 0, b = 2/3 at the block's start
    EXPECT_EQ(e.getGainA(), 1.0f);
    EXPECT_EQ(e.getGainB(), 0.0f);
    e.process(out.data(), in.data(), 256);
    for (float y : out) ASSERT_NEAR(y, 0.125f, 1e-6);  // the cubic table alone: 0.5^3
}

}  // namespace
