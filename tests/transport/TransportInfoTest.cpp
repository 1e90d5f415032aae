// The transport record: reset values, the per-block derivation and check,
// the description line, the guards of the bar and beat counts, and a
// cross-check of the arithmetic against exact rationals (crosscheck.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "TestEnv.h"
#include "transport/TransportInfo.h"

using namespace vantor;

namespace {

// Builds transport records by hand, runs them through the reset, derive, check, describe and
// bar/beat count functions, and compares the outcome with figures worked out beforehand. A record
// starts as the reset defaults plus the few fields a case needs, so a failure points at those
// fields. The tables use -1 or a NaN to mark a result that is not compared. The last test instead
// takes its inputs and accepted answers from lines printed by a Python script. The tests share no
// records, so their order does not matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Whatever is not passed in keeps its reset value, also the derived fields: barLengthPpq is still
// 4.0 here, even for 6/8.
QESyncInfo playingAt(double ppq, double bar, double tempo = 120.0, int num = 4, int den = 4) {
    QESyncInfo s;
    resetTransportInfo(&s);
    s.ppqPos = ppq;
    s.barStartPos = bar;
    s.tempo = tempo;
    s.timeSigNumerator = num;
    s.timeSigDenominator = den;
    s.playing = 1;
    return s;
}

}  // namespace

TEST(TransportInfo, ResetGivesTheDerivedDefaults) {
    QESyncInfo s;
    // The garbage fill exposes a field that the reset does not write; a zeroed record would hide
    // that for playing, reserved0 or the positions.
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_TRUE(resetTransportInfo(&s));
    EXPECT_EQ(s.tempo, 120.0);
    EXPECT_EQ(s.timeSigNumerator, 4);
    EXPECT_EQ(s.timeSigDenominator, 4);
    EXPECT_EQ(s.barLengthPpq, 4.0);
    EXPECT_EQ(s.blockLength, 256);
    EXPECT_EQ(s.sampleRate, 44100.0);
    EXPECT_EQ(s.samplesToNextBar, 0);
    // At 120 BPM and 44100 a quarter note is 22050 samples, so 256 frames are 256 / 22050 =
    // 0.01161 quarter notes.
    EXPECT_EQ(s.blockLengthPpq, 0.011609977324263039);
    EXPECT_EQ(s.barStartsInBlock, 1);
    EXPECT_EQ(s.loopStartsInBlock, 0);
    EXPECT_EQ(s.playing, 0);
    EXPECT_EQ(s.reserved0, 0);
    for (uint8_t b : s.reserved1) EXPECT_EQ(b, 0);
    EXPECT_EQ(s.ppqPos, 0.0);
    EXPECT_EQ(s.previousPpqPos, 0.0);
}

