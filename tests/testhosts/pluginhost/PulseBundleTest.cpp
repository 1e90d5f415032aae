// End to end against the chip-sound generator bundle (pulse.so): its
// exports, its list, a DAC voice judged by sox and numpy, block-size
// independence and a clean run of every generator under the host's checks.
// Skipped while the bundle is not built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "testhosts/PluginHost.h"

namespace {

std::string tool() { return std::string(KELT_BIN_DIR) + "/kelt-host"; }
std::string pulse() { return std::string(KELT_LIB_DIR) + "/pulse.so"; }
bool havePulse() { return access(pulse().c_str(), R_OK) == 0; }

// A macro, not a function: GTEST_SKIP returns from the function it stands in, so in a helper it
// would leave the helper and the test would run on without the bundle.
#define REQUIRE_PULSE() \
    if (!havePulse()) GTEST_SKIP() << pulse() << " is not built"

// A value of sox's "stat" report, such as "Maximum amplitude:     0.92".
double statValue(const std::string& out, const std::string& key) {
    std::size_t at = out.find(key + ":");
    // NaN fails the range and tolerance checks the callers make, so a missing key shows up as a
    // failure. A 0 could pass for a good mean value.
    if (at == std::string::npos) return NAN;
    return std::atof(out.c_str() + at + key.size() + 1);
}

// Renders one voice from a fresh instance and collects its samples. Faults are appended to the
// string, while a failed create or prepare replaces its text and gives back no samples, so callers
// need to look at both results. The settings are passed by value, so the block size set here does
// not reach the caller.
std::vector<float> renderVoice(const platform::PluginBundle& b, const std::string& id, platform::VoiceSettings vs,
                               int block, long frames, std::string& faults) {
    std::string error;
    auto inst = platform::GeneratorInstance::create(b, id, error);
    if (!inst) {
        faults = error;
        return {};
    }
    inst->init("");
    vs.maxFrames = block;
    platform::GeneratorVoice v;
    if (!v.prepare(*inst, vs, error)) {
        faults = error;
        return {};
    }
    std::vector<float> out;
    v.start();
    while (static_cast<long>(out.size()) < frames) {
        // The last block is cut to what is left: 4410 frames in blocks of 512 are eight full
        // blocks and one of 314.
        int n = static_cast<int>(std::min<long>(block, frames - static_cast<long>(out.size())));
        int r = v.render(n);
        out.insert(out.end(), v.output(), v.output() + n);
        // The block is stored before this test because a voice that answers 0 has still filled it.
        // The result can then be shorter than asked, which the caller has to check.
        if (r == 0) break;
    }
    v.end();
    for (const auto& l : v.violations().describe(id)) faults += l + "\n";
    return out;
}

}  // namespace

TEST(PulseBundle, ExportsOnlyTheFourEntryPoints) {
    REQUIRE_PULSE();
    auto r = testenv::run("nm -D --defined-only " + pulse());
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string addr, type, name;
        // A line of nm output holds address, type letter and name; the name is what counts here.
        l >> addr >> type >> name;
        if (!name.empty()) names.push_back(name);
    }
    // Sorted so that the comparison does not depend on the order nm prints; the expected names are
    // in alphabetical order for the same reason.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deleteInstance", "fillKeltPluginInfo", "getNumKeltPlugins", "newInstance"}))
        << r.output;
}

TEST(PulseBundle, ListPrintsTheRegisteredIds) {
    REQUIRE_PULSE();
    auto r = testenv::run(tool() + " list " + pulse());
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 23u) << r.output;
    // The fields are separated by tabs: index, id, name and menu path. Samples from the start, the
    // middle and the very end (22 of 23 lines) catch a shifted or reordered list.
    EXPECT_EQ(lines[0], "0\tcom.Vantor.PWM\tPWM\tVantor > PWM");
    EXPECT_EQ(lines[5], "5\tcom.Vantor.DAC.4Bit.Linear\tDAC.4Bit.Linear\tVantor > DAC.4Bit.Linear");
    EXPECT_EQ(lines[19], "19\tcom.Vantor.DAC.8Bit.Linear\tDAC.8Bit.Linear\tVantor > DAC.8Bit.Linear");
    EXPECT_EQ(lines[22], "22\tcom.Vantor.DAC.16Bit.BRR\tDAC.16Bit.BRR\tVantor > DAC.16Bit.BRR");
}

