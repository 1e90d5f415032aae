// The pattern voice: session start, code stepping with the loop modes,
// chip-clock quantisation, the render step and its guards against hostile
// session fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BLITWorker.h"
#include "TestEnv.h"
#include "VantorPulse.h"
#include "VoiceHarness.h"

using raro::DAC_LINEAR;
using raro::DAC_LOGARITHMIC;
using raro::PulseSession;
using raro::PulseSessionBase;
using raro::VantorPulse;
using voicetest::Voice;
using vantor::KELTPluginSDK::CUSTOM_DATA_KIND_BYTES;
using vantor::KELTPluginSDK::CUSTOM_DATA_KIND_FILE;
using vantor::KELTPluginSDK::CustomDataBlock;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The frequency played at a pitchRatio of 1. Dividing a wanted frequency by it gives the ratio to
// set, as in 440 / kMiddleC for a 440 Hz note.
constexpr double kMiddleC = 261.6255653006;

// Runs the two static set-up calls once, before the first test of the suite. A test that plays a
// VantorPulse has to use TEST_F with this fixture, since a plain TEST would not trigger them.
struct PulseVoice : ::testing::Test {
    static void SetUpTestSuite() {
        raro::BLITWorker::init();
        raro::VantorPulseBase::fill_dacs();
    }
};

// Meant for use after Voice::start, when the session fields have been filled in.
PulseSession* sessionOf(Voice& v) { return PulseSessionBase::of<PulseSession>(v.rs()); }

// Uses the stored length because patterns may contain zero bytes. The slot's pointer must not be
// null; slot 1 can be, so callers check it first.
std::string patternOf(PulseSession* s, int slot = 0) {
    return std::string(reinterpret_cast<const char*>(s->pattern[slot]), s->patternLength[slot]);
}

// A custom data block of exactly the size its length field promises, so a
// read past its bytes is caught by the address sanitizer.
std::vector<unsigned char> dataBlock(uint32_t kind, const std::string& bytes) {
    // The header takes 48 bytes: the kind at offset 0, the byte count at offset 40 and zeros
    // elsewhere. The payload follows at offset 48 with no padding after it.
    std::vector<unsigned char> b(48 + bytes.size(), 0);
    std::memcpy(b.data(), &kind, 4);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::memcpy(b.data() + 40, &n, 4);
    std::memcpy(b.data() + 48, bytes.data(), bytes.size());
    return b;
}

}  // namespace

// 4-bit voice "F0" at middle C: +0.84375 for half a period, then -0.84375.
TEST_F(PulseVoice, SquareFromTwoCodes) {
    // All three texts have to give the same wave; a null text, for one, falls back to the pattern
    // F0.
    const char* const texts[] = {"F0", "", nullptr};
    for (const char* text : texts) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.start(gen, text);
        const auto out = v.renderWhileSounding(gen, 400);
        const double half = 44100 / kMiddleC / 2;  // 84.28 samples
        // Each window opens about 20 samples after a change, when the step has settled, and closes
        // before the next one. The changes fall at 0, 84.28 and 168.56 samples, so the windows are
        // 20 to 79, 105 to 164 and 189 to 248.
        for (int i = 20; i < 80; ++i) ASSERT_NEAR(out[i], 0.84375, 1e-6) << i;
        for (int i = 20 + 85; i < 80 + 85; ++i) ASSERT_NEAR(out[i], -0.84375, 1e-6) << i;
        for (int i = 20 + 169; i < 80 + 169; ++i) ASSERT_NEAR(out[i], 0.84375, 1e-6) << i;
        // The change sits half a period after the first, 8 samples late.
        EXPECT_GT(out[static_cast<int>(half) + 6], 0.0f);
        // With half cut to 84, the wave is still positive at sample 90 and already negative at
        // sample 94, which pins the crossing to the few samples around 92.
        EXPECT_LT(out[static_cast<int>(half) + 10], 0.0f);
        EXPECT_EQ(v.rs()->started, 1);
        v.expectOnlyOwnBytesWritten();
    }
}

