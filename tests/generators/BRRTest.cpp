// BRR sample generator: block decoding and playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "BRR.h"
#include "TestEnv.h"
#include "VoiceHarness.h"

using voicetest::Voice;

namespace {

// A 9-byte block: header from shift, filter and flags, then 8 data bytes.
std::string brrBlock(int shift, int filter, int flags, const std::vector<uint8_t>& data) {
    std::string b(9, '\0');
    b[0] = static_cast<char>((shift << 4) | (filter << 2) | flags);
    for (size_t i = 0; i < 8 && i < data.size(); ++i) b[1 + i] = static_cast<char>(data[i]);
    return b;
}

// A block whose 16 nibbles are all n (shift 4, no filter): every value is n * 16.
std::string flatBlock(int n, int flags = 0) {
    const uint8_t byte = static_cast<uint8_t>((n << 4) | n);
    return brrBlock(4, 0, flags, std::vector<uint8_t>(8, byte));
}

std::vector<int> decode(const std::string& block, int16_t p1, int16_t p2, const std::string* next = nullptr,
                        int16_t fill = 0) {
    int16_t out[16];
    std::fill(out, out + 16, fill);
    raro::decodeBRRBlock(reinterpret_cast<const uint8_t*>(block.data()),
                         next ? reinterpret_cast<const uint8_t*>(next->data()) : nullptr, p1, p2, out);
    return std::vector<int>(out, out + 16);
}

std::vector<int> prefix(std::vector<int> v, size_t n) {
    v.resize(n);
    return v;
}

}  // namespace

TEST(BRRDecode, ShiftFilterAndClamp) {
    struct Row {
        const char* what;
        std::string block;
        int16_t p1, p2;
        std::vector<int> values;  // leading values expected
    };
    const Row rows[] = {
        {"shift 0: nibbles 7 and -8", brrBlock(0, 0, 0, {0x78}), 0, 0, {6, -8}},
        {"shift 13: a negative nibble", brrBlock(13, 0, 0, {0xF5}), 0, 0, {-4096, 0}},
        {"shift 15: nibbles 1 and -8", brrBlock(15, 0, 0, {0x18}), 0, 0, {0, -4096}},
        {"shift 12: top nibble", brrBlock(12, 0, 0, {0x70}), 0, 0, {28672, 0}},
        {"filter 1", brrBlock(1, 1, 0, {}), 1000, 0, {936, 876, 820, 768, 720}},
        {"filter 3", brrBlock(0, 3, 0, {}), 1000, 500, {1388, 1680, 1890, 2030, 2110}},
        {"filter 2 with varied nibbles",
         brrBlock(0, 2, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}), 200, -100,
         {472, 712, 914, 1078, 1200, 1280, 1320, 1308, 1246, 1140, 996, 824, 632, 428, 218, 12}},
        // Clamped to 32767, then doubled and kept to 16 bits: -2.
        {"clamp wraps", brrBlock(12, 2, 0, {0x70}), 30000, -30000, {-2, -28130}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(prefix(decode(row.block, row.p1, row.p2), row.values.size()), row.values);
    }
}

