// PWM square generator: the width input and the chip clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PWMSquare.h"
#include "VoiceHarness.h"

using voicetest::Voice;

namespace {

// Rising crossings of the half-way level: one per period of the wave.
int risingEdges(const std::vector<float>& out, float threshold = 0.42f) {
    int n = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < threshold && out[i] >= threshold) ++n;
    return n;
}

double mean(const std::vector<float>& out, size_t from) {
    double sum = 0;
    for (size_t i = from; i < out.size(); ++i) sum += out[i];
    return sum / static_cast<double>(out.size() - from);
}

}  // namespace

TEST(PWMSquare, HalfWidthIsASquareLowFirst) {
    raro::VantorPWMSquare gen;
    ASSERT_TRUE(gen.init("ignored", nullptr));
    Voice v;
    v.rs()->pitchRatio = voicetest::ratioFor(441.0);  // a period of 100 samples
    v.mod[0] = 0.5f;
    v.start(gen);
    const auto out = v.renderAll(gen, 44100);
    // The band-limited steps lag about 8 samples behind the change.
    EXPECT_NEAR(out[30], 0.0f, 1e-3);
    EXPECT_NEAR(out[80], 0.84375f, 1e-3);
    EXPECT_NEAR(out[130], 0.0f, 1e-3);
    EXPECT_NEAR(out[180], 0.84375f, 1e-3);
    EXPECT_EQ(risingEdges(out), 441);
    EXPECT_NEAR(mean(out, 0), 0.84375 / 2, 2e-3);
}

TEST(PWMSquare, WidthInputIsLimited) {
    struct Row {
        float d;
        double mean;       // mean level over a second
        bool silent;       // every sample exactly 0
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {0.25f, 0.84375 * 0.25, false},
        {0.0f, 0.0, true},          // rise and fall coincide and cancel
        {-3.0f, 0.0, true},         // as 0
        {nan, 0.0, true},           // as 0
        {1.0f, 0.84375, false},     // high from the first rise on
        {7.0f, 0.84375, false},     // as 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.d);
        raro::VantorPWMSquare gen;
        Voice v;
        v.rs()->pitchRatio = voicetest::ratioFor(441.0);
        v.mod[0] = row.d;
        v.start(gen);
        const auto out = v.renderAll(gen, 44100, 256);
        if (row.silent) {
            for (float x : out) ASSERT_EQ(x, 0.0f);
        } else {
            EXPECT_NEAR(mean(out, 16), row.mean, 2e-3);
        }
    }
}

TEST(PWMSquare, FullWidthHoldsTheHighLevel) {
    raro::VantorPWMSquare gen;
    Voice v;
    v.mod[0] = 1.0f;
    v.start(gen);
    const auto out = v.renderAll(gen, 8192, 100);
    for (size_t i = 16; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.84375f, 1e-6) << i;
}

TEST(PWMSquare, WidthChangesAtTheNextBlock) {
    raro::VantorPWMSquare gen;
    Voice v;
    v.rs()->pitchRatio = voicetest::ratioFor(441.0);
    v.mod[0] = 0.5f;
    v.start(gen);
    v.renderAll(gen, 4410);
    v.mod[0] = 0.1f;
    const auto out = v.renderAll(gen, 44100);
    EXPECT_NEAR(mean(out, 200), 0.84375 * 0.1, 3e-3);
}

TEST(PWMSquare, ChipClockQuantisesThePeriod) {
    // Chip clock 1 MHz, divider factor 1, dividers 1 .. 65535. The session
    // text's length sets how many divider periods make one wave period.
    struct Row {
        const char* text;
        double chipBase;
        int32_t divider;
    };
    const Row rows[] = {{nullptr, 500000.0, 1136}, {"ABCD", 250000.0, 568}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(none)");
        raro::VantorPWMSquare gen;
        Voice v;
        v.rs()->constParams[1] = 1000000.0f;
        v.rs()->constParams[2] = 1.0f;
        v.rs()->constParams[3] = 1.0f;
        v.rs()->constParams[4] = 65535.0f;
        v.rs()->pitchRatio = voicetest::ratioFor(440.0);
        v.mod[0] = 0.5f;
        v.start(gen, row.text);
        auto* s = v.view<raro::PWMSquareSession>();
        EXPECT_DOUBLE_EQ(s->chipBase, row.chipBase);
        const auto out = v.renderAll(gen, 441000);
        EXPECT_EQ(s->ticksPerCode, row.divider);
        // 500000 / 1136 = 440.14 Hz: 4401 periods in ten seconds.
        EXPECT_EQ(risingEdges(out), 4401);
    }
}

TEST(PWMSquare, UnusableFrequencyIsSilent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ratios[] = {0.0, -1.0, nan, inf};
    for (double ratio : ratios) {
        raro::VantorPWMSquare gen;
        Voice v;
        v.rs()->pitchRatio = ratio;
        v.mod[0] = 0.5f;
        v.start(gen);
        const auto out = v.renderAll(gen, 2048);
        for (float x : out) ASSERT_EQ(x, 0.0f) << ratio;
    }
}

TEST(PWMSquare, VeryHighPitchIsBoundedAndFinite) {
    // A pitch far above the sample rate: the changes are paced (at most
    // kMaxCodesPerSecond per second) and the output stays finite.
    raro::VantorPWMSquare gen;
    Voice v;
    v.rs()->pitchRatio = 1e12;
    v.mod[0] = 0.3f;
    v.start(gen);
    const auto out = v.renderAll(gen, 4096);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_LT(v.view<raro::PWMSquareSession>()->phase, 1.0);
}