TEST_F(PulseVoice, LogarithmicVoiceSettlesAtRestMinusLevel) {
    VantorPulse gen(DAC_LOGARITHMIC, 4);
    Voice v;
    v.start(gen, "F");
    const auto out = v.renderWhileSounding(gen, 64);
    // A single repeated code causes no further change of level, so sample 40 shows the settled
    // value, about 0.84443.
    EXPECT_NEAR(out[40], -0.055568259 + 0.9, 1e-6);
}

TEST_F(PulseVoice, OneBitTextPlaysSquare) {
    VantorPulse gen;  // linear, 1 bit
    Voice v;
    v.start(gen, "0101");
    // Four codes share the 168.56 samples of one middle C period, 42.14 each. Samples 30 and 60
    // lie well inside the first and second code, clear of the step between them.
    const auto out = v.renderWhileSounding(gen, 100);
    EXPECT_NEAR(out[30], -0.84375, 1e-6);  // rest 0 minus '0' (+0.84375)
    EXPECT_NEAR(out[60], 0.84375, 1e-6);   // '1' after 42.1 samples
}

// A one-shot voice ends in the block that fetches its last code; the output
// holds its level for the rest of that block, and later calls write nothing.
TEST_F(PulseVoice, OneShotEndsAndStaysEnded) {
    // Modes 0 and 1 both play the pattern once.
    for (int mode : {0, 1}) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.rs()->loopMode = static_cast<uint8_t>(mode);
        v.start(gen, "0F");
        EXPECT_TRUE(gen.render(v.rs(), 64));
        // This block covers samples 64 to 127 and so includes the fetch of F at 84.3. The call
        // returns false although it still fills the whole block, so a false result does not mean
        // that the output is empty.
        EXPECT_FALSE(gen.render(v.rs(), 64));  // 'F' would start at 84.3
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(v.output()[i], -0.84375, 1e-6) << i;
        // Fills the buffer with the guard value, so that any sample written by an ended voice can
        // be told from one left alone.
        v.poisonOutput();
        EXPECT_FALSE(gen.render(v.rs(), 64));
        EXPECT_FALSE(gen.render(v.rs(), 512));
        for (float x : v.output()) EXPECT_EQ(x, voicetest::kGuard);
        // A new session on the same block sounds again.
        v.start(gen, "0F");
        EXPECT_TRUE(gen.render(v.rs(), 64));
    }
}

TEST_F(PulseVoice, CodeOrderByLoopMode) {
    // loopEnd is exclusive: a loop of 2 to 5 plays 01234 and then repeats 234. An end past the
    // pattern, or an empty loop, wraps the whole pattern from 0, whereas a start past the pattern
    // becomes 0 and keeps the end. Starting at 6, beyond the loop, plays 6 and 7, wraps to 0 and
    // only then settles into 234.
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t loopStart, loopEnd;
        double startOffset;
        const char* codes;  // the codes fetched, '|' where the source answered false
    };
    const Case cases[] = {
        {"whole pattern", 2, 0, 0, 0, "0123456701234567"},
        {"unknown mode wraps", 200, 0, 0, 0, "0123456701234567"},
        {"one shot", 0, 0, 0, 0, "01234567|01234567|"},
        {"loop 2..5", 3, 2, 5, 0, "0123423423423423"},
        {"loop end past pattern", 3, 2, 20, 0, "0123456701234567"},
        {"loop start past pattern", 3, 12, 5, 0, "0123401234012340"},
        {"empty loop", 3, 6, 6, 0, "0123456701234567"},
        {"start past loop end", 3, 2, 5, 6, "6701234234234234"},
        {"start offset", 2, 0, 0, 13.9, "5670123456701234"},
    };
    for (const auto& c : cases) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.rs()->loopMode = c.mode;
        v.rs()->loopStart = c.loopStart;
        v.rs()->loopEnd = c.loopEnd;
        v.rs()->startOffset = c.startOffset;
        v.start(gen, "01234567");
        PulseSession* s = sessionOf(v);
        std::string got;
        const size_t want = std::strlen(c.codes);
        while (got.size() < want) {
            unsigned char code = 0;
            // Calls the code source directly, so the order is checked without any dependence on
            // pitch or block size. A false answer still comes with a valid code, the last of the
            // pattern, which is why the mark is added after the code.
            const bool more = s->codeSource(code, s);
            got += static_cast<char>(code);
            if (!more) got += '|';
        }
        // The last turn can add both a code and a mark and so run one character over, hence the
        // cut to the wanted length.
        EXPECT_EQ(got.substr(0, want), c.codes) << c.name;
    }
}

