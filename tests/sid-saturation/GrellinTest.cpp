// The SID filter: its coefficients, the cutoff ramp, the filter's small-signal
// impulse response against the analytic two-step SVF, the untouched block
// with all mixes 0, and controllers outside 0..1.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "Grellin.h"
#include "SidModel.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;
using vantor::Grellin;

struct Filter {
    Grellin g{nullptr};
    std::unique_ptr<sdk::HDMIDIEvents> in = std::make_unique<sdk::HDMIDIEvents>();
    std::vector<float> buf;
    int block;
    Filter(double rate, int blockSize) : buf(static_cast<size_t>(blockSize)), block(blockSize) {
        g.init(nullptr, nullptr);
        sdk::DSPInfo dsp{};
        dsp.sampleRate = rate;
        dsp.blockSize = blockSize;
        g.setDSPInfo(&dsp);
        in->numEvents = 0;
    }
    void cc(int number, float v) {
        sdk::HDMIDIEvent& e = in->events[in->numEvents++];
        std::memset(&e, 0, sizeof e);
        e.status = 0xB0;
        e.data1 = number;
        e.value = v;
    }
    // Runs x through in blocks; the pending controllers go with the first.
    std::vector<float> run(std::vector<float> x) {
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at));
            float* ch[1] = {x.data() + at};
            g.process(ch, n, in.get(), nullptr, nullptr);
            in->numEvents = 0;
        }
        return x;
    }
};

TEST(Grellin, CoefficientExamples) {
    struct Case {
        double rate, d, resonance;
        double fc, c, f, q;
    } cases[] = {
        {44100, 0.5, 0, 10645, 0.12069161, 2 * std::sin(0.37915874), -1},
        {44100, 1.0, 0, 21170, 0.24002268, 2 * std::sin(M_PI * 0.24002268), -1},
        {96000, 1.0, 0, 47120, 0.24541667, 2 * std::sin(M_PI * 0.24541667), -1},
        {192000, 1.0, 0, 95120, 0.24770833, 2 * std::sin(M_PI * 0.24770833), -1},
        {44100, 1.5, 0, 31695, 0.25, 2 * std::sin(M_PI / 4), -1},  // c above 0.25: f stays at 2 sin(pi/4)
        {44100, 0.5, 0.5, 10645, 0.12069161, 2 * std::sin(0.37915874), 2 * (1 - std::pow(0.5, 0.25))},
    };
    for (const Case& c : cases) {
        const auto k = Grellin::coefficients(c.rate, c.d, c.resonance);
        EXPECT_NEAR(k.fc, c.fc, 0.01) << c.rate << " " << c.d;
        if (c.c < 0.25) {
            EXPECT_NEAR(k.c, c.c, 1e-6);
        }
        EXPECT_NEAR(k.f, c.f, 1e-5);
        const double q = c.q >= 0 ? c.q : std::min(2.0, 2.0 / k.f - k.f / 2.0);
        EXPECT_NEAR(k.q, q, 1e-6);
    }
    EXPECT_NEAR(2 * (1 - std::pow(0.5, 0.25)), 0.3182, 1e-4);
}

TEST(Grellin, CutoffRampEndsExactlyOnTarget) {
    Filter f(48000, 1000);
    f.cc(74, 0.8f);
    f.cc(79, 1.0f);
    std::vector<float> silence(4000);
    f.run(silence);
    EXPECT_EQ(f.g.cutoff().remaining, 800);  // 4800 samples in all
    EXPECT_NE(f.g.cutoff().value, static_cast<double>(static_cast<float>(0.8 * 0.8 * 0.5)));
    f.run(std::vector<float>(1000));  // longer than the rest of the ramp
    EXPECT_EQ(f.g.cutoff().remaining, 0);
    EXPECT_EQ(f.g.cutoff().value, static_cast<double>(static_cast<float>(0.8f * 0.8f * 0.5)));
}

TEST(Grellin, SaturationAmountFromController74) {
    struct Case {
        float v, amount;
    } cases[] = {{0, 1}, {1, 0.1f}, {0.5f, 0.875f}, {0.99f, 0.1f}, {-4, 1}, {7, 0.1f}};
    for (const Case& c : cases) {
        Filter f(44100, 64);
        f.cc(74, c.v);
        f.run(std::vector<float>(64));
        EXPECT_FLOAT_EQ(f.g.getAmount(), c.amount) << c.v;
    }
}

TEST(Grellin, AllMixesZeroLeaveTheBlockUntouched) {
    Filter f(44100, 128);
    f.cc(74, 0.3f);
    f.cc(71, 1.0f);
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.7 * i) * 0.9);
    EXPECT_EQ(f.run(x), x);
}

