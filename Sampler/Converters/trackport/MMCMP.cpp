#include "MMCMP.h"

#include <cstring>

namespace trackport {

namespace {

constexpr unsigned kFileHeader = 10;  // signature and header size
constexpr unsigned kHeader = 14;
constexpr unsigned kBlockHeader = 20;
constexpr unsigned kSubBlock = 8;
constexpr uint16_t kCompressedFlag = 0x0001;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

MMCMPResult unpackMMCMP(const unsigned char* data, unsigned length, std::vector<unsigned char>& out) {
    out.clear();
    if (!data || length < kFileHeader + kHeader || std::memcmp(data, "ziRCONia", 8) != 0)
        return MMCMPResult::NotPacked;
    if (u16(data + 8) < kHeader) return MMCMPResult::Broken;
    const unsigned char* header = data + kFileHeader;
    const uint64_t blocks = u16(header + 2);
    const uint32_t unpackedSize = u32(header + 4);
    const uint64_t table = u32(header + 8);
    if (blocks == 0 || unpackedSize < 16 || unpackedSize > kMaxMMCMPUnpackedSize || table + 4 * blocks > length)
        return MMCMPResult::Broken;

    // Look at every block before anything is allocated.
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t at = u32(data + table + 4 * b);
        if (at + kBlockHeader > length) return MMCMPResult::Broken;
        if (u16(data + at + 14) & kCompressedFlag) return MMCMPResult::Compressed;
    }

    out.assign(unpackedSize, 0);
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t at = u32(data + table + 4 * b);
        const uint64_t subBlocks = u16(data + at + 12);
        uint64_t cursor = at + kBlockHeader + kSubBlock * subBlocks;
        if (cursor > length) {
            out.clear();
            return MMCMPResult::Broken;
        }
        for (uint64_t s = 0; s < subBlocks; ++s) {
            const unsigned char* sub = data + at + kBlockHeader + kSubBlock * s;
            const uint64_t position = u32(sub);
            const uint64_t size = u32(sub + 4);
            if (position + size > unpackedSize || cursor + size > length) {
                out.clear();
                return MMCMPResult::Broken;
            }
            std::memcpy(out.data() + position, data + cursor, size);
            cursor += size;
        }
    }
    return MMCMPResult::Unpacked;
}

}  // namespace trackport