TEST_F(PulseVoice, StartOffsetIsTakenModuloPatternLength) {
    VantorPulse gen(DAC_LINEAR, 4);
    Voice v;
    v.rs()->startOffset = 5.7;
    v.start(gen, "0123");
    // 5.7 is cut to 5, and 5 modulo 4 leaves position 1. It is read before any rendering, since
    // each fetched code moves it on.
    EXPECT_EQ(sessionOf(v)->patternPos[0], 1u);
}

TEST_F(PulseVoice, PatternSources) {
    testenv::ScopedHome home;
    const std::string file = home / "pattern.bin";
    testenv::writeFile(file, std::string("\x00\x0F\x00", 3));
    const auto bytes = dataBlock(CUSTOM_DATA_KIND_BYTES, std::string("\x00\x0F\x0F\x00", 4));
    const auto other = dataBlock(CUSTOM_DATA_KIND_FILE, "abc");
    const std::string text512(512, '0'), text513(513, '0');

    // A readable file takes slot 0 and moves the text or block to slot 1; without a file, these go
    // in slot 0. A star selects the custom data block, but with no block it is kept as a
    // one-character pattern. A text over 512 characters or a block of another kind gives F0 in
    // slot 0, while next to a file the other block leaves slot 1 empty.
    struct Case {
        const char* name;
        bool withFile;
        const char* text;
        const std::vector<unsigned char>* block;
        std::string slot0, slot1;
    };
    const Case cases[] = {
        {"text", false, "0F0F", nullptr, "0F0F", ""},
        {"block of bytes", false, "*", &bytes, std::string("\x00\x0F\x0F\x00", 4), ""},
        {"block of another kind", false, "*", &other, "F0", ""},
        {"star without block", false, "*", nullptr, "*", ""},
        {"text of 512", false, text512.c_str(), nullptr, text512, ""},
        {"text of 513", false, text513.c_str(), nullptr, "F0", ""},
        {"file", true, "", nullptr, std::string("\x00\x0F\x00", 3), ""},
        {"file and text", true, "0F", nullptr, std::string("\x00\x0F\x00", 3), "0F"},
        {"file and block", true, "*", &bytes, std::string("\x00\x0F\x00", 3), std::string("\x00\x0F\x0F\x00", 4)},
        {"file and other block", true, "*", &other, std::string("\x00\x0F\x00", 3), ""},
    };
    for (const auto& c : cases) {
        VantorPulse gen(DAC_LINEAR, 4);
        EXPECT_TRUE(gen.init(c.withFile ? file.c_str() : "", nullptr)) << c.name;
        Voice v;
        // Only a pointer into the vector is stored, so the blocks are declared outside the loop
        // and outlive every voice that uses them.
        if (c.block) v.rs()->customData = reinterpret_cast<CustomDataBlock*>(const_cast<unsigned char*>(c.block->data()));
        v.start(gen, c.text);
        PulseSession* s = sessionOf(v);
        EXPECT_EQ(patternOf(s, 0), c.slot0) << c.name;
        // Slot 1 has a null pattern when there is no second source, and that counts as the empty
        // string here.
        EXPECT_EQ(s->pattern[1] ? patternOf(s, 1) : std::string(), c.slot1) << c.name;
        const auto out = v.renderWhileSounding(gen, 2000);
        EXPECT_TRUE(voicetest::allFinite(out)) << c.name;
        v.expectOnlyOwnBytesWritten();
    }
}

