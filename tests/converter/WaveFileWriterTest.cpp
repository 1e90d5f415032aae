// WAV files as written byte by byte; libsndfile and sox read them in
// test_trackport.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "VTC/WaveFileWriter.h"

namespace {

// Assembles a little-endian value byte by byte, so the result is the same on any host. The casts
// to unsigned char stop bytes from 0x80 up from sign-extending, and the top byte is widened to
// uint32_t before its shift so it cannot run into an int's sign bit. Bytes 0C 04 00 00 give 12 + 4
// * 256 = 1036, the RIFF size of a 1044-byte file.
uint32_t le32(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

TEST(WaveFileWriterTest, LayoutsOfTheConvertersFiles) {
    testenv::ScopedHome dir;
    struct Case {
        const char* what;
        bool smpl;
        unsigned bits;
        size_t fileSize, dataChunkAt;
        uint32_t format, byteRate, blockAlign;
    };
    // Sizes follow from the layout: 36 bytes of RIFF header and fmt chunk, an 8-byte data header
    // and 1000 data bytes make 1044. A smpl chunk adds 8 + 60 = 68, moving data from 36 to 104.
    // The byte rate is 8363 times the block size, so 16-bit mono gives 16726. Format 1 is integer
    // PCM, 3 floating point.
    const Case cases[] = {
        {"8-bit mono", false, 8, 1044, 36, 1, 8363, 1},
        {"8-bit mono with a loop", true, 8, 1112, 104, 1, 8363, 1},
        {"16-bit mono", false, 16, 1044, 36, 1, 16726, 2},
        {"32-bit is floating point", false, 32, 1044, 36, 3, 33452, 4},
    };
    // 1000 divides evenly by each block size used here (1, 2 and 4), and the pattern runs through
    // all byte values.
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "w.wav";
        FILE* f = std::fopen(path.c_str(), "w+b");
        {
            vantor::WaveFileWriter w(f);
            if (c.smpl) {
                EXPECT_TRUE(w.appendWAVE_smpl(0, 100, 1499));
            }
            w.prepareData(8363, 1, c.bits);
            // Once prepareData has run, the writer must refuse further chunks; the size check
            // below also shows that nothing was written for this one.
            EXPECT_FALSE(w.appendWAVE_smpl(0, 1, 2));
            EXPECT_EQ(w.writeData(data.data(), 1000), 1000u);
            EXPECT_TRUE(w.close());
            EXPECT_EQ(std::ftell(f), 36);
        }
        // The writer leaves the stream open, so the test closes it, which also flushes it before
        // the file is read back.
        std::fclose(f);
        const std::string b = testenv::readFile(path);
        // An assertion, because the fixed offsets below index into the string.
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(b, 4), c.fileSize - 8);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le16(b, 20), c.format);
        EXPECT_EQ(le16(b, 22), 1u);
        EXPECT_EQ(le32(b, 24), 8363u);
        EXPECT_EQ(le32(b, 28), c.byteRate);
        EXPECT_EQ(le16(b, 32), c.blockAlign);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(b.substr(c.dataChunkAt, 4), "data");
        EXPECT_EQ(le32(b, c.dataChunkAt + 4), 1000u);
        EXPECT_EQ(std::memcmp(b.data() + c.dataChunkAt + 8, data.data(), 1000), 0);
        // Offsets count from the chunk's start at 36: the loop count is at 36, and the first
        // loop's start and end are at 52 and 56. The end is stored as passed, although 1499 lies
        // past the 1000 frames.
        if (c.smpl) {
            EXPECT_EQ(b.substr(36, 4), "smpl");
            EXPECT_EQ(le32(b, 40), 60u);
            EXPECT_EQ(le32(b, 36 + 36), 1u);
            EXPECT_EQ(le32(b, 36 + 52), 100u);
            EXPECT_EQ(le32(b, 36 + 56), 1499u);
        }
    }
}

TEST(WaveFileWriterTest, OddDataHasNoPadAndExtraChunksComeFirst) {
    testenv::ScopedHome dir;
    const std::string path = dir / "odd.wav";
    FILE* f = std::fopen(path.c_str(), "w+b");
    {
        vantor::WaveFileWriter w(f);
        uint32_t id;
        // Copying the characters keeps them in file order whatever the host's byte order.
        std::memcpy(&id, "note", 4);
        EXPECT_TRUE(w.appendChunk(id, 3, "abc"));
        w.prepareData(44100, 2, 16);
        w.writeData("xyz", 3);
    }  // closed by the destructor
    std::fclose(f);
    const std::string b = testenv::readFile(path);
    // The note chunk takes 8 + 3 = 11 bytes without padding, so data begins at the odd offset 47
    // and its size field is at 51.
    ASSERT_EQ(b.size(), 36u + 11 + 8 + 3);
    EXPECT_EQ(b.substr(36, 4), "note");
    EXPECT_EQ(b.substr(47, 4), "data");
    EXPECT_EQ(le32(b, 51), 3u);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
}

TEST(WaveFileWriterTest, CloseReportsFailedWrites) {
    testenv::ScopedHome dir;
    const std::string path = dir / "ro.wav";
    // The file has to exist before it can be opened for reading only.
    testenv::writeFile(path, "");
    FILE* f = std::fopen(path.c_str(), "rb");  // every write fails
    ASSERT_NE(f, nullptr);
    vantor::WaveFileWriter w(f);
    w.prepareData(8363, 1, 8);
    w.writeData("abcd", 4);
    EXPECT_FALSE(w.close());
    std::fclose(f);
}

}  // namespace