// Before any controller 74 (saturation off) the output is -0.15 times the
// filter of 5 x the input; with 74 the saturation is switched off again by
// hand here so the filter alone is judged at other cutoffs.
TEST(Grellin, SmallSignalResponseMatchesTheLinearSVF) {
    struct Case {
        double rate;
        float cutoffCC;  // < 0: no controller 74 (cutoff 0.7)
        float resonanceCC;
        float low, band, high;
    } cases[] = {
        {44100, -1, 0, 1, 0, 0},     {44100, -1, 0, 0, 1, 0},    {44100, -1, 0, 0, 0, 1},
        {44100, -1, 1, 1, 0.4f, 0.2f}, {22050, -1, 0.6f, 0, 1, 0}, {96000, -1, 1, 1, 0, 0},
        {44100, 0.3f, 1, 1, 0, 0},   {44100, 0.3f, 0, 0, 1, 0},  {44100, 0.6f, 0.6f, 0, 0, 1},
        {48000, 1.0f, 1, 0.5f, 0.5f, 0.5f},
    };
    constexpr int n = 1 << 15;
    constexpr float amplitude = 1e-4f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, 74=" << c.cutoffCC << ", 71=" << c.resonanceCC);
        Filter f(c.rate, 512);
        f.cc(71, c.resonanceCC);
        f.cc(79, c.low);
        f.cc(80, c.band);
        f.cc(81, c.high);
        double d = 0.7;
        if (c.cutoffCC >= 0) {
            f.cc(74, c.cutoffCC);
            d = static_cast<float>(c.cutoffCC * c.cutoffCC * 0.5);
            f.run(std::vector<float>(static_cast<size_t>(c.rate * 0.2)));  // the ramp ends; the state stays 0
            f.g.setAmount(0.0f);
        }
        std::vector<float> x(n, 0.0f);
        x[0] = amplitude;
        const auto y = f.run(x);
        std::vector<double> h(y.begin(), y.end());
        for (double& s : h) s /= amplitude;
        const auto H = sidmodel::spectrum(h);
        const auto k = Grellin::coefficients(c.rate, d, c.resonanceCC * 0.5);
        const sidmodel::Mix mix{c.low * 0.5, c.band * 0.5, c.high * 0.5};
        double peak = 0;
        std::vector<sidmodel::cd> model(H.size());
        for (size_t b = 0; b < H.size(); ++b) {
            model[b] = 0.15 * 5.0 * sidmodel::svf(2 * M_PI * b / n, k.f, k.q, mix);
            peak = std::max(peak, std::abs(model[b]));
        }
        double worst = 0;
        for (size_t b = 0; b < H.size(); ++b) worst = std::max(worst, std::abs(H[b] - model[b]) / peak);
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(Grellin, ControllersOutsideTheirRangeKeepTheOutputFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, -1.0f, -1e30f, 2.0f, 1e30f, std::numeric_limits<float>::infinity()};
    for (float v : values) {
        Filter f(44100, 256);
        f.cc(79, 1.0f);
        f.cc(80, 1.0f);
        f.cc(71, v);
        f.cc(74, v);
        f.cc(81, v);
        std::vector<float> x(44100);
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.1 * std::sin(0.05 * i));
        const auto y = f.run(x);
        for (float s : y) ASSERT_TRUE(std::isfinite(s)) << v;
        EXPECT_NE(y.back(), 0.0f) << v;
    }
}

// Before controller 74 the cutoff (0.7) puts the filter at its stability
// limit, where a full-scale input makes the band state diverge: the block is
// silenced and the filter starts again from rest.
TEST(Grellin, DivergingFilterRecoversInsteadOfSendingNaN) {
    Filter f(44100, 256);
    f.cc(79, 1.0f);
    f.cc(80, 1.0f);
    std::vector<float> x(44100 * 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i < 44100 ? 1.0 : 0.01) * std::sin(0.05 * i));
    const auto y = f.run(x);
    bool silenced = false;
    for (size_t i = 0; i < 44100; i += 256) silenced = silenced || (y[i] == 0.0f && y[i + 100] == 0.0f);
    EXPECT_TRUE(silenced);
    for (float s : y) ASSERT_TRUE(std::isfinite(s));
    EXPECT_NE(y.back(), 0.0f);
}

TEST(Grellin, SlotExtModActionRampsItsValue) {
    vantor::SlotExtModAction a;
    a.init(0.25f);
    a.setValue(0.75f, 0.5f, 100.0);
    EXPECT_EQ(a.remaining, 50);
    EXPECT_DOUBLE_EQ(a.step, 0.01);
    a.clear();
    EXPECT_EQ(a.value, 0.0);
    EXPECT_EQ(a.remaining, 0);
}

}  // namespace

// After loud input and then silence the filter's state decays toward zero;
// it must get there rather than linger in the denormal range (where every
// operation costs many times a normal one, for as long as the silence
// lasts): the state ends at 0 or a tiny normal value, no output sample is
// denormal, and the caller's floating point mode is as it was.
TEST(Grellin, SilentTailAfterLoudInputComesToRest) {
    struct Case {
        const char* what;
        float cutoff, resonance, low, band, high;
    } cases[] = {
        {"low pass, defaults", 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"band pass, resonant", 0.6f, 1.0f, 0.0f, 1.0f, 0.0f},
        {"high pass, low cutoff", 0.1f, 0.5f, 0.0f, 0.0f, 1.0f},
        {"all three, low cutoff, resonant", 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f(44100, 256);
        f.cc(74, c.cutoff);
        f.cc(71, c.resonance);
        f.cc(79, c.low);
        f.cc(80, c.band);
        f.cc(81, c.high);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> loud(4410);
        for (float& x : loud) x = u(rng);
        constexpr unsigned int kControlBits = ~0x3Fu;  // all but the status flags
        const unsigned int mode = _mm_getcsr() & kControlBits;
        f.run(loud);
        // Ten seconds of silence: far longer than the state needs to decay.
        const auto tail = f.run(std::vector<float>(441000, 0.0f));
        EXPECT_EQ(_mm_getcsr() & kControlBits, mode);
        size_t denormal = 0;
        for (float y : tail) denormal += std::fpclassify(y) == FP_SUBNORMAL;
        EXPECT_EQ(denormal, 0u);
        for (float state : {f.g.getLow(), f.g.getBand(), f.g.getHigh()}) {
            EXPECT_NE(std::fpclassify(state), FP_SUBNORMAL) << state;
            EXPECT_LT(std::fabs(state), 1e-30f);
        }
        EXPECT_TRUE(std::isfinite(tail.back()));
    }
}