TEST_F(PulseVoice, UnreadablePatternFileFallsBackToText) {
    testenv::ScopedHome home;
    VantorPulse gen(DAC_LINEAR, 4);
    // A failed init is reported but leaves the generator usable: the session started below takes
    // its text as if no file had been named.
    EXPECT_FALSE(gen.init((home / "missing.dmc").c_str(), nullptr));
    EXPECT_FALSE(gen.init(home.path().c_str(), nullptr));  // a folder
    Voice v;
    v.start(gen, "0F");
    EXPECT_EQ(patternOf(sessionOf(v)), "0F");
}

TEST_F(PulseVoice, LengthLimitCutsEveryPattern) {
    struct Case {
        double limit;
        uint64_t length;
    };
    // The limit is cut to a whole number, so 3.9 keeps 3 codes. It can only shorten a pattern, and
    // a negative limit counts as none. Zero is different: it leaves nothing to play, as the silent
    // case among the hostile fields shows.
    for (const Case& c : {Case{3, 3}, Case{3.9, 3}, Case{100, 8}, Case{-5, 8}, Case{1e12, 8}}) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.rs()->dataLengthLimit = c.limit;
        v.start(gen, "01234567");
        EXPECT_EQ(sessionOf(v)->patternLength[0], c.length) << c.limit;
    }
}

// PAL chip clock on a two-code pattern: a 440 Hz note plays 1773447.5 / 4031 Hz.
TEST_F(PulseVoice, ChipClockQuantisesToIntegerDivider) {
    VantorPulse gen(DAC_LINEAR, 4);
    Voice v;
    // Parameter 1 is the chip clock, 2 its division factor, 3 the smallest divider and 4 the
    // largest. The chip base is clock / factor / codes in the pattern: 3546895 / 1 / 2 =
    // 1773447.5.
    v.rs()->constParams[1] = 3546895.0f;
    v.rs()->constParams[2] = 1.0f;
    v.rs()->constParams[3] = 0.0f;
    v.rs()->constParams[4] = 65535.0f;
    v.rs()->pitchRatio = 440.0 / kMiddleC;
    v.start(gen, "F0");
    PulseSession* s = sessionOf(v);
    EXPECT_DOUBLE_EQ(s->chipBase, 1773447.5);
    double f = 440.0;
    // Replaces its argument with the frequency the chip can reach and stores the divider in
    // ticksPerCode. 1773447.5 / 440 is 4030.56, which rounds to 4031 and gives about 439.95 Hz.
    s->quantizeFreq(f);
    EXPECT_DOUBLE_EQ(f, 1773447.5 / 4031);
    EXPECT_EQ(s->ticksPerCode, 4031);

    struct Case {
        int32_t minDivider, maxDivider;
        double note;
        double expected;
    };
    // The ideal divider of 4031 is pulled to the nearer end of the range: to 5000, which lowers
    // the note to about 354.7 Hz, or to 3000, which raises it to about 591.1 Hz.
    const Case limits[] = {
        {5000, 65535, 440.0, 1773447.5 / 5000},  // below the smallest divider
        {0, 3000, 440.0, 1773447.5 / 3000},      // above the largest
        {0, 0, 440.0, 440.0},                    // no largest divider: no quantisation
    };
    for (const auto& c : limits) {
        // Changing the session fields directly is enough, because quantizeFreq reads the range on
        // each call.
        s->minDivider = c.minDivider;
        s->maxDivider = c.maxDivider;
        double g = c.note;
        s->quantizeFreq(g);
        EXPECT_DOUBLE_EQ(g, c.expected) << c.minDivider << ".." << c.maxDivider;
    }
}

TEST_F(PulseVoice, LeakDecaysTowardZero) {
    struct Case {
        float leak;
        double ratio;  // out[i + 1] / out[i] once the impulse is over
    };
    // A leak of x multiplies the level by 1 - x on every sample, so 0.25 leaves 0.75 of it.
    for (const Case& c : {Case{0.0f, 1.0}, Case{0.5f, 0.5}, Case{0.25f, 0.75}}) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.rs()->constParams[0] = c.leak;
        v.start(gen, "F");
        const auto out = v.renderWhileSounding(gen, 30);
        // The single step has fully passed by sample 17 and no other falls within 30 samples, so
        // the ratio of neighbouring samples shows the decay alone.
        for (int i = 17; i < 22; ++i) EXPECT_NEAR(out[i + 1] / out[i], c.ratio, 1e-6) << c.leak << " at " << i;
    }
}

