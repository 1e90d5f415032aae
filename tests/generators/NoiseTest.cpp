// Noise, tap-text LFSR and DAC LFSR generators.
#include <gtest/gtest.h>

#include <cmath>

#include "Noise.h"
#include "VoiceHarness.h"

using voicetest::Voice;

// Checks the noise generators at two levels: the helper functions directly, and whole voices whose
// session fields are read after start or render. The DAC register is stepped by LFSRDAC_PROC,
// which also stores the new value in global_reg, so tests that depend on that shared value set it
// first. The byte comes from the register before the step: 0x7FFFFC has all eight chosen bits set
// and gives 0xFF, then moves to 0xFFFFF8, where bit 2 is clear, and gives 0xFE. The tap-text tests
// cover how a string becomes a register, its taps and its nominal period.
TEST(DACLFSR, StepsFromTheLoadValueAsDocumented) {
    // The register's first steps from its value at load, and the bytes they give.
    struct Step {
        uint8_t byte;
        // The register after the step, whereas byte belongs to the value before it.
        uint32_t reg;
    };
    const Step expected[] = {{0xFF, 0xFFFFF8}, {0xFE, 0x1FFFFF0}, {0xFE, 0x3FFFFE0}, {0xFC, 0x7FFFFC0}};
    uint32_t reg = 0x7FFFFC;
    for (const Step& s : expected) {
        // The call advances reg through its reference parameter, so it has to come before the two
        // register checks.
        EXPECT_EQ(raro::LFSRDAC_PROC(reg), s.byte);
        EXPECT_EQ(reg, s.reg);
        EXPECT_EQ(global_reg, s.reg);
    }
}

TEST(DACLFSR, ByteTakesTheEightChosenBits) {
    // Each chosen register bit alone lands on its own output bit.
    const int bitOf[8] = {2, 4, 7, 11, 13, 16, 20, 22};  // output bit 0 .. 7
    for (int out = 0; out < 8; ++out) {
        uint32_t reg = uint32_t{1} << bitOf[out];
        EXPECT_EQ(raro::LFSRDAC_PROC(reg), 1u << out) << "register bit " << bitOf[out];
    }
    // Sets every bit except the eight chosen ones; a result of 0 proves that no other bit reaches
    // the byte.
    uint32_t reg =
        ~((1u << 2) | (1u << 4) | (1u << 7) | (1u << 11) | (1u << 13) | (1u << 16) | (1u << 20) | (1u << 22));
    EXPECT_EQ(raro::LFSRDAC_PROC(reg), 0u);
}

TEST(DACLFSR, SecondVoiceContinuesTheSharedRegister) {
    raro::VantorDACLFSR gen(raro::DAC_LINEAR, 8);
    ASSERT_TRUE(gen.init(nullptr, nullptr));
    // Set before start, because the voice takes its register from here. Earlier calls of
    // LFSRDAC_PROC have left another value behind.
    global_reg = 0x7FFFFC;
    Voice a;
    a.start(gen);
    EXPECT_EQ(a.view<raro::DACLFSRSession>()->reg, 0x7FFFFCu);
    a.render(gen, 256);
    const uint32_t left = global_reg;
    EXPECT_NE(left, 0x7FFFFCu);
    EXPECT_EQ(a.view<raro::DACLFSRSession>()->reg, left);

    Voice b;
    b.start(gen);
    // The second voice picks up where the first stopped and does not go back to the load value.
    EXPECT_EQ(b.view<raro::DACLFSRSession>()->reg, left);
    EXPECT_EQ(b.view<raro::DACLFSRSession>()->current, 128);
    EXPECT_EQ(b.rs()->startOffset, 0.0);
}

TEST(NoiseLevels, SymmetricLadder) {
    double levels[16];
    raro::fillNoiseLevels(levels, 16);
    EXPECT_DOUBLE_EQ(levels[0], -0.84375);
    EXPECT_DOUBLE_EQ(levels[15], 0.84375);
    // The noise ladder rises with the index, opposite to the linear DAC tables, by 1.8 / 16 =
    // 0.1125 per level.
    for (int i = 1; i < 16; ++i) EXPECT_NEAR(levels[i] - levels[i - 1], 0.1125, 1e-12);
}