// One block derived from a playing (or stopped) record: the code, the flags
// and the derived fields.
TEST(TransportInfo, DerivationTable) {
    struct Row {
        const char* what;
        QESyncInfo s;
        int32_t frames;
        bool valid;
        int32_t toBar;         // -1: not checked
        double blockPpq;       // NaN: not checked
        int barInBlock;        // -1: not checked
        uint8_t playingAfter;
        uint8_t loopAfter;
    };
    auto loop = [](QESyncInfo s, double a, double b) {
        s.loopActive = 1;
        s.loopStartPos = a;
        s.loopEndPos = b;
        return s;
    };
    auto stopped = [](QESyncInfo s) {
        s.playing = 0;
        return s;
    };
    // Stopped on purpose: a stopped record skips the checks, so the zero denominator is accepted
    // here, while CheckCodes expects 6 for it on a playing record.
    QESyncInfo denZero = stopped(playingAt(1, 0));
    denZero.timeSigDenominator = 0;
    QESyncInfo numZero = playingAt(1, 0);
    numZero.timeSigNumerator = 0;
    QESyncInfo negDen = playingAt(1, 0);
    negDen.timeSigDenominator = -4;
    QESyncInfo nanPpq = playingAt(kNaN, 0);
    // From 3.5 to the bar end at 4 is half a quarter note, 11025 samples, and 512 frames are 512 /
    // 22050 = 0.02322 quarter notes. From 3.99 such a block ends near 4.013, past the bar line, so
    // barStartsInBlock is 1. In an accepted playing record at 6, loopActive stays set for the loop
    // 4..8 but is cleared for 0..4 and 16..20.
    const Row rows[] = {
        {"120 BPM at 3.5 quarter notes", playingAt(3.5, 0), 512, true, 11025, 0.023219954648526078, 0, 1, 0},
        {"on the bar start", playingAt(8, 8), 512, true, 0, NAN, 1, 1, 0},
        {"the block reaches the next bar", playingAt(3.99, 0), 512, true, -1, NAN, 1, 1, 0},
        {"tempo 0 while playing", playingAt(1, 0, 0.0), 512, false, -1, NAN, -1, 0, 0},
        {"tempo 0 while stopped", stopped(playingAt(1, 0, 0.0)), 512, true, 0, 0.0, -1, 0, 0},
        {"negative position", playingAt(-1, -4), 512, false, -1, NAN, -1, 0, 0},
        {"numerator 0", numZero, 512, false, -1, NAN, -1, 0, 0},
        {"negative denominator", negDen, 512, false, -1, NAN, -1, 0, 0},
        {"bar start after the position", playingAt(3, 4), 512, false, -1, NAN, -1, 0, 0},
        {"position beyond the bar", playingAt(9, 4), 512, false, -1, NAN, -1, 0, 0},
        {"loop 8..4", loop(playingAt(5, 4), 8, 4), 512, false, -1, NAN, -1, 0, 1},
        {"loop end negative", loop(playingAt(5, 4), 0, -1), 512, false, -1, NAN, -1, 0, 1},
        {"loop start negative", loop(playingAt(5, 4), -1, 4), 512, false, -1, NAN, -1, 0, 1},
        {"loop 0..4 left behind at 6", loop(playingAt(6, 4), 0, 4), 512, true, -1, NAN, -1, 1, 0},
        {"loop ahead of the block", loop(playingAt(6, 4), 16, 20), 512, true, -1, NAN, -1, 1, 0},
        {"loop around the position", loop(playingAt(6, 4), 4, 8), 512, true, -1, NAN, -1, 1, 1},
        {"denominator 0 while stopped", denZero, 512, true, -1, NAN, -1, 0, 0},
        {"a position that is not a number passes", nanPpq, 512, true, 0, NAN, -1, 1, 0},
        {"frames beyond 16 bits", stopped(playingAt(0, 0)), 100000, true, 0, NAN, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QESyncInfo s = row.s;
        std::string text;
        // A rejected record loses its playing flag but keeps loopActive, as the loop 8..4 row
        // shows. The text is written only on rejection, so it must be empty exactly when the call
        // returns true.
        EXPECT_EQ(deriveTransportInfo(&s, row.frames, "test", &text, false, 44100.0), row.valid);
        EXPECT_EQ(text.empty(), row.valid);
        if (row.toBar >= 0) {
            EXPECT_EQ(s.samplesToNextBar, row.toBar);
        }
        // NaN compares unequal even to itself, so the mark for "not checked" has to be found with
        // isnan.
        if (!std::isnan(row.blockPpq)) {
            EXPECT_EQ(s.blockLengthPpq, row.blockPpq);
        }
        if (row.barInBlock >= 0) {
            EXPECT_EQ(s.barStartsInBlock, row.barInBlock);
        }
        EXPECT_EQ(s.playing, row.playingAfter);
        EXPECT_EQ(s.loopActive, row.loopAfter);
        // The stored length saturates instead of wrapping: 100000 frames are kept as 32767.
        EXPECT_EQ(s.blockLength, row.frames > 32767 ? 32767 : row.frames);
    }
}

TEST(TransportInfo, CheckCodes) {
    struct Row {
        const char* what;
        void (*change)(QESyncInfo&);
        int32_t code;
    };
    // The base record plays at 1 in a 4/4 bar from 0 to 4. A bar start of 2 therefore lies ahead
    // of the position, and 4.5 lies past the bar end. The last row has a tempo and rate unfit for
    // playing, yet returns 0 because playing is 0.
    const Row rows[] = {
        {"valid", [](QESyncInfo&) {}, 0},
        {"rate 0", [](QESyncInfo& s) { s.sampleRate = 0; }, 1},
        {"tempo negative", [](QESyncInfo& s) { s.tempo = -1; }, 3},
        {"position negative", [](QESyncInfo& s) { s.ppqPos = -0.5; }, 4},
        {"numerator 0", [](QESyncInfo& s) { s.timeSigNumerator = 0; }, 5},
        {"denominator 0", [](QESyncInfo& s) { s.timeSigDenominator = 0; }, 6},
        {"bar start ahead", [](QESyncInfo& s) { s.barStartPos = 2; }, 7},
        {"past the bar", [](QESyncInfo& s) { s.ppqPos = 4.5; }, 8},
        {"stopped checks nothing", [](QESyncInfo& s) { s.playing = 0; s.tempo = 0; s.sampleRate = -1; }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QESyncInfo s = playingAt(1, 0);
        row.change(s);
        EXPECT_EQ(checkTransportInfo(&s), row.code);
    }
}

TEST(TransportInfo, DescriptionLine) {
    QESyncInfo s = playingAt(1, 0, 0.0);
    std::string text;
    EXPECT_FALSE(deriveTransportInfo(&s, 512, nullptr, &text, false, 44100.0));
    // Tempo 0 while playing is code 3, and the line opens with the code padded to two places.
    // rfind from 0 can match only at the front, so this is a prefix test.
    EXPECT_EQ(text.rfind(" 3 ppq:", 0), 0u) << text;

    // Every width on one line.
    QESyncInfo d = playingAt(5.5, 4, 96.5, 6, 8);
    d.blockLengthPpq = 0.25;
    d.previousPpqPos = 5.0;
    d.blockLength = 512;
    d.sampleRate = 48000;
    d.samplePos = 1234;
    d.loopStartPos = 2;
    d.loopEndPos = 10;
    d.loopActive = 1;
    EXPECT_TRUE(describeTransportInfo(&d, 0, &text));
    EXPECT_EQ(text,
              " 0 ppq:       5.5 L:      0.25 D:         0.5 bar:     4 (6/8) bpm:  96.5 play:1 loop:1 diff:0"
              " sr:48000 sl:  512 sp:1234 ls:2 le:10");
    // Describing also stores the current position as the previous one. So the first line has D:
    // 5.5 - 5.0 = 0.5 and the next one D: 0, and the two calls cannot be swapped.
    EXPECT_EQ(d.previousPpqPos, 5.5);
    EXPECT_FALSE(describeTransportInfo(&d, 11, &text));
    EXPECT_EQ(text.rfind("11 ppq:       5.5 L:      0.25 D:           0 bar:", 0), 0u) << text;

    // Quiet, or without a text, nothing is described.
    QESyncInfo q = playingAt(1, 0, 0.0);
    text.clear();
    EXPECT_FALSE(deriveTransportInfo(&q, 512, nullptr, &text, true, 44100.0));
    EXPECT_TRUE(text.empty());
    // A description would have moved this to 1. Quiet drops the text and that side effect, but the
    // record is still rejected.
    EXPECT_EQ(q.previousPpqPos, 0.0);
}

// Far positions, tiny bars and odd tempi end at once with a bounded answer.
TEST(TransportInfo, CountGuards) {
    struct Row {
        const char* what;
        double tempo, ppq, bar, num, den, rate;
        int64_t toBar;   // -1: only "finishes and is not negative"
        int64_t toBeat;  // -1: likewise
    };
    // At 43.5 the position is ten bars and 3.5 quarter notes on, so the bar count is 11025, as at
    // 3.5. With the bar start at 8.5 and the position at 0.5 the distance is whole bars, and one
    // full bar, 4 * 22050 = 88200, comes back rather than 0. A tempo of 1e-300 would need about
    // 1e306 samples, more than int64_t holds, so the answer is 0.
    const Row rows[] = {
        {"tempo 0", 0, 3.5, 0, 4, 4, 44100, 0, 0},
        {"tempo negative", -120, 3.5, 0, 4, 4, 44100, 0, 0},
        {"tempo not a number", kNaN, 3.5, 0, 4, 4, 44100, 0, 0},
        {"tempo infinite", kInf, 3.5, 0, 4, 4, 44100, 0, 0},
        {"position not a number", 120, kNaN, 0, 4, 4, 44100, 0, 0},
        {"position far ahead", 120, 1e300, 0, 4, 4, 44100, -1, -1},
        {"bar start far behind", 120, 3.5, -1e18, 4, 4, 44100, -1, -1},
        {"tiny bar", 120, 1e9 + 0.5, 0, 1e-300, 4, 44100, -1, -1},
        {"denominator 0 counts 4/4", 120, 3.5, 0, 4, 0, 44100, 11025, 11025},
        {"rate infinite", 120, 3.5, 0, 4, 4, kInf, 0, 0},
        {"count beyond 64 bits", 1e-300, 3.5, 0, 4, 4, 44100, 0, 0},
        {"ten bars behind reduces to the bar", 120, 43.5, 0, 4, 4, 44100, 11025, 0},
        {"whole bars ahead land on the bar end", 120, 0.5, 8.5, 4, 4, 44100, 88200, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int64_t toBar = samplesToNextBar(row.tempo, row.ppq, row.bar, row.num, row.den, row.rate);
        int64_t toBeat = samplesToNextBeat(row.tempo, row.ppq, row.bar, row.num, row.den, row.rate);
        EXPECT_GE(toBar, 0);
        EXPECT_GE(toBeat, 0);
        if (row.toBar >= 0) {
            EXPECT_EQ(toBar, row.toBar);
        }
        if (row.toBeat >= 0) {
            EXPECT_EQ(toBeat, row.toBeat);
        }
    }
}

TEST(TransportInfo, BarStartFromPositionKeepsWhatItCannotCompute) {
    struct Row {
        double ppq, length, expected;
        bool computed;
    };
    // The position is rounded down to whole bars: 7 / 3 gives 2 bars, so 6. 1e12 / 4 would be bar
    // 2.5e11, which is refused just like a length of 0, infinity or NaN.
    const Row rows[] = {
        {7.0, 3.0, 6.0, true},     // 6/8 at 7 quarter notes
        {3.5, 4.0, 0.0, true},
        {8.0, 4.0, 8.0, true},
        {7.0, 0.0, -1.0, false},   // numerator 0
        {7.0, kNaN, -1.0, false},  // 0/0
        {7.0, kInf, -1.0, false},  // denominator 0
        {1e12, 4.0, -1.0, false},  // bar number beyond 32 bits
        {kNaN, 4.0, -1.0, false},
    };
    for (const Row& row : rows) {
        // None of the computed rows yields -1, so finding it afterwards shows that a refused call
        // left the output alone.
        double bar = -1.0;
        EXPECT_EQ(barStartFromPosition(row.ppq, row.length, &bar), row.computed) << row.ppq << " / " << row.length;
        EXPECT_EQ(bar, row.expected);
    }
}

TEST(TransportInfo, ArithmeticAgreesWithExactRationals) {
    auto run = testenv::run(testenv::python() + " " KELT_SOURCE_DIR "/tests/transport/crosscheck.py");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind, colon;
        in >> kind;
        SCOPED_TRACE(line);
        // The script's field order differs from the argument order of the functions. The separator
        // is read as a word, so a space must follow it, or it would swallow the first expected
        // number.
        if (kind == "bar" || kind == "beat") {
            double tempo, rate, ppq, bar;
            int num, den;
            in >> tempo >> rate >> num >> den >> ppq >> bar >> colon;
            int64_t n = kind == "bar" ? samplesToNextBar(tempo, ppq, bar, num, den, rate)
                                      : samplesToNextBeat(tempo, ppq, bar, num, den, rate);
            // After the separator come lo hi pairs, ends included, and the count may lie in any of
            // them. A line without a pair fails.
            bool inRange = false;
            int64_t lo, hi;
            while (in >> lo >> hi) inRange = inRange || (n >= lo && n <= hi);
            EXPECT_TRUE(inRange) << "got " << n;
        } else if (kind == "block") {
            double tempo, rate, expected;
            int frames;
            in >> tempo >> rate >> frames >> colon >> expected;
            QESyncInfo s;
            resetTransportInfo(&s);
            s.tempo = tempo;
            ASSERT_TRUE(deriveTransportInfo(&s, frames, nullptr, nullptr, true, rate));
            EXPECT_NEAR(s.blockLengthPpq, expected, std::abs(expected) * 1e-13);
        } else if (kind == "start") {
            double ppq, option;
            int num, den;
            in >> ppq >> num >> den >> colon;
            double bar = -1.0;
            // The bar length in quarter notes: 6/8 gives 3. The 4.0 keeps the division out of
            // integers.
            ASSERT_TRUE(barStartFromPosition(ppq, num * 4.0 / den, &bar));
            bool any = false;
            while (in >> option) any = any || bar == option;
            EXPECT_TRUE(any) << "got " << bar;
        } else {
            ADD_FAILURE() << "unknown line";
        }
        ++cases;
    }
    // Catches a script that exits with 0 but prints little, which would leave the loop with almost
    // nothing to compare.
    EXPECT_GT(cases, 1000);
}
