// Session fields no engine should send, on every generator of these
// families: silence or sound, but never a hang, a crash or a non-finite
// sample. (The plug-in host refuses such sample rates itself, so they are
// driven here on the classes.)
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "GeneratorFactories.h"
#include "VoiceHarness.h"
#include "WorkBound.h"

using voicetest::Voice;

namespace {

struct Family {
    const char* name;
    std::function<raro::VantorPulseBase*()> make;
};

std::vector<Family> families() {
    using raro::DAC_LINEAR;
    using raro::DAC_LOGARITHMIC;
    return {
        {"PWM", [] { return raro::createPWMSquare(); }},
        {"LFSR", [] { return raro::createLFSR(); }},
        {"Noise", [] { return raro::createPulseNoise(DAC_LINEAR, 4); }},
        {"DAC LFSR", [] { return raro::createDACLFSR(DAC_LINEAR, 8); }},
        {"Selector single", [] { return raro::createPulseSelector(DAC_LINEAR, 1, 1); }},
        {"Selector dual", [] { return raro::createPulseSelector(DAC_LINEAR, 1, 2); }},
        {"Resynch", [] { return raro::createResynchPulse(DAC_LOGARITHMIC, 5); }},
        {"DAC offset", [] { return raro::createDACOffset(DAC_LINEAR, 6); }},
        {"DAC PWM", [] { return raro::createDACPWM(DAC_LINEAR, 4); }},
        {"Additive", [] { return raro::createAdditivePulse(DAC_LINEAR, 5); }},
        {"Experiments", [] { return raro::createDACExperiments(DAC_LINEAR, 8); }},
        {"BRR", [] { return raro::createDACBRR(DAC_LINEAR, 16); }},
    };
}

}  // namespace

TEST(SessionFields, UnusableRatesRenderFiniteSilenceOrSound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double rates[] = {0.0, -44100.0, nan, inf, -inf, 1e-300, 1e300};
    for (const Family& family : families()) {
        for (double rate : rates) {
            SCOPED_TRACE(std::string(family.name) + " at " + std::to_string(rate));
            std::unique_ptr<raro::VantorPulseBase> gen(family.make());
            ASSERT_TRUE(gen);
            gen->init(nullptr, nullptr);
            Voice v;
            v.rs()->sampleRate = rate;
            v.mod[0] = 0.5f;
            v.mod[1] = 0.5f;
            v.start(*gen, "0123456789");
            for (int block = 0; block < 4; ++block) {
                const auto out = v.render(*gen, 300);
                for (float x : out) ASSERT_TRUE(std::isfinite(x));
            }
        }
    }
}

TEST(SessionFields, EmptyBlocksChangeNothing) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        std::unique_ptr<raro::VantorPulseBase> gen(family.make());
        gen->init(nullptr, nullptr);
        Voice a;
        Voice b;
        a.start(*gen, "0123456789");
        b.start(*gen, "0123456789");
        // Noise draws from the shared random source, so compare only the
        // time base, which a zero-frame block must leave as it was.
        a.render(*gen, 0);
        a.render(*gen, 0);
        EXPECT_EQ(a.view<raro::PulseSessionBase>()->phase, b.view<raro::PulseSessionBase>()->phase);
    }
}

TEST(SessionFields, WorkPerSampleIsBounded) {
    // The heaviest inputs these families take: a 32-bit tap text, resynch
    // with input 0, very high pitches and long patterns. Each voice steps at
    // most kMaxCodesPerSecond codes per second, so a block of 512 samples
    // ends with the code count known in advance.
    const std::string longPattern(512, '5');
    struct Row {
        const char* what;
        std::function<raro::VantorPulseBase*()> make;
        const char* text;
        double pitchRatio;
        float input0;
    };
    const Row rows[] = {
        {"32-bit LFSR", [] { return raro::createLFSR(); }, "10000000000000000000000000000111", 1.0, 0.0f},
        {"resynch, input 0", [] { return raro::createResynchPulse(raro::DAC_LINEAR, 4); }, longPattern.c_str(), 8.0,
         0.0f},
        {"experiments, long text", [] { return raro::createDACExperiments(raro::DAC_LINEAR, 8); }, longPattern.c_str(),
         64.0, 3.0f},
        {"noise, pitch far above the rate", [] { return raro::createPulseNoise(raro::DAC_LINEAR, 5); }, nullptr,
         1e9, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<raro::VantorPulseBase> gen(row.make());
        gen->init(nullptr, nullptr);
        Voice v;
        v.rs()->pitchRatio = row.pitchRatio;
        v.mod[0] = row.input0;
        v.start(*gen, row.text);
        v.render(*gen, 512);
        // The next change is due within one paced step of the block's end.
        const double phase = v.view<raro::PulseSessionBase>()->phase;
        EXPECT_GE(phase, 0.0);
        EXPECT_LT(phase, raro::minCodeStep(v.rs()->sampleRate) + 1e-9);
    }
}
