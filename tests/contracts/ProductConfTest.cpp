// The product block must be byte for byte what the front ends and their
// hosts read at fixed offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ProductConf.h"

namespace {

// The expected 256 bytes, written at raw offsets without the struct.
std::vector<uint8_t> expectedImage(bool vstCopy) {
    // Starting from zeros means that every byte not set below is also checked, and must be 0 in
    // the real block.
    std::vector<uint8_t> b(256, 0);
    // Writes the lowest byte first whatever the machine's byte order: 0x12345678 becomes 78 56 34
    // 12.
    auto u32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The terminator is not copied; the zero-filled buffer supplies it.
    auto text = [&](size_t off, const char* s) { std::memcpy(&b[off], s, std::strlen(s)); };
    u32(0, 0x12345678);
    u32(8, 0x564E544F);
    u32(16, 2);
    u32(20, 1);
    u32(24, 1);
    u32(36, 128);
    text(64, "Vantor Sound Design, Inc");
    text(128, "blipforge");
    b[192] = 1;
    // The one byte in which the two copies differ.
    b[193] = vstCopy ? 1 : 0;
    u32(200, 32);
    u32(204, 1);
    u32(208, 0x564E4D4F);
    u32(252, 0x87654321);
    return b;
}

}  // namespace

TEST(ProductConf, ByteImageMatchesTheTable) {
    for (bool vst : {false, true}) {
        const ProductConf conf = makeProductConf(vst);
        std::vector<uint8_t> actual(256);
        std::memcpy(actual.data(), &conf, 256);
        EXPECT_EQ(actual, expectedImage(vst)) << (vst ? "VST copy" : "stereo copy");
    }
}

TEST(ProductConf, CodesReadAsTheirFourCharacters) {
    const ProductConf conf = makeProductConf(false);
    const char* bytes = reinterpret_cast<const char*>(&conf);
    // Stored lowest byte first, 0x564E544F is 4F 54 4E 56, which reads "OTNV" and not "VNTO".
    EXPECT_EQ(std::string(bytes + 8, 4), "OTNV");
    EXPECT_EQ(std::string(bytes + 208, 4), "OMNV");
}

TEST(ProductConf, FormInEffect) {
    // The stereo form takes its outputs and code from offsets 16 and 8, the multi-output form from
    // 200 and 208.
    const struct {
        bool vst;
        int ins, outs;
        uint32_t code;
    } rows[] = {
        {false, 0, 2, 0x564E544F},  // standalone and RTAS: stereo form
        {true, 0, 32, 0x564E4D4F},  // VST: multi-output form
    };
    for (const auto& r : rows) {
        const ProductConf conf = makeProductConf(r.vst);
        EXPECT_EQ(productAudioIns(conf), r.ins);
        EXPECT_EQ(productAudioOuts(conf), r.outs);
        EXPECT_EQ(productUniqueCode(conf), r.code);
    }
    // Being the VST copy is not enough: clearing multiAvailable alone turns the multi-output form
    // off.
    ProductConf noMulti = makeProductConf(true);
    noMulti.multiAvailable = 0;
    EXPECT_FALSE(noMulti.isMulti());
}