TEST(PulseNoise, DrawPicksIndex) {
    struct Row {
        double r;
        int32_t count;
        uint16_t index;
    };
    // The index is r * count cut to a whole number and limited to count - 1: 0.999 * 16 = 15.98
    // gives 15, and 1.0 * 16 = 16 is limited to 15. A count of 0 gives index 0.
    const Row rows[] = {
        {0.0, 16, 0}, {0.5, 16, 8}, {0.999, 16, 15}, {1.0, 16, 15},  // a draw of exactly 1.0 is the top level
        {1.0, 32, 31}, {0.03, 32, 0}, {0.5, 0, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(raro::noiseIndex(row.r, row.count), row.index) << row.r << " of " << row.count;
}

TEST(PulseNoise, StartsMidLadderAndStaysInRange) {
    raro::PulseNoise gen(raro::DAC_LINEAR, 4);
    ASSERT_TRUE(gen.init(nullptr, nullptr));
    Voice v;
    // A value other than zero, so the later check shows that start clears it.
    v.rs()->startOffset = 3.0;
    v.start(gen);
    auto* s = v.view<raro::PulseNoiseSession>();
    EXPECT_EQ(s->current, 8);
    EXPECT_EQ(s->count, 16);
    EXPECT_EQ(v.rs()->startOffset, 0.0);
    EXPECT_EQ(v.rs()->started, 1);

    // The output moves between level[8] - level[15] and level[8] - level[0]
    // (-0.7875 .. 0.9), plus the ripple of the band-limited steps.
    const auto out = v.renderAll(gen, 44100);
    double lo = 0, hi = 0;
    for (float x : out) {
        ASSERT_TRUE(std::isfinite(x));
        lo = std::min(lo, static_cast<double>(x));
        hi = std::max(hi, static_cast<double>(x));
    }
    // The inner limits prove that the output really swings both ways; the outer ones leave about
    // 0.3 for ripple.
    EXPECT_LT(lo, -0.5);
    EXPECT_GT(hi, 0.5);
    EXPECT_LT(hi, 1.2);
    EXPECT_GT(lo, -1.1);
}

TEST(PulseNoise, WithoutInitIsSilent) {
    raro::PulseNoise gen(raro::DAC_LINEAR, 5);
    Voice v;
    v.start(gen);
    bool sounding = false;
    const auto out = v.render(gen, 512, &sounding);
    // A voice without init outputs exact zeros but still reports that it is sounding.
    EXPECT_TRUE(sounding);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

// ---------------------------------------------------------------------------
// Tap-text LFSR

struct TapCase {
    const char* text;
    uint32_t reg;          // register and feedback bit at start
    // The last character is bit 0, so "10010" gives 0x12.
    uint32_t tapMask;
    uint32_t tapCount;
    // 2^n - 1 for a text of n characters, whatever the taps. "0001" has 15 here although its codes
    // repeat after 4.
    uint64_t patternLength;
    std::vector<int> codes;  // the first codes it plays
};

TEST(LFSR, TapTextSetsRegisterTapsAndPeriod) {
    const TapCase cases[] = {
        {"1", 1, 0x1, 1, 1, {1, 1, 1, 1}},                                   // a 1-bit register of period 1
        {"0001", 8, 0x1, 1, 15, {0, 0, 0, 1, 0, 0, 0, 1}},                   // tap at bit 0 only
        {"10010", 16, 0x12, 2, 31, {}},                                      // taps at bits 4 and 1
        {"x0y", 4, 0x5, 2, 7, {}},                                           // any character but '0' is a tap
        {"11", 2, 0x3, 2, 3, {0, 1, 1, 0, 1, 1}},                            // maximal 2-bit register
        {"", 0, 0, 0, 0, {}},                                                // empty text: no register
        {"10000000000000000000000000000001", 0x80000000u, 0x80000001u, 2, 4294967295ull, {}},
        // Longer texts are cut to their first 32 characters.
        {"1000000000000000000000000000000111111", 0x80000000u, 0x80000001u, 2, 4294967295ull, {}},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.text);
        raro::VantorLFSR gen;
        ASSERT_TRUE(gen.init(nullptr, nullptr));
        Voice v;
        v.start(gen, c.text);
        auto* s = v.view<raro::LFSRSession>();
        EXPECT_EQ(s->reg, c.reg);
        // Both start as the top bit of the register, 1 << (n - 1), which is 16 for five
        // characters.
        EXPECT_EQ(s->feedbackBit, c.reg);
        EXPECT_EQ(s->tapMask, c.tapMask);
        EXPECT_EQ(s->tapCount, c.tapCount);
        EXPECT_EQ(s->patternLength[0], c.patternLength);
        if (!c.codes.empty()) {
            EXPECT_EQ(v.codes(static_cast<int>(c.codes.size())), c.codes);
        }
    }
}

TEST(LFSR, MaximalRegisterRunsItsFullPeriod) {
    // x^4 + x^3 + 1 written as taps "0011": 15 distinct states before repeating.
    raro::VantorLFSR gen;
    Voice v;
    v.start(gen, "0011");
    auto* s = v.view<raro::LFSRSession>();
    const uint32_t first = s->reg;
    int period = 0;
    // The test comes after the step, since the register equals its first value at the outset. The
    // limit of 100 ends the loop if that value never returns.
    do {
        unsigned char c;
        s->codeSource(c, s);
        ++period;
    } while (s->reg != first && period < 100);
    EXPECT_EQ(period, 15);
}

TEST(LFSR, EmptyTapTextIsSilent) {
    raro::VantorLFSR gen;
    Voice v;
    v.start(gen, "");
    bool sounding = false;
    const auto out = v.render(gen, 1024, &sounding);
    EXPECT_TRUE(sounding);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST(LFSR, ChipClockBaseCountsTheRegisterPeriod) {
    raro::VantorLFSR gen;
    Voice v;
    // Both parameters are set before start, which derives chipBase from them: 1500000 / (2 * 15) =
    // 50000. The 15 is the nominal period of four characters, not the 4 codes after which "0001"
    // repeats.
    v.rs()->constParams[1] = 1500000.0f;
    v.rs()->constParams[2] = 2.0f;
    v.start(gen, "0001");
    EXPECT_DOUBLE_EQ(v.view<raro::LFSRSession>()->chipBase, 1500000.0 / (2.0 * 15.0));
}
