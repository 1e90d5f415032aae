// Randomised sessions against the generator bundle, driven through the
// plug-in host, which checks every call: nothing written outside the session
// block, scratch and output, engine bytes untouched, finite output, no heap
// allocation in render. Session fields, texts, pattern files and modulation
// come from sfz data in real use, so none of them may hang, crash or make a
// generator read out of bounds (ASan and UBSan builds catch the latter).
// Bounded by iteration count; every run uses the same seeds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "testhosts/PluginHost.h"

namespace {

// Runs randomly configured voices of the pulse bundle and expects the host to report no violation.
// Each iteration seeds its own Fuzzer, creates one generator, initialises it with no file, a
// missing file or random bytes, and fills the voice settings with a mix of ordinary and extreme
// values. The voice then goes through prepare, start, a few render calls with changing inputs, and
// end, after which the collected faults are read. All random choices come from one engine in a
// fixed order, so an added or moved draw changes every later value of that iteration.
std::string pulse() { return std::string(KELT_LIB_DIR) + "/pulse.so"; }

// The position in this list decides which id a seed picks, so reordering or extending it changes
// what a known iteration number tests.
const char* const kIds[] = {
    "com.Vantor.PWM",
    "com.Vantor.Pulse.LFSR",
    "com.Vantor.Pulse.Selector.Single",
    "com.Vantor.Pulse.Selector.Dual",
    "com.Vantor.DAC.4Bit.Linear.Noise",
    "com.Vantor.DAC.4Bit.Linear.Resynch",
    "com.Vantor.DAC.4Bit.Linear.PWM",
    "com.Vantor.DAC.4Bit.Logarithmic.Resynch",
    "com.Vantor.DAC.5Bit.Linear.Noise",
    "com.Vantor.DAC.5Bit.Linear.Resynch",
    "com.Vantor.DAC.5Bit.Linear.Additive",
    "com.Vantor.DAC.5Bit.Logarithmic.Resynch",
    "com.Vantor.DAC.6Bit.Linear.Offset",
    "com.Vantor.DAC.8Bit.Linear.LFSR",
    "com.Vantor.DAC.8Bit.Linear.Experiments",
    "com.Vantor.DAC.16Bit.BRR",
};

class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : rng_(seed) {}

    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The vector must not be empty, as size() - 1 would wrap around. The result refers into v,
        // so with a temporary vector it has to be copied within the same expression.
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_)];
    }
    // Both ends are included.
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    double logUniform(double lo, double hi) {
        // Draws the exponent evenly, so every decade is equally likely: between 1e-3 and 1e3, half
        // of the results lie below 1. Both limits must be above zero for the logarithm.
        return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng_));
    }
    uint32_t anyU32() { return static_cast<uint32_t>(rng_()); }

    // Ordinary values most of the time, hostile ones otherwise.
    double value(double lo, double hi, const std::vector<double>& hostile) {
        if (chance(0.6)) return std::uniform_real_distribution<double>(lo, hi)(rng_);
        return pick(hostile);
    }

    std::string bytes(int n, bool allowNul) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            // Without NUL the draw starts at 1, so the text keeps its full length when read as a C
            // string. Pattern files allow 0 as well.
            char c = static_cast<char>(between(allowNul ? 0 : 1, 255));
            s.push_back(c);
        }
        return s;
    }

    std::string text() {
        switch (between(0, 6)) {
            case 0: return "";
            case 1: return bytes(between(1, 40), false);
            case 2: return bytes(between(400, 700), false);  // around the 512-byte limit
            case 3: {
                std::string s;
                const int n = between(1, 64);  // tap texts, past the 32 bits of the register
                for (int i = 0; i < n; ++i) s.push_back(chance(0.5) ? '1' : '0');
                return s;
            }
            case 4: return "*";
            // The returned string is a copy made before the temporary vector goes away.
            case 5: return pick(std::vector<std::string>{"F0", "0123456789ABCDEF", "0011", "9", "0000"});
            // One byte value repeated, up to 512 times.
            default: return std::string(static_cast<size_t>(between(1, 512)), static_cast<char>(between(1, 255)));
        }
    }