// Out-of-range leaks behave as the nearest end of 0..1; NaN as no leak.
TEST_F(PulseVoice, LeakOutsideRangeIsClamped) {
    // Whole renders are compared for exact equality below. As NaN never equals itself, this also
    // fails if a bad leak puts NaN into the samples.
    auto run = [](float leak) {
        VantorPulse gen(DAC_LINEAR, 4);
        Voice v;
        v.rs()->constParams[0] = leak;
        v.start(gen, "0F37");
        return v.renderWhileSounding(gen, 1000);
    };
    EXPECT_EQ(run(5.0f), run(1.0f));
    EXPECT_EQ(run(-3.0f), run(0.0f));
    EXPECT_EQ(run(std::numeric_limits<float>::quiet_NaN()), run(0.0f));
    EXPECT_EQ(run(std::numeric_limits<float>::infinity()), run(1.0f));
}

// The same voice rendered in blocks of 1, 64 and 512 frames gives the same
// samples: the phase and the impulse tails carry exactly across blocks.
TEST_F(PulseVoice, BlockSizeDoesNotChangeTheSamples) {
    struct Setup {
        const char* text;
        float chipClock;
        float leak;
        double pitch;
    };
    // The setups cover a long pattern at a fractional pitch, the chip clock together with a leak,
    // and fast steps. In the last, four codes at 11 times middle C last about 3.8 samples each at
    // 44100 Hz, so the tails of several steps overlap.
    const Setup setups[] = {{"0123456789ABCDEF", 0.0f, 0.0f, 1.37}, {"F0", 1773447.0f, 0.001f, 2.5},
                            {"0F3C", 0.0f, 0.02f, 11.0}};
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const auto& s : setups) {
            std::vector<std::vector<float>> results;
            for (int block : {1, 64, 512}) {
                VantorPulse gen(DAC_LINEAR, 4);
                Voice v;
                v.rs()->sampleRate = rate;
                v.rs()->pitchRatio = s.pitch;
                v.rs()->constParams[0] = s.leak;
                if (s.chipClock > 0) {
                    v.rs()->constParams[1] = s.chipClock;
                    v.rs()->constParams[2] = 1.0f;
                    v.rs()->constParams[4] = 65535.0f;
                }
                v.start(gen, s.text);
                results.push_back(v.renderWhileSounding(gen, 3000, block));
                v.expectOnlyOwnBytesWritten();
            }
            // Exact equality is intended: a phase or tail rounded or rebuilt at a block boundary
            // would differ from the render in blocks of one frame, where every sample is a
            // boundary.
            EXPECT_EQ(results[0], results[1]) << s.text << " at " << rate;
            EXPECT_EQ(results[0], results[2]) << s.text << " at " << rate;
        }
    }
}

TEST_F(PulseVoice, ZeroFramesWritesNoOutput) {
    VantorPulse gen(DAC_LINEAR, 4);
    Voice v;
    v.start(gen, "0F");
    v.poisonOutput();
    // A block of no frames must not end the voice, so render still returns true.
    EXPECT_TRUE(gen.render(v.rs(), 0));
    for (float x : v.output()) EXPECT_EQ(x, voicetest::kGuard);
}

