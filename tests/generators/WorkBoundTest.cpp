// Every generator of the bundle keeps the work bound of WorkBound.h: with the
// heaviest inputs it takes (a 65536-code pattern, a 32-bit tap text, resynch
// with input 0, a pitch ratio of 1e300) a block costs at most
// maxStepsPerBlock(frames, rate) code steps and level changes, at every
// sample rate from 22.05 to 192 kHz. Work is counted,
// not timed: the session's code source and transition function are wrapped
// by counters. A fill that runs away is stopped by the counter (it pushes
// the session's phase past the block) so that the test fails rather than
// hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KeltPlugin.h"
#include "PulseSession.h"
#include "Selector.h"
#include "TestEnv.h"
#include "VantorPulse.h"
#include "VoiceHarness.h"
#include "WorkBound.h"

extern "C" {
int getNumKeltPlugins(void);
int fillKeltPluginInfo(unsigned long index, vantor::KELTPluginSDK::KeltPluginInfo* info);
vantor::KELTPluginSDK::PluginStruct* newInstance(const char* id, vantor::KELTPluginSDK::Host* host);
void deleteInstance(vantor::KELTPluginSDK::PluginStruct* record);
}

namespace {

namespace sdk = vantor::KELTPluginSDK;

// Counts the code steps and level changes of one voice.
struct Meter {
    raro::PulseSessionBase* session = nullptr;
    raro::CodeSourceProc codeSource = nullptr;
    raro::AddTransitionProc addTransition = nullptr;
    uint64_t codes = 0;
    uint64_t changes = 0;
    uint64_t stopAt = 0;
    bool runaway = false;

    void stop() {
        // Past any block: the fill loop ends at its next test.
        runaway = true;
        session->phase = 1e18;
    }
};

Meter meter;

bool countedCode(unsigned char& code, raro::PulseSession* session) {
    if (++meter.codes > meter.stopAt) meter.stop();
    return meter.codeSource(code, session);
}

void countedChange(double position, double amplitude, float* buffer) {
    if (++meter.changes > meter.stopAt) meter.stop();
    // Once stopped, the position may lie past the buffer.
    if (!meter.runaway) meter.addTransition(position, amplitude, buffer);
}

std::vector<std::string> allIds() {
    std::vector<std::string> ids;
    const int n = getNumKeltPlugins();
    for (int i = 0; i < n; ++i) {
        sdk::KeltPluginInfo info{};
        if (fillKeltPluginInfo(static_cast<unsigned long>(i), &info) == 0) ids.emplace_back(info.id);
    }
    return ids;
}

struct Generator {
    sdk::PluginStruct* record = nullptr;
    raro::VantorPulseBase* gen = nullptr;
    explicit Generator(const std::string& id) : record(newInstance(id.c_str(), nullptr)) {
        if (record) gen = dynamic_cast<raro::VantorPulseBase*>(static_cast<sdk::Plugin*>(record->object));
    }
    ~Generator() { deleteInstance(record); }
};

}  // namespace