private:
    std::mt19937 rng_;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(GeneratorFuzz, HostileSessionsNeverHangCrashOrWriteOutOfBounds) {
    // An absent bundle skips the test instead of failing it.
    if (access(pulse().c_str(), R_OK) != 0) GTEST_SKIP() << pulse() << " is not built";
    std::string error;
    auto bundle = platform::PluginBundle::open(pulse(), error);
    ASSERT_TRUE(bundle) << error;
    testenv::ScopedHome home;

    // 4294967296 is 2^32, one more than a 32-bit unsigned value can hold. NaN is in the list
    // because it fails every ordered comparison and so slips past simple range checks.
    const std::vector<double> hostile = {0.0, -0.0, -1.0, 1e-300, 1e300, 1e9, -1e9, kNaN, kInf, -kInf, 4294967296.0};
    const std::vector<std::string> extensions = {"bin", "brr", "dmc", "raw", "DMC"};

    const int iterations = 1500;
    for (int iter = 0; iter < iterations; ++iter) {
        // The unsigned product wraps modulo 2^32, and the odd multiplier keeps the seeds of all
        // iterations distinct; iteration 0 gets 17. A failing iteration can be repeated alone,
        // since it takes no random state from earlier ones.
        Fuzzer fz(static_cast<unsigned>(iter) * 2654435761u + 17u);
        const std::string id = fz.pick(std::vector<std::string>(std::begin(kIds), std::end(kIds)));
        SCOPED_TRACE("iteration " + std::to_string(iter) + " " + id);

        auto instance = platform::GeneratorInstance::create(*bundle, id, error);
        ASSERT_TRUE(instance) << error;
        // One case in four passes an empty path, one a missing file, and the remaining half a file
        // of 0 to 3000 random bytes. The voice is run in each case, whatever init makes of the
        // input.
        switch (fz.between(0, 3)) {
            case 0: instance->init(""); break;
            case 1: instance->init((home / "missing.bin").c_str()); break;
            default: {
                const std::string path = home / ("pattern." + fz.pick(extensions));
                testenv::writeFile(path, fz.bytes(fz.between(0, 3000), true));
                instance->init(path.c_str());
                break;
            }
        }

        platform::VoiceSettings s;
        s.sampleRate = fz.chance(0.8) ? fz.pick(std::vector<double>{8000, 22050, 44100, 48000, 96000, 192000})
                                      : fz.logUniform(1.0, 1e7);
        s.pitchRatio = fz.chance(0.7) ? fz.logUniform(1e-3, 1e3) : fz.pick(hostile);
        // At least 1, because the frame count of each block is drawn from 1 to maxFrames.
        s.maxFrames = fz.pick(std::vector<int>{1, 16, 64, 512, 1000});
        s.loopMode = static_cast<uint8_t>(fz.chance(0.8) ? fz.between(0, 4) : fz.between(0, 255));
        // Start and end are drawn independently, so the end may equal the start or lie before it.
        s.loopStart = fz.chance(0.5) ? static_cast<uint32_t>(fz.between(0, 40)) : fz.anyU32();
        s.loopEnd = fz.chance(0.5) ? static_cast<uint32_t>(fz.between(0, 40)) : fz.anyU32();
        s.constParams[0] = static_cast<float>(fz.value(0.0, 1.0, hostile));
        // Exactly 0 in half of the cases, an ordinary value in about 30 percent and a hostile one
        // in about 20 percent.
        s.constParams[1] = static_cast<float>(fz.chance(0.5) ? 0.0 : fz.value(1e5, 4e6, hostile));
        s.constParams[2] = static_cast<float>(fz.value(0.0, 16.0, hostile));
        s.constParams[3] = static_cast<float>(fz.value(0.0, 10.0, hostile));
        s.constParams[4] = static_cast<float>(fz.value(0.0, 70000.0, hostile));
        s.dataLengthLimit = fz.chance(0.7) ? 2147483647.0 : fz.value(0.0, 20.0, hostile);
        s.startOffset = fz.value(0.0, 100.0, hostile);
        for (float& m : s.modInputs) m = static_cast<float>(fz.value(-2.0, 12.0, hostile));
        s.sessionText = fz.text();
        s.nullSessionText = fz.chance(0.05);
        if (fz.chance(0.4)) {
            s.hasCustomData = true;
            s.customDataKind = fz.chance(0.8) ? 0x5759u : 0xF113u;
            // The size may be 0 while hasCustomData is set, so empty data is covered too.
            s.customData.resize(static_cast<size_t>(fz.between(0, 2000)));
            for (auto& b : s.customData) b = static_cast<uint8_t>(fz.between(0, 255));
        }

        // Declared after the instance it is prepared with, so it is destroyed first.
        platform::GeneratorVoice voice;
        ASSERT_TRUE(voice.prepare(*instance, s, error)) << error;
        voice.start();
        const int blocks = fz.between(1, 12);
        for (int b = 0; b < blocks; ++b) {
            // Inputs change only between blocks, never during a render call.
            if (fz.chance(0.3)) voice.setModInput(fz.between(0, 3), static_cast<float>(fz.value(-2.0, 12.0, hostile)));
            if (fz.chance(0.1)) voice.setPitchRatio(fz.chance(0.5) ? fz.logUniform(1e-3, 1e3) : fz.pick(hostile));
            // The length varies from block to block but never exceeds the maxFrames given to
            // prepare.
            const int r = voice.render(fz.between(1, s.maxFrames));
            ASSERT_GE(r, 0);
            // A voice that ended by itself is not rendered again (that it
            // then answers 0 and writes nothing is tested on the classes).
            if (r == 0) break;
        }
        voice.end();
        // Read after end, so that faults found during that call count as well.
        const auto& faults = voice.violations();
        // The lambda runs only when the check fails, and joins the fault lines into one message.
        EXPECT_EQ(faults.total(), 0u) << [&] {
            std::string all;
            for (const auto& line : faults.describe(id)) all += line + "\n";
            return all;
        }();
    }
}