// Session fields come from the user's instrument files: none of them may
// hang the voice, read past its pattern or write outside its buffers.
TEST_F(PulseVoice, HostileSessionFields) {
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const float fInf = std::numeric_limits<float>::infinity();
    const auto emptyBlock = dataBlock(CUSTOM_DATA_KIND_BYTES, "");
    // silent demands that every sample is exactly 0; the other cases only have to stay finite and
    // within their buffers. setup is a plain function pointer, so its lambdas cannot capture, and
    // the locals they need are passed through statics.
    struct Case {
        const char* name;
        void (*setup)(Voice&);
        const char* text;
        bool silent;
    };
    static float chipClock = 1e6f;
    static const std::vector<unsigned char>* empty = nullptr;
    // Set again on each run because emptyBlock is a local: a pointer kept from an earlier run of a
    // repeated test would dangle.
    empty = &emptyBlock;
    static float nan = fNaN, inf = fInf;
    const Case cases[] = {
        {"divider 0",
         [](Voice& v) {
             // The chip base is 1e6 / 1 / 2 = 500000 Hz and the note about 1046502 Hz. Their
             // quotient of 0.48 rounds to a divider of 0, which the smallest divider of 0 lets
             // through, so the voice has to handle a division by zero.
             v.rs()->constParams[1] = chipClock;
             v.rs()->constParams[2] = 1;
             v.rs()->constParams[3] = 0;
             v.rs()->constParams[4] = 65535;
             v.rs()->pitchRatio = 4000;  // above twice the chip base
         },
         "F0", true},
        {"pitch NaN", [](Voice& v) { v.rs()->pitchRatio = kNaN; }, "F0", true},
        {"pitch infinite", [](Voice& v) { v.rs()->pitchRatio = kInf; }, "F0", true},
        {"pitch negative", [](Voice& v) { v.rs()->pitchRatio = -1; }, "F0", true},
        {"pitch zero", [](Voice& v) { v.rs()->pitchRatio = 0; }, "F0", true},
        // Paced at the work bound rather than silenced: still finite and in bounds
        // (the bounded step count is checked with every generator in generators2).
        {"pitch huge", [](Voice& v) { v.rs()->pitchRatio = 1e300; }, "F0", false},
        {"sample rate zero", [](Voice& v) { v.rs()->sampleRate = 0; }, "F0", true},
        {"sample rate NaN", [](Voice& v) { v.rs()->sampleRate = kNaN; }, "F0", true},
        {"length limit 0", [](Voice& v) { v.rs()->dataLengthLimit = 0; }, "F0", true},
        {"length limit NaN", [](Voice& v) { v.rs()->dataLengthLimit = kNaN; }, "F0", true},
        {"empty block", [](Voice& v) { v.rs()->customData = reinterpret_cast<CustomDataBlock*>(
                                           const_cast<unsigned char*>(empty->data())); },
         "*", true},
        {"empty block one shot",
         [](Voice& v) {
             // A block of zero bytes still counts as the pattern, so the voice stays silent
             // instead of falling back to F0. One-shot mode is tried as well because it ends at
             // the last code, and here there is none.
             v.rs()->loopMode = 0;
             v.rs()->customData = reinterpret_cast<CustomDataBlock*>(const_cast<unsigned char*>(empty->data()));
         },
         "*", true},
        {"loop end past pattern",
         [](Voice& v) {
             // Both loop ends lie far beyond the two codes, so using either one unchecked as a
             // position would read outside the pattern.
             v.rs()->loopMode = 3;
             v.rs()->loopEnd = 1000;
             v.rs()->loopStart = 900;
         },
         "0F", false},
        {"loop mode 255", [](Voice& v) { v.rs()->loopMode = 255; }, "0F", false},
        {"start offset huge", [](Voice& v) { v.rs()->startOffset = 1e30; }, "0F1", false},
        {"start offset NaN", [](Voice& v) { v.rs()->startOffset = kNaN; }, "0F1", false},
        {"start offset infinite", [](Voice& v) { v.rs()->startOffset = kInf; }, "0F1", false},
        {"parameters NaN", [](Voice& v) { for (float& p : v.rs()->constParams) p = nan; }, "0F", false},
        {"parameters infinite", [](Voice& v) { for (float& p : v.rs()->constParams) p = inf; }, "0F", false},
        {"divider factor beyond 32 bits",
         [](Voice& v) {
             v.rs()->constParams[1] = 1e9f;
             // 3e9 is above 2147483647, the largest int32_t, and converting such a float to that
             // type is undefined behaviour in C++.
             v.rs()->constParams[2] = 3e9f;
             v.rs()->constParams[4] = 65535;
         },
         "0F", false},
        {"largest divider negative",
         [](Voice& v) {
             v.rs()->constParams[1] = chipClock;
             v.rs()->constParams[2] = 1;
             // Both divider limits are negative here, a range in which no usable divider exists;
             // the voice must still produce finite output.
             v.rs()->constParams[3] = -7;
             v.rs()->constParams[4] = -1;
         },
         "0F", false},
    };
    for (const auto& c : cases) {
        // Runs every case with both the linear and the logarithmic converter, since silence has to
        // be exactly 0 for either.
        for (int mode : {0, 1}) {
            VantorPulse gen(mode ? DAC_LOGARITHMIC : DAC_LINEAR, 4);
            Voice v;
            // The fields have to be in place before start, which derives the session from them.
            c.setup(v);
            v.start(gen, c.text);
            const auto out = v.renderWhileSounding(gen, 3000, 512);
            EXPECT_TRUE(voicetest::allFinite(out)) << c.name;
            if (c.silent) {
                for (float x : out) ASSERT_EQ(x, 0.0f) << c.name;
            }
            v.expectOnlyOwnBytesWritten();
        }
    }
}