TEST(BRRDecode, HistoryCarriesIntoTheNextBlock) {
    const std::string block = brrBlock(0, 2, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    int16_t p1 = 200, p2 = -100;
    int16_t out[16];
    raro::decodeBRRBlock(reinterpret_cast<const uint8_t*>(block.data()), nullptr, p1, p2, out);
    EXPECT_EQ(p1, 12);
    EXPECT_EQ(p2, 218);
}

TEST(BRRDecode, EndBlockAfterCutsThisBlockShort) {
    struct Row {
        const char* what;
        int flags;      // of the block decoded
        int nextFlags;  // of the block after it
        bool cut;
    };
    const Row rows[] = {
        {"end block follows", 0, 1, true},
        {"end block follows a loop block", 2, 1, true},
        {"this block has both flags", 3, 1, false},
        {"next block loops too", 0, 3, false},
        {"next block is plain", 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string block = flatBlock(2, row.flags);
        const std::string next = flatBlock(1, row.nextFlags);
        const auto values = decode(block, 0, 0, &next, 100);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(values[k], (row.cut && k >= 7) ? 100 : 32) << k;
    }
    // Without a next block nothing is cut.
    EXPECT_EQ(decode(flatBlock(2), 0, 0, nullptr, 100), std::vector<int>(16, 32));
}

// ---------------------------------------------------------------------------
// Playback

namespace {

struct BRRVoice {
    testenv::ScopedHome home;
    raro::VantorDACBRR gen{raro::DAC_LINEAR, 16};
    Voice voice;

    explicit BRRVoice(const std::string& bytes) {
        const std::string path = home / "sample.brr";
        testenv::writeFile(path, bytes);
        EXPECT_TRUE(gen.init(path.c_str(), nullptr));
    }
};

}  // namespace

TEST(BRRPlayback, OneBlockWithoutLoopEndsInTheFillThatDecodesIt) {
    BRRVoice v(flatBlock(3));
    v.voice.rs()->loopMode = 0;
    v.voice.start(v.gen, "ignored");
    bool sounding = true;
    const auto out = v.voice.render(v.gen, 512, &sounding);
    EXPECT_FALSE(sounding);
    // 16 values at 10.5 samples each were played: the level moved to the block's value.
    EXPECT_GT(std::fabs(out[100]), 0.0f);

    // Called again after the end: answers 0 and writes nothing.
    float* buffer = v.voice.outputBuffer();
    std::fill(buffer, buffer + 512, 123.0f);
    v.voice.render(v.gen, 512, &sounding);
    EXPECT_FALSE(sounding);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buffer[i], 123.0f);
}

TEST(BRRPlayback, OnlyWholeBlocksPlay) {
    // A block plus 4 stray bytes plays as the block alone; 5 bytes play nothing.
    BRRVoice whole(flatBlock(3));
    BRRVoice trailing(flatBlock(3) + "\x11\x22\x33\x44");
    for (BRRVoice* v : {&whole, &trailing}) {
        v->voice.rs()->loopMode = 0;
        v->voice.start(v->gen);
    }
    EXPECT_EQ(trailing.voice.renderAll(trailing.gen, 512), whole.voice.renderAll(whole.gen, 512));

    BRRVoice tiny("\x11\x22\x33\x44\x55");
    tiny.voice.start(tiny.gen);
    bool sounding = true;
    const auto out = tiny.voice.render(tiny.gen, 256, &sounding);
    EXPECT_FALSE(sounding);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST(BRRPlayback, WithoutDataIsSilentAndEnds) {
    raro::VantorDACBRR gen(raro::DAC_LINEAR, 16);
    EXPECT_TRUE(gen.init("", nullptr));
    Voice v;
    v.start(gen);
    bool sounding = true;
    const auto out = v.render(gen, 256, &sounding);
    EXPECT_FALSE(sounding);
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST(BRRPlayback, UnreadableFileFailsInit) {
    testenv::ScopedHome home;
    raro::VantorDACBRR gen(raro::DAC_LINEAR, 16);
    EXPECT_FALSE(gen.init((home / "missing.brr").c_str(), nullptr));
    EXPECT_FALSE(gen.init(home.path().c_str(), nullptr));  // a folder
    EXPECT_EQ(gen.sampleData(), nullptr);
}

TEST(BRRPlayback, LoopModeThreeResumesAtTheLoopStartBlock) {
    struct Row {
        uint32_t loopStart;
        std::vector<uint64_t> positions;  // byte offset of the next block, block after block
    };
    // Four blocks (offsets 0, 9, 18, 27); after the last one the position
    // goes to the loop start block. A loop start past the last block wraps
    // around the block count.
    const Row rows[] = {
        {2, {9, 18, 27, 18, 27, 18}},
        {0, {9, 18, 27, 0, 9, 18}},
        {6, {9, 18, 27, 18, 27, 18}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.loopStart);
        BRRVoice v(flatBlock(1) + flatBlock(2) + flatBlock(3) + flatBlock(4));
        v.voice.rs()->loopMode = 3;
        v.voice.rs()->loopStart = row.loopStart;
        v.voice.start(v.gen);
        auto* s = v.voice.view<raro::DACBRRSession>();
        std::vector<uint64_t> positions;
        for (int i = 0; i < 3000 && positions.size() < 6; ++i) {
            bool sounding = false;
            v.voice.render(v.gen, 1, &sounding);
            ASSERT_TRUE(sounding);
            if (positions.empty() || positions.back() != s->position) positions.push_back(s->position);
        }
        EXPECT_EQ(positions, row.positions);
    }
}

TEST(BRRPlayback, SessionsStartWithAClearHistory) {
    // Prediction filters make each value depend on the ones before: two
    // sessions in the same block memory must still sound the same.
    const std::string sample = brrBlock(6, 2, 0, {0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x70}) +
                               brrBlock(6, 3, 0, {0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x08});
    BRRVoice v(sample);
    v.voice.rs()->loopMode = 0;
    v.voice.start(v.gen);
    const auto first = v.voice.render(v.gen, 2048);
    v.voice.start(v.gen);
    EXPECT_EQ(v.voice.render(v.gen, 2048), first);
}

TEST(BRRPlayback, SixteenValuesPerNotePeriod) {
    // 441 Hz at 44100 Hz: 100 samples per period, 6.25 per value; a
    // one-shot sample of 8 blocks lasts 8 periods.
    std::string sample;
    for (int b = 0; b < 8; ++b) sample += flatBlock(b % 2 ? 5 : -5 & 15);
    BRRVoice v(sample);
    v.voice.rs()->loopMode = 0;
    v.voice.rs()->pitchRatio = voicetest::ratioFor(441.0);
    v.voice.start(v.gen);
    int blocks = 0;
    bool sounding = true;
    while (sounding && blocks < 100) {
        v.voice.render(v.gen, 50, &sounding);
        ++blocks;
    }
    // The last block is decoded at 700 samples: the fill of samples 700..749 ends the voice.
    EXPECT_EQ(blocks, 15);
}

TEST(BRRPlayback, SharedLevelTable) {
    raro::VantorDACBRR gen(raro::DAC_LINEAR, 16);
    ASSERT_NE(raro::g_BRR16Holder.levels, nullptr);
    EXPECT_EQ(raro::g_BRR16Holder.count, 65536u);
    EXPECT_DOUBLE_EQ(raro::g_BRR16Holder.levels[0], 0.9 * (1.0 / 65536 - 1));
    EXPECT_DOUBLE_EQ(raro::g_BRR16Holder.levels[65535], 0.9 * (131071.0 / 65536 - 1));
}
