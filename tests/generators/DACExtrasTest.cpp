// DAC offset, DAC PWM, additive and experiment generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "DACExtras.h"
#include "NumericGuards.h"
#include "VantorPulse.h"
#include "VoiceHarness.h"
#include "WorkBound.h"

using voicetest::Voice;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Turns a text of digits into the codes expected from it: "0123" gives 0, 1, 2, 3.
std::vector<int> digits(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p; ++p) out.push_back(*p - '0');
    return out;
}

// Writes out expected codes over several passes of a loop; zero times gives an empty list.
std::vector<int> repeat(const std::vector<int>& part, int times) {
    std::vector<int> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// DAC offset

TEST(DACOffset, RestartIndexFromInputOne) {
    // One case: the pattern's length in codes, the value at input 1 and the index the loop must
    // return to.
    struct Row {
        uint64_t length;
        float input;
        int32_t restart;
    };
    // Inputs outside 0 to 1 act like the nearer end and NaN acts like 0. The largest index is the
    // length minus 1, so 8 codes give at most 7. Lengths 1 and 0 both give 0, which keeps an empty
    // pattern from producing a negative index.
    const Row rows[] = {
        {8, 0.0f, 0}, {8, 1.0f, 7}, {8, 0.5f, 4}, {8, 0.2f, 1}, {8, -2.0f, 0}, {8, 5.0f, 7},
        {8, kNaN, 0}, {8, kInf, 7}, {8, -kInf, 0}, {1, 1.0f, 0}, {0, 1.0f, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(raro::DACOSession::restartIndex(row.length, row.input), row.restart)
            << row.length << " " << row.input;
}

TEST(DACOffset, LoopsFromTheRestartPoint) {
    raro::VantorDACOffset gen(raro::DAC_LINEAR, 6);
    Voice v;
    v.mod[1] = 0.5f;  // restart index 4 of 8
    v.start(gen, "\x01\x02\x03\x04\x05\x06\x07\x08");
    // The first pass begins at the restart point as well: index 4 holds code 5, so codes 1 to 4
    // are not played at all. For this the input has to be set before start.
    EXPECT_EQ(v.codes(9), (std::vector<int>{5, 6, 7, 8, 5, 6, 7, 8, 5}));
}

// Two different generators must agree sample for sample, compared with == and without a tolerance.
// The plain voice needs loop mode 2 to repeat its pattern; the offset voice has to do so with mode
// 0.
TEST(DACOffset, InputZeroPlaysLikeTheLoopingPatternVoice) {
    const char* pattern = "\x01\x10\x20\x30\x3f\x08";
    raro::VantorPulse plain(raro::DAC_LINEAR, 6, raro::ENCODING_PLAIN);
    Voice a;
    a.rs()->loopMode = 2;
    a.start(plain, pattern);
    const auto expected = a.renderAll(plain, 20000, 333);

    raro::VantorDACOffset gen(raro::DAC_LINEAR, 6);
    Voice b;
    b.rs()->loopMode = 0;  // the offset voice ignores the loop mode
    b.start(gen, pattern);
    EXPECT_EQ(b.renderAll(gen, 20000, 333), expected);
}

// With four codes, input 1 gives index 3, so the voice holds code 0x30 from its first step on and
// its output becomes a constant.
TEST(DACOffset, InputOneRepeatsTheLastCode) {
    raro::VantorDACOffset gen(raro::DAC_LINEAR, 6);
    Voice v;
    v.mod[1] = 1.0f;
    v.start(gen, "\x01\x10\x20\x30");
    const auto out = v.renderAll(gen, 4096);
    // Entry 256 of the table is the rest level the voice starts from, and the output is that level
    // minus the level of the code.
    const double settled = raro::VantorPulseBase::lin6_deltas[256] - raro::VantorPulseBase::lin6_deltas[0x30];
    // The first 16 samples are skipped because they contain the transition from rest to the held
    // level.
    for (size_t i = 16; i < out.size(); ++i) ASSERT_NEAR(out[i], settled, 1e-6) << i;
}

TEST(DACOffset, RestartFollowsInputOneEveryBlock) {
    raro::VantorDACOffset gen(raro::DAC_LINEAR, 6);
    Voice v;
    v.start(gen, "\x01\x02\x03\x04\x05\x06\x07\x08");
    v.render(gen, 64);
    v.mod[1] = 1.0f;
    v.render(gen, 64);
    auto* s = v.view<raro::DACOSession>();
    // The input changed after the first block, and the second render call has stored the new
    // index, 7 for a pattern of 8 codes.
    EXPECT_EQ(s->restart, 7);
    // Once the pattern's end is reached it loops on the last code alone.
    v.renderAll(gen, 2048);
    // The new index is only the place the loop returns to and does not move the voice at once,
    // hence the long render before these codes are read.
    EXPECT_EQ(v.codes(3), (std::vector<int>{8, 8, 8}));
}

// ---------------------------------------------------------------------------
// DAC PWM

struct PWMCase {
    const char* what;
    // The three inputs in the order in which step() takes them.
    float level, mode, amount;
    // The 32 codes expected, two passes of the 16-code pattern. Left empty where only the bounds
    // are checked and not the codes themselves.
    std::vector<int> codes;
};

TEST(DACPWM, TimeWarps) {
    // A 16-code pattern of raw values 0..15 (values below '0' count as themselves).
    std::string ramp;
    // The first code is a zero byte, so this pattern cannot be handed over as a C string and
    // travels in a custom block instead.
    for (int i = 0; i < 16; ++i) ramp.push_back(static_cast<char>(i));
    std::vector<int> straight;
    for (int i = 0; i < 16; ++i) straight.push_back(i);
    std::vector<int> rotated;  // every level moved by 15, i.e. down by one
    // Adding 15 modulo 16 equals subtracting 1: level 1 becomes 0, and level 0 wraps round to 15.
    for (int i = 0; i < 16; ++i) rotated.push_back((i + 15) & 15);
    // At amount 1 the read position moves 8 codes per step: 0, 8, then 16, which is past the end
    // and held at the last code, 15. The wrapping mode brings 16 back to 0 instead, so its row
    // alternates between 0 and 8.
    std::vector<int> stretchHold = {0, 8};
    stretchHold.resize(16, 15);
    // Amount 0.5 leaves the first 8 of the 16 codes in the loop. Amount 1 would leave none, and
    // there the loop keeps 2.
    std::vector<int> shortLoop = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    // Even at amount 0 this mode begins with code 1 and reaches code 0 last.
    std::vector<int> skip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};

    // Modes 1 to 5 are the warps; the rows with mode 6, a negative mode or NaN expect the plain
    // pattern.
    const PWMCase cases[] = {
        {"plain", 0, 0, 0, repeat(straight, 2)},
        {"plain, levels rotated", 1, 0, 0, repeat(rotated, 2)},
        {"mode 6 and up play plainly", 0, 6, 1, repeat(straight, 2)},
        {"negative mode plays plainly", 0, -1, 1, repeat(straight, 2)},
        {"NaN mode plays plainly", 0, kNaN, 1, repeat(straight, 2)},
        {"stretch and hold, amount 0", 0, 1, 0, repeat(straight, 2)},
        {"stretch and hold, amount 1", 0, 1, 1, repeat(stretchHold, 2)},
        {"stretch and wrap, amount 1", 0, 2, 1, repeat({0, 8}, 16)},
        {"short loop, amount 0.5", 0, 3, 0.5f, repeat(shortLoop, 2)},
        {"short loop, at least 2 codes", 0, 3, 1, repeat({0, 1}, 16)},
        {"skip, amount 0", 0, 4, 0, repeat(skip, 2)},
        {"cut, amount 1: the middle level", 0, 5, 1, std::vector<int>(32, 7)},
        {"cut, amount 0: the whole pattern", 0, 5, 0, repeat(straight, 2)},
        {"cut, negative cut point never cuts", 0, 5, 3, repeat(straight, 2)},
        // Amounts that would read before the pattern or nowhere stay inside it.
        {"stretch and hold, negative amount", 0, 1, -1, std::vector<int>(32, 0)},
        {"stretch and hold, NaN amount", 0, 1, kNaN, std::vector<int>(32, 0)},
        {"stretch and wrap, huge amount", 0, 2, 1e30f, {}},
        {"skip, negative amount", 0, 4, -5, {}},
        {"skip, infinite amount", 0, 4, kInf, {}},
        {"short loop, NaN amount", 0, 3, kNaN, {}},
        {"level offset NaN", kNaN, 0, 0, repeat(straight, 2)},
    };
    for (const PWMCase& c : cases) {
        SCOPED_TRACE(c.what);
        raro::VantorDACPWM gen(raro::DAC_LINEAR, 4);
        auto block = voicetest::customBlock(ramp);
        Voice v;
        // The block has to be attached before start, where the text "*" stands in for a pattern of
        // its own.
        v.attach(block);
        v.start(gen, "*");
        auto* s = v.view<raro::DACPWMSession>();
        // Shows that the block was used: the text "*" by itself would be a pattern of one code.
        ASSERT_EQ(s->patternLength[0], 16u);
        std::vector<int> got;
        for (int i = 0; i < 32; ++i) {
            // Calls the session directly with the inputs of the case, so neither the harness
            // inputs nor the rendering play a part.
            got.push_back(s->step(c.level, c.mode, c.amount));
            // Checked after each step, since a wild amount may push the position outside for a
            // single code and bring it back later. 15 is the highest code of 4 bits.
            ASSERT_LT(s->patternPos[0], 16u);
            ASSERT_LE(got.back(), 15);
        }
        if (!c.codes.empty()) {
            EXPECT_EQ(got, c.codes);
        }
    }
}

// The stretch mode reduces its read position for every code; the reduction
// must give fmodf's result to the bit for every accumulator it can meet,
// exact multiples and quotients near the exact range's end included.
TEST(DACPWM, PositionReductionMatchesFmodToTheBit) {
    // The fixed seed gives the same sequence in each run, so a difference can be reproduced.
    std::mt19937 rng(11);
    size_t differences = 0;
    for (const float length : {1.0f, 2.0f, 3.0f, 7.0f, 511.0f, 1000.0f, 65535.0f, 65536.0f, 131071.0f}) {
        // Exact multiples must leave 0, and the neighbours of three times the length fall just
        // before and after a wrap. The factors 16777215 and 16777216 surround 2 to the 24th, where
        // float stops holding each whole number. The last value is close to the largest float.
        std::vector<float> as = {length, length * 2.0f, std::nextafter(length * 3.0f, 0.0f),
                                 std::nextafter(length * 3.0f, kInf), length * 16777215.0f, length * 16777216.0f,
                                 length * 1e9f, 3.0e38f};
        // Drawing the exponent evenly covers small and huge quotients alike. The upper end keeps
        // the product below 2 to the 127th and so finite: for length 1000 the exponent stays below
        // about 117.
        std::uniform_real_distribution<double> exponent(0.0, 127.0 - std::log2(length));
        for (int i = 0; i < 20000; ++i)
            as.push_back(static_cast<float>(length * std::pow(2.0, exponent(rng))));
        // Each value with nothing kept, then all in a row through one cache,
        // which then holds the power of two of the value before.
        raro::PowerOfTwoMod kept;
        for (const bool cached : {false, true}) {
            for (const float a : as) {
                // fmodAbove is only tested for values of at least the length, and rounding may put
                // a drawn value just below it.
                if (a < length) continue;
                const float expected = std::fmod(a, length);
                const float got = cached ? raro::fmodAbove(a, length, kept) : raro::fmodAbove(a, length);
                // Comparing bytes also tells -0 from 0, which == would not. The counter rises only
                // on a mismatch, and only the first four are printed, so a broken reduction does
                // not flood the log.
                if (std::memcmp(&expected, &got, sizeof got) != 0 && ++differences < 5)
                    ADD_FAILURE() << a << " mod " << length << ": " << got << " instead of " << expected;
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

// The voice as it reads its inputs at every code: the fill through the
// session's own code source.
class PerCodePWM : public raro::VantorDACPWM {
public:
    PerCodePWM() : VantorDACPWM(raro::DAC_LINEAR, 4) {}
    // Replaces only the fill; starting the voice and making its session stay with the base class.
    // That way a difference between the two voices can come only from when the inputs are read.
    bool fillBuff(raro::PulseSessionBase* base, float* buffer, int frames) override {
        auto* session = static_cast<raro::PulseSession*>(base);
        return raro::pacedPulseFill(session, buffer, frames, session->patternLength[0]);
    }
};

// The fill works out what the inputs set once per block; the samples are
// those of a voice that reads them at every code, and inputs changed between
// blocks count from the next block on.
TEST(DACPWM, BlockRenderMatchesInputsReadAtEveryCode) {
    std::string pattern;
    uint32_t seed = 5;
    for (int i = 0; i < 300; ++i) {
        // A simple generator whose unsigned overflow wraps as intended. The top four bits are a
        // level from 0 to 15, so the characters run from '0' to '?', and the pattern is the same
        // in each run.
        seed = seed * 1664525u + 1013904223u;
        pattern += static_cast<char>('0' + (seed >> 28));
    }
    // level, mode, amount for each block in turn
    const float inputs[][3] = {{0.0f, 0, 0},    {0.3f, 1, 0.5f}, {0.5f, 2, 1},   {0.5f, 2, 1e25f}, {0.7f, 3, 0.4f},
                               {0.1f, 4, 0.2f}, {0.9f, 5, 0.6f}, {0.2f, 7, 0.3f}, {0.4f, 2, 0.01f}, {0.0f, 0, 0}};
    // The higher the note, the more codes fall into one block, and so the more often the reference
    // reads its inputs.
    for (const double note : {60.0, 100.0, 127.0}) {
        SCOPED_TRACE(note);
        raro::VantorDACPWM gen(raro::DAC_LINEAR, 4);
        PerCodePWM reference;
        // Both voices live through all input rows, so a position that drifts apart in one block
        // also shows in the later ones.
        Voice a, b;
        // Note 60 gives ratio 1, note 100 about 10.1 and note 127 about 48.
        for (Voice* v : {&a, &b}) v->rs()->pitchRatio = std::pow(2.0, (note - 60.0) / 12.0);
        a.start(gen, pattern.c_str());
        b.start(reference, pattern.c_str());
        for (const auto& in : inputs) {
            // Both voices get the new inputs between two render calls. A change inside a block
            // would not be comparable, since the tested voice works its inputs out once per block.
            for (Voice* v : {&a, &b}) std::copy(in, in + 3, v->mod);
            const auto got = a.render(gen, 700);
            const auto expected = b.render(reference, 700);
            ASSERT_EQ(got, expected) << "inputs " << in[0] << " " << in[1] << " " << in[2];
        }
    }
}

TEST(DACPWM, DigitsOfTheTextAreTheLevels) {
    raro::VantorDACPWM gen(raro::DAC_LINEAR, 4);
    Voice v;
    v.start(gen, "0123456789");
    // The text has ten codes, so the eleventh and twelfth are 0 and 1 again.
    EXPECT_EQ(v.codes(12), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    v.mod[0] = 1.0f;  // rotated by 15
    // The voice goes on where it was: the next levels are 2, 3, 4, and adding 15 modulo 16 turns
    // them into 1, 2, 3.
    EXPECT_EQ(v.codes(3), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Additive

struct AdditiveCase {
    const char* what;
    // The weights of layers 0 to 3, copied to the four modulation inputs.
    float in[4];
    std::vector<int> codes;
};

TEST(Additive, LayersWeightedAndSummed) {
    // Each layer holds the maxima of neighbouring pairs of the one before, so 16 digits give
    // layers of 16, 8, 4 and 2 codes, the shorter ones repeating. With layers 0 and 1 at weight 1,
    // the third code is 2 + 5 = 7. Weights of 10 give 10 * (0 + 1 + 3 + 7) = 110 for the first
    // code, cut to 31. Weight 0.5 turns digit 3 into 1.5 and then 2.
    const AdditiveCase cases[] = {
        {"layer 0 alone plays the digits", {1, 0, 0, 0}, repeat(digits("0123456701234567"), 1)},
        {"layer 1: pairwise maxima, twice per period", {0, 1, 0, 0}, repeat({1, 3, 5, 7}, 4)},
        {"layer 2", {0, 0, 1, 0}, repeat({3, 7}, 8)},
        {"layer 3", {0, 0, 0, 1}, std::vector<int>(16, 7)},
        {"layers 0 and 1", {1, 1, 0, 0}, {1, 4, 7, 10, 5, 8, 11, 14, 1, 4, 7, 10, 5, 8, 11, 14}},
        {"limited to the mask", {10, 10, 10, 10}, std::vector<int>(16, 31)},
        {"a negative sum is the mask too",
         {-1, 0, 0, 0},
         {0, 31, 31, 31, 31, 31, 31, 31, 0, 31, 31, 31, 31, 31, 31, 31}},
        {"NaN weights add nothing", {kNaN, 1, kNaN, kNaN}, repeat({1, 3, 5, 7}, 4)},
        {"weights round half up", {0.5f, 0, 0, 0}, {0, 1, 1, 2, 2, 3, 3, 4, 0, 1, 1, 2, 2, 3, 3, 4}},
    };
    for (const AdditiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Five bits, so the mask that limits the sum is 31.
        raro::VantorAdditivePulse gen(raro::DAC_LINEAR, 5);
        Voice v;
        for (int k = 0; k < 4; ++k) v.mod[k] = c.in[k];
        v.start(gen, "0123456701234567");
        auto* s = v.view<raro::AdditiveSession>();
        // Read before the first code is asked for, so this is the state that start leaves behind.
        EXPECT_EQ(s->prevCode, 8u);
        EXPECT_EQ(v.codes(16), c.codes);
    }
}

TEST(Additive, ShortAndLongPatterns) {
    raro::VantorAdditivePulse gen(raro::DAC_LINEAR, 5);
    {
        Voice v;
        v.start(gen, "0123");  // layers of 4, 2, 1 and 0 codes
        auto* s = v.view<raro::AdditiveSession>();
        EXPECT_EQ(s->patternLength[1], 2u);
        EXPECT_EQ(s->patternLength[2], 1u);
        // Halving one code leaves none, so four digits end in an empty layer, which must not be
        // read even when its weight is set.
        EXPECT_EQ(s->patternLength[3], 0u);
        v.mod[3] = 5.0f;  // the empty layer adds nothing
        EXPECT_EQ(v.codes(4), (std::vector<int>{0, 0, 0, 0}));
    }
    {
        Voice v;
        const std::string text(100, '3');
        v.start(gen, text.c_str());
        // 100 characters are cut to 64 codes, the limit for the first layer.
        EXPECT_EQ(v.view<raro::AdditiveSession>()->patternLength[0], 64u);
    }
}

TEST(Additive, CodeNeverExceedsTheMask) {
    std::mt19937 rng(7);
    // With digits up to 9 the weighted sum can go far beyond 31 in both directions, up to 4 * 50 *
    // 9 = 1800.
    std::uniform_real_distribution<float> weight(-50.0f, 50.0f);
    raro::VantorAdditivePulse gen(raro::DAC_LINEAR, 5);
    Voice v;
    v.start(gen, "9876543210123456789");
    for (int i = 0; i < 2000; ++i) {
        // New weights before each single code, so the limit is tested on many different sums
        // within one running voice.
        for (float& m : v.mod) m = weight(rng);
        ASSERT_LE(v.codes(1)[0], 31);
    }
}

// ---------------------------------------------------------------------------
// Experiments

TEST(Experiments, FormulasAtFixedCounters) {
    // Low 8 bits of each mode's formula, modes 0..10.
    struct Row {
        uint32_t t;
        // The index is the mode, 0 to 10.
        int codes[11];
    };
    const Row rows[] = {
        {0x12345678, {80, 0, 16, 72, 198, 208, 173, 236, 8, 240, 232}},
        {0xFFFFFFFF, {255, 214, 3, 193, 242, 253, 241, 249, 255, 255, 255}},
        {0x9ABCDEF0, {208, 224, 224, 16, 226, 209, 201, 32, 176, 64, 48}},
    };
    // Calls the formula directly, without a voice. Only the low 8 bits are compared, since they
    // are what an 8-bit DAC code can hold.
    for (const Row& row : rows)
        for (uint32_t mode = 0; mode <= 10; ++mode)
            EXPECT_EQ(raro::experimentValue(mode, row.t) & 0xFFu, static_cast<uint32_t>(row.codes[mode]))
                << "mode " << mode << " t " << row.t;
}

TEST(Experiments, FirstCodesOfEachMode) {
    struct Row {
        float input;
        std::vector<int> codes;
    };
    // Each row is the selecting input and the first four codes of a newly started voice.
    const Row rows[] = {
        {0, {126, 126, 0, 0}},      {1, {126, 128, 130, 132}}, {2, {126, 127, 128, 129}},
        {3, {126, 127, 0, 0}},      {4, {126, 126, 146, 146}}, {5, {126, 126, 146, 146}},
        {6, {127, 128, 128, 128}},  {7, {128, 148, 168, 188}}, {8, {126, 112, 116, 6}},
        {9, {128, 128, 128, 128}},  {10, {128, 128, 128, 128}},
        {300, {0, 0, 0, 0}},        // low 8 bits: mode 44, start value of index 12
        {0.9f, {126, 126, 0, 0}},   // truncated to mode 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        raro::VantorDACExperiments gen(raro::DAC_LINEAR, 8);
        Voice v;
        // Set before start because the counter's first value depends on the mode.
        v.mod[0] = row.input;
        v.start(gen);
        EXPECT_EQ(v.codes(4), row.codes);
    }
}

TEST(Experiments, ModeChangeKeepsTheCounter) {
    raro::VantorDACExperiments gen(raro::DAC_LINEAR, 8);
    Voice v;
    v.start(gen);
    v.codes(2);  // mode 0 from 0x7E7E: the counter is now 0x7E80
    v.mod[0] = 1.0f;
    // A voice started in mode 1 begins with 126 and 128, as in the table of the test above.
    // Getting 0 and 10 shows that the new mode went on from the running counter.
    EXPECT_EQ(v.codes(2), (std::vector<int>{0, 10}));
    // Two codes in each mode, one count per code: 0x7E7E + 4 = 0x7E82.
    EXPECT_EQ(v.view<raro::DACExpSession>()->counter, 0x7E82u);
}

TEST(Experiments, TextLengthSetsCodesPerPeriod) {
    raro::VantorDACExperiments gen(raro::DAC_LINEAR, 8);
    Voice v;
    v.mod[0] = 1.0f;
    v.rs()->pitchRatio = voicetest::ratioFor(441.0);  // 100 samples per period
    v.start(gen, "abcd");
    // One second at 44100 Hz holds 441 periods of 100 samples. With four characters of text a code
    // lasts 25 samples, so the counter advances by 1764 from mode 1's start value 0x83F.
    v.renderAll(gen, 44100);
    // 4 codes per period, 441 periods.
    EXPECT_EQ(v.view<raro::DACExpSession>()->counter, 0x83Fu + 4u * 441u);
}
