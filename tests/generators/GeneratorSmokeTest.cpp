// Every generator of the pulse bundle, driven through the plug-in host the
// way the engine drives it, at the common output rates and at block sizes
// from a single frame to a full engine block, for two seconds each. The host
// checks every call: nothing written outside the session block, scratch and
// output, engine bytes untouched, finite output, no heap allocation in
// render. Every voice is set up to keep sounding, so it must answer 1 to
// every block and must not be silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "testhosts/PluginHost.h"

namespace {

std::string pulse() { return std::string(KELT_LIB_DIR) + "/pulse.so"; }

const char* const kAllIds[] = {
    "com.Vantor.PWM",
    "com.Vantor.Pulse",
    "com.Vantor.Pulse.LFSR",
    "com.Vantor.Pulse.Selector.Single",
    "com.Vantor.Pulse.Selector.Dual",
    "com.Vantor.DAC.4Bit.Linear",
    "com.Vantor.DAC.4Bit.Linear.Noise",
    "com.Vantor.DAC.4Bit.Linear.Resynch",
    "com.Vantor.DAC.4Bit.Linear.PWM",
    "com.Vantor.DAC.4Bit.Logarithmic",
    "com.Vantor.DAC.4Bit.Logarithmic.Resynch",
    "com.Vantor.DAC.5Bit.Linear",
    "com.Vantor.DAC.5Bit.Linear.Noise",
    "com.Vantor.DAC.5Bit.Linear.Resynch",
    "com.Vantor.DAC.5Bit.Linear.Additive",
    "com.Vantor.DAC.5Bit.Logarithmic",
    "com.Vantor.DAC.5Bit.Logarithmic.Resynch",
    "com.Vantor.DAC.6Bit.Linear.DPCM",
    "com.Vantor.DAC.6Bit.Linear.Offset",
    "com.Vantor.DAC.8Bit.Linear",
    "com.Vantor.DAC.8Bit.Linear.LFSR",
    "com.Vantor.DAC.8Bit.Linear.Experiments",
    "com.Vantor.DAC.16Bit.BRR",
};

// Four BRR blocks (shift 10, each filter once) of a rough saw; played in
// loop mode 3 from block 0 so the sample never runs out.
std::string brrSample() {
    std::string s;
    for (int b = 0; b < 4; ++b) {
        s.push_back(static_cast<char>(0xA0 | (b << 2)));
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(((2 * i) << 4 | (2 * i + 1)) ^ 0x88));
    }
    return s;
}

class GeneratorSmoke : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(GeneratorSmoke, RendersCleanlyAtEveryRateAndBlockSize) {
    if (access(pulse().c_str(), R_OK) != 0) GTEST_SKIP() << pulse() << " is not built";
    const std::string id = GetParam();
    std::string error;
    auto bundle = platform::PluginBundle::open(pulse(), error);
    ASSERT_TRUE(bundle) << error;
    testenv::ScopedHome home;

    auto instance = platform::GeneratorInstance::create(*bundle, id, error);
    ASSERT_TRUE(instance) << error;
    platform::VoiceSettings base;
    base.sessionText = "0123456789ABCDEF";
    base.loopMode = 2;
    for (float& m : base.modInputs) m = 0.5f;
    base.constParams[0] = 0.001f;  // a little leak, as instruments use
    if (id == "com.Vantor.DAC.16Bit.BRR") {
        const std::string path = home / "saw.brr";
        testenv::writeFile(path, brrSample());
        instance->init(path.c_str());
        base.loopMode = 3;
        base.loopStart = 0;
    } else {
        instance->init("");
    }
    // The 5-bit linear DAC has no character codes: give it raw levels.
    if (id == "com.Vantor.DAC.5Bit.Linear" || id == "com.Vantor.DAC.5Bit.Linear.Resynch")
        base.sessionText = "\x01\x1F\x07\x10";

    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int block : {1, 64, 512}) {
            SCOPED_TRACE(id + " at " + std::to_string(static_cast<int>(rate)) + " Hz, blocks of " +
                         std::to_string(block));
            platform::VoiceSettings s = base;
            s.sampleRate = rate;
            s.maxFrames = block;
            s.pitchRatio = platform::pitchRatioForNote(57);
            platform::GeneratorVoice voice;
            ASSERT_TRUE(voice.prepare(*instance, s, error)) << error;
            voice.start();
            const long total = static_cast<long>(2 * rate);
            double peak = 0.0;
            int answer = 1;
            long done = 0;
            while (done < total && answer == 1) {
                const int n = static_cast<int>(std::min<long>(block, total - done));
                answer = voice.render(n);
                for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<double>(voice.output()[i])));
                done += n;
            }
            voice.end();
            EXPECT_EQ(answer, 1) << "ended after " << done << " frames";
            EXPECT_GT(peak, 0.01) << "silent";
            EXPECT_LT(peak, 4.0);
            std::string faults;
            for (const auto& line : voice.violations().describe(id)) faults += line + "\n";
            EXPECT_EQ(faults, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryId, GeneratorSmoke, ::testing::ValuesIn(kAllIds),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = std::string(info.param).substr(11);
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });
