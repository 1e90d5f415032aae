// Selector and resynch generators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Selector.h"
#include "TestEnv.h"
#include "VantorPulse.h"
#include "VoiceHarness.h"

using voicetest::Voice;

namespace {

// The position moves before each read, so the first byte comes from start + advance, not from
// start. With "0011", start 3 and advance 1, the positions are 0, 1, 2, 3 and the result is '0',
// '0', '1', '1' as raw character values, not digits.
std::vector<int> bytesAt(const std::string& pattern, uint64_t start, int64_t advance, int n) {
    std::vector<int> out;
    uint64_t pos = start;
    for (int i = 0; i < n; ++i) {
        pos = (pos + static_cast<uint64_t>(advance)) % pattern.size();
        out.push_back(static_cast<unsigned char>(pattern[pos]));
    }
    return out;
}

}  // namespace

TEST(PulseSelector, SingleReadsOneTickPerCodeFromARandomStart) {
    raro::VantorPulseSelector gen(raro::DAC_LINEAR, 1, 1);
    ASSERT_TRUE(gen.init(nullptr, nullptr));
    // The start is random, so several fresh voices are tried on the same generator.
    for (int trial = 0; trial < 8; ++trial) {
        Voice v;
        v.start(gen, "0011");
        auto* s = v.view<raro::SelectorSession>();
        EXPECT_EQ(s->mode, 1);
        const uint64_t start = s->patternPos[0];
        ASSERT_LT(start, 4u);
        v.render(gen, 1);  // no chip clock: one tick per code
        EXPECT_EQ(s->ticksPerCode, 1);
        // The position is read again because the one-frame render may already have taken codes
        // since the start.
        const uint64_t from = s->patternPos[0];
        EXPECT_EQ(v.codes(8), bytesAt("0011", from, 1, 8));
    }
}

TEST(PulseSelector, ChipClockAdvancesDividerTimesFactorTicks) {
    // chipBase = 12000 / (2 * 2) = 3000; a 1000 Hz note gives divider 3, and
    // with divider factor 2 every code advances 6 ticks.
    raro::VantorPulseSelector gen(raro::DAC_LINEAR, 1, 1);
    Voice v;
    v.rs()->constParams[1] = 12000.0f;
    v.rs()->constParams[2] = 2.0f;
    v.rs()->constParams[3] = 1.0f;
    v.rs()->constParams[4] = 100.0f;
    v.rs()->pitchRatio = voicetest::ratioFor(1000.0);
    // Ten different bytes make a wrong step visible: from position 0, steps of 6 read '6', '2',
    // '8', '4', '0', '6'.
    const std::string pattern = "0123456789";
    v.start(gen, pattern.c_str());
    auto* s = v.view<raro::SelectorSession>();
    v.render(gen, 1);
    EXPECT_EQ(s->ticksPerCode, 6);
    const uint64_t from = s->patternPos[0];
    EXPECT_EQ(v.codes(6), bytesAt(pattern, from, 6, 6));
}

TEST(PulseSelector, DualOrsTheFileStreamAndTheTextStream) {
    testenv::ScopedHome home;
    const std::string file = home / "ticks.bin";
    testenv::writeFile(file, "0101100x");
    // The file given to init becomes stream 0 and the text given to start becomes stream 1, as the
    // length checks below confirm.
    raro::VantorPulseSelector gen(raro::DAC_LINEAR, 1, 2);
    ASSERT_TRUE(gen.init(file.c_str(), nullptr));
    const std::string a = "0101100x";
    const std::string b = "000111";
    Voice v;
    v.start(gen, b.c_str());
    auto* s = v.view<raro::SelectorSession>();
    ASSERT_EQ(s->mode, 2);
    ASSERT_EQ(s->patternLength[0], a.size());
    ASSERT_EQ(s->patternLength[1], b.size());
    // The lengths 8 and 6 differ, so the streams drift against each other. At one tick per code
    // their combination repeats after 24 codes, which this loop covers.
    for (int i = 0; i < 24; ++i) {
        // 9 is neither possible answer, so a source that leaves the code unwritten fails.
        unsigned char code = 9;
        s->codeSource(code, s);
        // Both positions are read after the call because the source advances before it reads. Any
        // byte except '0' counts as high, including the 'x', and the result is 0 or 1 rather than
        // the raw byte that single mode returns.
        const bool either = a[s->patternPos[0]] != '0' || b[s->patternPos[1]] != '0';
        ASSERT_EQ(code, either ? 1 : 0) << i;
    }
}

TEST(PulseSelector, DualWithoutFileActsAsSingle) {
    // init is not called, so there is no file stream and the voice must fall back to mode 1 at its
    // start. The codes are taken without a render, so one tick per code must hold from then on.
    raro::VantorPulseSelector dual(raro::DAC_LINEAR, 1, 2);
    Voice v;
    v.start(dual, "0011");
    auto* s = v.view<raro::SelectorSession>();
    EXPECT_EQ(s->mode, 1);
    const uint64_t from = s->patternPos[0];
    EXPECT_EQ(v.codes(8), bytesAt("0011", from, 1, 8));
}

TEST(PulseSelector, EmptyStreamIsSilent) {
    raro::VantorPulseSelector gen(raro::DAC_LINEAR, 1, 2);
    Voice v;
    // A length limit of zero empties the stream even though a text is given.
    v.rs()->dataLengthLimit = 0.0;
    v.start(gen, "0011");
    const auto out = v.renderAll(gen, 2048);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

// ---------------------------------------------------------------------------
// Resynch

namespace {

// Each call uses a fresh generator and voice and the same block size of 300, so two results can be
// compared sample for sample.
std::vector<float> renderResynch(float input, uint8_t loopMode, const char* text, double hz, int total) {
    raro::VantorResynchPulse gen(raro::DAC_LINEAR, 4);
    Voice v;
    v.rs()->loopMode = loopMode;
    v.rs()->pitchRatio = voicetest::ratioFor(hz);
    v.mod[0] = input;
    v.start(gen, text);
    return v.renderAll(gen, total, 300);
}

}  // namespace

// The input is the number of note periods one pass of the pattern takes. At 1 the restart falls
// where the pattern wraps anyway, so the output must equal the plain voice's exactly, given the
// same loop mode and block size.
TEST(ResynchPulse, InputOneMatchesThePlainVoice) {
    raro::VantorPulse plain(raro::DAC_LINEAR, 4, raro::ENCODING_PLAIN);
    Voice v;
    v.rs()->loopMode = 2;
    v.rs()->pitchRatio = voicetest::ratioFor(440.0);
    v.start(plain, "F0");
    const auto expected = v.renderAll(plain, 44100, 300);
    EXPECT_EQ(renderResynch(1.0f, 2, "F0", 440.0, 44100), expected);
}

TEST(ResynchPulse, KeepsSoundingWhereThePlainVoiceEnds) {
    for (uint8_t mode : {0, 1}) {
        raro::VantorResynchPulse gen(raro::DAC_LINEAR, 4);
        Voice v;
        v.rs()->loopMode = mode;
        v.mod[0] = 1.0f;
        v.start(gen, "0F");
        // 20 blocks of 512 are 10240 samples, many passes of this two-code pattern at the default
        // pitch, so a voice that stopped after one pass would be caught.
        for (int block = 0; block < 20; ++block) {
            bool sounding = false;
            v.render(gen, 512, &sounding);
            ASSERT_TRUE(sounding) << "loop mode " << int(mode) << " block " << block;
        }
    }
}

TEST(ResynchPulse, RestartsThePatternEveryNotePeriod) {
    // A pattern whose first code alone is high: every pass makes one pulse.
    // At 441 Hz with input 0.3 a note period holds 53 or 54 codes, and each
    // period starts a pass afresh, so every period makes 4 pulses (codes 0,
    // 16, 32, 48): 1764 in a second. Running freely the pattern would make
    // 44100 / 30 = 1470.
    const auto out = renderResynch(0.3f, 2, "F000000000000000", 441.0, 44100);
    int pulses = 0;
    // Only the step from below zero to zero or above counts, so each pulse is counted once, at its
    // rising edge.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) ++pulses;
    // The margin of 8 allows for pulses cut off at the ends of the run, yet is far smaller than
    // the gap of 294 to the free-running count.
    EXPECT_NEAR(pulses, 1764, 8);
}

TEST(ResynchPulse, InputAtOrBelowZeroMeansOneThousandth) {
    const float inf = std::numeric_limits<float>::infinity();
    // At 300 Hz a period is 147 samples, so an input of 0.001 asks for a whole pass in 0.147
    // samples. An input of zero used as it stands would give codes of no length at all, hence the
    // floor.
    const auto expected = renderResynch(0.001f, 2, "0123456789ABCDEF", 300.0, 8192);
    for (float input : {0.0f, -5.0f, -inf})
        EXPECT_EQ(renderResynch(input, 2, "0123456789ABCDEF", 300.0, 8192), expected) << input;
}

// NaN compares false with everything, so a test for values at or below zero does not catch it. It
// has to end in exact silence instead of taking the floor of one thousandth.
TEST(ResynchPulse, NaNInputIsSilent) {
    const auto out = renderResynch(std::numeric_limits<float>::quiet_NaN(), 2, "0123456789ABCDEF", 300.0, 4096);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST(ResynchPulse, LoopModeThreeJumpsWithinThePeriod) {
    // Loop points beyond the pattern wrap at its length; nothing is read past it.
    raro::VantorResynchPulse gen(raro::DAC_LINEAR, 4);
    Voice v;
    v.rs()->loopMode = 3;
    v.rs()->loopStart = 7;
    v.rs()->loopEnd = 1000;
    // An input of 2 stretches a pass over two note periods, so the period restart comes in the
    // middle of a pass while the loop points are also in play.
    v.mod[0] = 2.0f;
    v.start(gen, "0123");
    const auto out = v.renderAll(gen, 4096);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    // With four codes, a position of 4 or more would lie outside the pattern, whatever the loop
    // points say.
    EXPECT_LT(v.view<raro::ResynchSession>()->patternPos[0], 4u);
}