// A 4-bit DAC square "F0" at A4: levels +-0.84375, 440 Hz.
TEST(PulseBundle, Dac4BitSquareAtA4) {
    REQUIRE_PULSE();
    testenv::ScopedHome home;
    std::string wav = home / "a4.wav", wav16 = home / "a4-16.wav";
    const std::string args = " render " + pulse() + " com.Vantor.DAC.4Bit.Linear --text F0 --note 69 --seconds 1";
    auto r = testenv::run(tool() + args + " --out " + wav);
    ASSERT_EQ(r.status, 0) << r.output;
    // Rendered a second time as 16-bit because the Python script below reads the samples as '<i2'.
    ASSERT_EQ(testenv::run(tool() + args + " --format 16 --out " + wav16).status, 0);

    auto info = testenv::run("sox --i " + wav);
    EXPECT_NE(info.output.find("= 44100 samples"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos) << info.output;

    auto stat = testenv::run("sox " + wav + " -n stat");
    double peak = statValue(stat.output, "Maximum amplitude");
    double trough = statValue(stat.output, "Minimum amplitude");
    double mean = statValue(stat.output, "Mean    amplitude");
    double rms = statValue(stat.output, "RMS     amplitude");
    // Band-limited steps ring a little past the level (about 9 %).
    EXPECT_GT(peak, 0.84);
    EXPECT_LT(peak, 1.0);
    EXPECT_LT(trough, -0.84);
    EXPECT_GT(trough, -1.0);
    EXPECT_LT(std::fabs(mean), 0.01) << stat.output;
    // The RMS of a square wave equals its level, so 0.84375 confirms the shape as well as the
    // loudness: a sine with that peak would give about 0.597.
    EXPECT_NEAR(rms, 0.84375, 0.03) << stat.output;

    std::string script = home / "fund.py";
    testenv::writeFile(script,
                       "import sys, wave, numpy as np\n"
                       "w = wave.open(sys.argv[1])\n"
                       "x = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)\n"
                       "s = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
                       "f = np.fft.rfftfreq(len(x), 1.0 / w.getframerate())\n"
                       "print('%.1f' % f[np.argmax(s)])\n");
    auto fund = testenv::run(testenv::python() + " " + script + " " + wav16);
    ASSERT_EQ(fund.status, 0) << fund.output;
    // One second of sound gives spectrum bins 1 Hz apart, so the tolerance is one bin. The
    // fundamental is the strongest part of a square wave, its third harmonic being a third as
    // strong, so the largest bin is the pitch.
    EXPECT_NEAR(std::atof(fund.output.c_str()), 440.0, 1.0) << fund.output;
}

TEST(PulseBundle, BlockSizeDoesNotChangeTheSamples) {
    REQUIRE_PULSE();
    std::string error;
    auto b = platform::PluginBundle::open(pulse(), error);
    ASSERT_TRUE(b) << error;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        platform::VoiceSettings vs;
        vs.sampleRate = rate;
        vs.sessionText = "F0";
        vs.pitchRatio = platform::pitchRatioForNote(69);
        // A tenth of a second: 4410, 4800 or 9600 frames.
        const long frames = static_cast<long>(rate / 10);
        std::string faults;
        auto ref = renderVoice(*b, "com.Vantor.DAC.4Bit.Linear", vs, 512, frames, faults);
        ASSERT_EQ(static_cast<long>(ref.size()), frames) << faults;
        EXPECT_EQ(faults, "");
        for (int block : {1, 64}) {
            auto got = renderVoice(*b, "com.Vantor.DAC.4Bit.Linear", vs, block, frames, faults);
            ASSERT_EQ(got.size(), ref.size()) << faults;
            double worst = 0;
            long at = -1;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                double d = std::fabs(static_cast<double>(got[i]) - ref[i]);
                // The position stays at -1 while the samples are identical; otherwise it names
                // where the largest difference first occurs, which helps to tell a fault at a
                // block edge from a drift.
                if (d > worst) {
                    worst = d;
                    at = static_cast<long>(i);
                }
            }
            // Exact equality is meant. Phase and filter state have to carry over from block to
            // block unchanged, even with blocks of a single frame, and a tolerance would hide
            // small errors at the joins.
            EXPECT_EQ(worst, 0.0) << " rate " << rate << " block " << block << " sample " << at;
        }
    }
}

// Every generator, driven as the engine drives it, commits none of the
// faults the host watches for.
TEST(PulseBundle, EveryGeneratorRendersCleanly) {
    REQUIRE_PULSE();
    std::string error;
    auto b = platform::PluginBundle::open(pulse(), error);
    ASSERT_TRUE(b) << error;
    auto all = b->list();
    ASSERT_EQ(all.size(), 23u);
    // Text, modulation and loop mode vary together: no text with zero inputs, a long text with
    // middling inputs, and a short one with larger, unequal inputs and loop mode 0.
    struct Setup {
        const char* text;
        float mod[4];
        std::uint8_t loop;
    } setups[] = {
        {"", {0, 0, 0, 0}, 2},
        {"0123456789ABCDEF", {0.5f, 0.5f, 0.5f, 0.5f}, 2},
        {"F0F0", {1.0f, 2.0f, 0.25f, 3.0f}, 0},
    };
    for (const auto& p : all) {
        for (const auto& s : setups) {
            platform::VoiceSettings vs;
            vs.sessionText = s.text;
            vs.loopMode = s.loop;
            std::copy(std::begin(s.mod), std::end(s.mod), vs.modInputs);
            vs.pitchRatio = platform::pitchRatioForNote(57);
            std::string faults;
            // 8820 frames in blocks of 256 end with a partial block of 116, so a short last block
            // is part of the run.
            auto out = renderVoice(*b, p.id, vs, 256, 8820, faults);
            // A generator may end early, so the length is left open and some output is enough. A
            // failed create or prepare also leaves its message in faults, which the next check
            // reports.
            EXPECT_FALSE(out.empty()) << p.id;
            EXPECT_EQ(faults, "") << p.id << " text \"" << s.text << "\"";
        }
    }
}