TEST(WorkBound, EveryGeneratorStaysWithinTheStepBoundOnExtremeInput) {
    testenv::ScopedHome home;
    // The longest patterns: 65536 codes alternating between two levels of
    // every table, and 65536 bytes of BRR blocks.
    std::string alternating(65536, '\0');
    for (size_t i = 1; i < alternating.size(); i += 2) alternating[i] = '\1';
    const std::string patternFile = home / "long.bin";
    testenv::writeFile(patternFile, alternating);
    std::string brr(65536 / 9 * 9, '\0');
    uint32_t seed = 7;
    for (char& c : brr) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    const std::string brrFile = home / "long.brr";
    testenv::writeFile(brrFile, brr);
    const std::string taps32 = "10000000000000000000000000000111";

    constexpr int kFrames = 512;
    constexpr int kBlocks = 4;
    const auto ids = allIds();
    ASSERT_EQ(ids.size(), 23u);

    for (const double rate : {22050.0, 44100.0, 96000.0, 192000.0})
    for (const std::string& id : ids) {
        for (const double pitch : {1.0, 1e300}) {
            SCOPED_TRACE(id + (pitch > 1.0 ? " at pitch ratio 1e300" : " at pitch ratio 1") + " at " +
                         std::to_string(int(rate)) + " Hz");
            const uint64_t bound = raro::maxStepsPerBlock(kFrames, rate);
            Generator g(id);
            ASSERT_NE(g.gen, nullptr);
            const bool brrVoice = id.find("BRR") != std::string::npos;
            const bool resynch = dynamic_cast<raro::VantorResynchPulse*>(g.gen) != nullptr;
            g.gen->init(brrVoice ? brrFile.c_str() : patternFile.c_str(), nullptr);

            voicetest::Voice v;
            v.rs()->sampleRate = rate;
            v.rs()->pitchRatio = pitch;
            v.rs()->loopMode = brrVoice ? 3 : 2;  // the BRR voice loops rather than ends
            v.mod[0] = resynch ? 0.0f : 0.5f;      // resynch input 0: a thousand passes per period
            v.mod[1] = v.mod[2] = v.mod[3] = 0.5f;
            v.start(*g.gen, id == "com.Vantor.Pulse.LFSR" ? taps32.c_str() : nullptr);

            auto* session = v.view<raro::PulseSessionBase>();
            meter = Meter();
            meter.session = session;
            meter.stopAt = 4 * bound;
            meter.addTransition = session->addTransition;
            session->addTransition = &countedChange;
            // The pattern voices step through their code source (resynch
            // steps its pattern directly and shows its work in its changes).
            auto* pattern = dynamic_cast<raro::VantorPulse*>(g.gen) && !resynch
                                ? v.view<raro::PulseSession>()
                                : nullptr;
            if (pattern) {
                meter.codeSource = pattern->codeSource;
                pattern->codeSource = &countedCode;
            }

            uint64_t busiest = 0;
            for (int b = 0; b < kBlocks; ++b) {
                meter.codes = meter.changes = 0;
                v.render(*g.gen, kFrames);
                if (meter.runaway) {
                    ADD_FAILURE() << "runaway fill stopped in block " << b;
                    break;
                }
                EXPECT_LE(meter.codes, bound) << "block " << b;
                EXPECT_LE(meter.changes, bound) << "block " << b;
                busiest = std::max({busiest, meter.codes, meter.changes});
            }
            // At 1e300 every generator runs at the bound, except resynch,
            // which then starts its pattern over at every code and so makes
            // no changes to count; with input 0 at the note itself it runs at
            // the bound too. The counters must see that work.
            const bool atBound = resynch ? pitch == 1.0 : pitch > 1.0;
            if (atBound) {
                EXPECT_GE(busiest, bound / 2);
            }
        }
    }
}

// A resynch step of many note periods reduces its phase at once, by fmod up
// to a million periods per step and by division beyond: the phase stays
// within one note period and the pattern starts over at every code, so the
// voice holds the pattern's first level.
TEST(WorkBound, ResynchStepOfManyPeriodsKeepsItsPhaseInOnePeriod) {
    struct Row {
        const char* what;
        double pitchRatio;
        float input;  // note periods per pass of the two-code pattern
    };
    const Row rows[] = {
        {"20 periods per code", 1.0, 40.0f},
        {"5e6 periods per code", 1.0, 1e7f},
        {"pitch ratio 1e300 at the bound", 1e300, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        raro::VantorResynchPulse gen(raro::DAC_LINEAR, 4);
        voicetest::Voice v;
        v.rs()->pitchRatio = row.pitchRatio;
        v.mod[0] = row.input;
        v.start(gen, "0F");
        const double period = v.rs()->sampleRate / (sdk::kMiddleCHz * row.pitchRatio);
        std::vector<float> out;
        for (int b = 0; b < 8; ++b) {
            const auto part = v.render(gen, 512);
            out.insert(out.end(), part.begin(), part.end());
            EXPECT_GE(v.rs()->auxPhase, 0.0) << "block " << b;
            EXPECT_LT(v.rs()->auxPhase, period) << "block " << b;
        }
        // '0' sounds from the first code on; the impulse settles within 16 samples.
        const float held = out[32];
        for (size_t i = 32; i < out.size(); ++i) ASSERT_EQ(out[i], held) << "sample " << i;
    }
}