// Pattern files played by the voices the registry makes for them: each code
// holds for one step, and the output sits at the rest level minus the code's
// level.
TEST_F(PulseVoice, PatternFilesPlayTheirLevels) {
    testenv::ScopedHome home;
    struct Case {
        const char* file;
        std::string content;
        raro::PULSE_DAC kind;
        unsigned char bits;
        raro::Encoding encoding;
        std::vector<double> levels;  // expected settled level of each step, from the start
    };
    // Linear 4-bit levels rise by 0.1125 per code, from -0.84375 for 0 to 0.84375 for F. The 6-bit
    // formula gives 0.0140625 for code 32 and 0.8859375 for code 63, and the eight extra entries
    // check that the counter holds at 63.
    std::vector<double> stairs, climb;
    for (int c = 0; c < 16; ++c) stairs.push_back(-0.84375 + 0.1125 * c);
    for (int c = 32; c < 64; ++c) climb.push_back(-0.9 * (1.0 - (2.0 * c + 1.0) / 64));
    for (int i = 0; i < 8; ++i) climb.push_back(0.8859375);
    const Case cases[] = {
        {"stairs.bin", "0123456789ABCDEF", DAC_LINEAR, 4, raro::ENCODING_PLAIN, stairs},
        {"stairs.txt", "0123456789ABCDEF", DAC_LINEAR, 4, raro::ENCODING_PLAIN,
         std::vector<double>(10, -0.84375 + 0.1125 * 3)},
        {"climb.dmc", std::string(64, '\0'), DAC_LINEAR, 6, raro::ENCODING_DELTA, climb},
    };
    for (const auto& c : cases) {
        const std::string path = home / c.file;
        testenv::writeFile(path, c.content);
        VantorPulse gen(c.kind, c.bits, c.encoding);
        ASSERT_TRUE(gen.init(path.c_str(), nullptr)) << c.file;
        // Counts codes after decoding, not bytes: 16 for the stairs files but 512 for the 64 bytes
        // of climb.dmc. The pitch below depends on it, because one wave period spans the whole
        // pattern.
        const uint64_t codes = gen.getFileLength();
        Voice v;
        // 100 samples per code.
        v.rs()->pitchRatio = 44100.0 / 100.0 / static_cast<double>(codes) / kMiddleC;
        v.start(gen, nullptr);
        const auto out = v.renderWhileSounding(gen, static_cast<int>(c.levels.size()) * 100 + 100, 64);
        // Sample 60 of each 100-sample step lies well after the change has settled and well before
        // the next. For step 3 of stairs.bin this is sample 360, expected at -0.84375 + 0.3375 =
        // -0.50625.
        for (size_t step = 0; step < c.levels.size(); ++step)
            EXPECT_NEAR(out[step * 100 + 60], c.levels[step], 1e-5) << c.file << " step " << step;
    }
}
