#include "MMCMP.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace trackport {

namespace {

constexpr unsigned kFileHeader = 10;  // signature and header size
constexpr unsigned kHeader = 14;
constexpr unsigned kBlockHeader = 20;
constexpr unsigned kSubBlock = 8;

constexpr uint16_t kPacked = 0x0001;
constexpr uint16_t kDelta = 0x0002;
constexpr uint16_t k16Bit = 0x0004;
constexpr uint16_t kSigned16 = 0x0200;
constexpr uint16_t kBigEndian = 0x0400;

// The codes of one value size. Per width (bit width + 1 bits read): the
// first code that switches width, and how many more bits the switch reads.
// The switch to the same width escapes the values from `escapeBase` on
// (`escapeBits` more bits; all ones, then one set bit, is the end mark).
struct Codes {
    uint32_t switchAt[16];
    unsigned switchBits[16];
    unsigned widths;
    unsigned escapeBits;
    uint32_t escapeBase;
};
constexpr Codes k8BitCodes = {{0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF8}, {3, 3, 3, 3, 2, 1, 0, 0}, 8, 3, 0xF8};
constexpr Codes k16BitCodes = {{0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0,
                                0x3FF0, 0x7FF0, 0xFFF0},
                               {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               16,
                               4,
                               0xFFF0};

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Block {
    uint64_t subBlocksAt = 0;  // file offset of the sub-block table
    uint64_t dataAt = 0;       // file offset of the data
    uint32_t packedSize = 0;
    uint16_t subBlocks = 0;
    uint16_t flags = 0;
    uint16_t tableSize = 0;
    uint16_t bits = 0;
};

// The bit stream of a packed block, low bit first. A read that needs bits
// past the stream's end fails; bits merely prefetched never count.
class BitReader {
public:
    BitReader(const unsigned char* begin, const unsigned char* end) : _p(begin), _end(end) {}
    bool read(unsigned count, uint32_t& value) {
        while (_count < count) {
            if (_p == _end) return false;
            _buffer |= uint64_t{*_p++} << _count;
            _count += 8;
        }
        value = static_cast<uint32_t>(_buffer & ((uint64_t{1} << count) - 1));
        _buffer >>= count;
        _count -= count;
        return true;
    }

private:
    const unsigned char* _p;
    const unsigned char* _end;
    uint64_t _buffer = 0;
    unsigned _count = 0;
};

enum class Code { Value, Switch, End, Short };

// Reads one code at `width`: a value, a switch of `width`, the end mark,
// or Short when the stream ends inside the code.
Code readCode(BitReader& bits, const Codes& codes, unsigned& width, uint32_t& value) {
    uint32_t code = 0;
    if (!bits.read(width + 1, code)) return Code::Short;
    value = code;
    if (code < codes.switchAt[width]) return Code::Value;
    const unsigned extra = codes.switchBits[width];
    uint32_t low = 0;
    if (!bits.read(extra, low)) return Code::Short;
    const uint32_t newWidth = low + ((code - codes.switchAt[width]) << extra);
    if (newWidth != width) {
        width = newWidth & (codes.widths - 1);
        return Code::Switch;
    }
    const uint32_t allOnes = (1u << codes.escapeBits) - 1;
    uint32_t top = 0;
    if (!bits.read(codes.escapeBits, top)) return Code::Short;
    if (top == allOnes) {
        uint32_t end = 0;
        if (!bits.read(1, end)) return Code::Short;
        if (end) return Code::End;
    }
    value = codes.escapeBase + top;
    return Code::Value;
}

// Where the next unpacked unit goes: the sub-blocks in order, each a run of
// units (bytes, or 16-bit words) inside the unpacked module.
class SubBlockWriter {
public:
    SubBlockWriter(const unsigned char* table, unsigned count, unsigned unit, std::vector<unsigned char>& out)
        : _table(table), _count(count), _unit(unit), _out(out) {}
    // True while a sub-block has room; moves past the full ones.
    bool room() {
        while (_index < _count && _filled >= u32(_table + kSubBlock * _index + 4) / _unit) {
            ++_index;
            _filled = 0;
        }
        return _index < _count;
    }
    // Only after room(): the unit's first byte. The sub-blocks were checked
    // to lie inside the module.
    unsigned char* next() {
        const uint64_t at = u32(_table + kSubBlock * _index) + uint64_t{_filled++} * _unit;
        return _out.data() + at;
    }

private:
    const unsigned char* _table;
    unsigned _count;
    unsigned _unit;
    std::vector<unsigned char>& _out;
    unsigned _index = 0;
    uint32_t _filled = 0;
};

const char* unpackStored(const unsigned char* data, const Block& b, std::vector<unsigned char>& out) {
    uint64_t cursor = b.dataAt;
    for (unsigned s = 0; s < b.subBlocks; ++s) {
        const unsigned char* sub = data + b.subBlocksAt + kSubBlock * s;
        const uint32_t size = u32(sub + 4);
        if (size) std::memcpy(out.data() + u32(sub), data + cursor, size);
        cursor += size;
    }
    return nullptr;
}

// Runs a packed block's stream into its sub-blocks; `store` writes one
// value as the unit at its pointer, or answers why it cannot.
template <typename Store>
const char* unpackStream(const unsigned char* data, const Block& b, const Codes& codes, unsigned unit,
                         std::vector<unsigned char>& out, Store store) {
    BitReader bits(data + b.dataAt + b.tableSize, data + b.dataAt + b.packedSize);
    SubBlockWriter to(data + b.subBlocksAt, b.subBlocks, unit, out);
    unsigned width = b.bits;
    while (to.room()) {
        uint32_t value = 0;
        const Code code = readCode(bits, codes, width, value);
        if (code == Code::Short) return "a packed block runs past its data";
        if (code == Code::End) break;
        if (code == Code::Switch) continue;
        if (const char* why = store(value, to.next())) return why;
    }
    return nullptr;
}

// 8-bit values are indices into the block's translation table.
const char* unpack8Bit(const unsigned char* data, const Block& b, std::vector<unsigned char>& out) {
    const unsigned char* table = data + b.dataAt;
    unsigned previous = 0;
    return unpackStream(data, b, k8BitCodes, 1, out, [&](uint32_t value, unsigned char* to) -> const char* {
        if (value >= b.tableSize) return "a packed value outside its block's table";
        unsigned byte = table[value];
        if (b.flags & kDelta) {
            byte = (byte + previous) & 0xFF;
            previous = byte;
        }
        *to = static_cast<unsigned char>(byte);
        return nullptr;
    });
}

// 16-bit values are zig-zag signed: even values are >= 0, odd ones negative.
const char* unpack16Bit(const unsigned char* data, const Block& b, std::vector<unsigned char>& out) {
    const bool bigEndian = (b.flags & kBigEndian) != 0;
    uint32_t previous = 0;
    return unpackStream(data, b, k16BitCodes, 2, out, [&](uint32_t value, unsigned char* to) -> const char* {
        uint32_t word = (value & 1) ? 0u - ((value + 1) >> 1) : value >> 1;
        if (b.flags & kDelta) {
            word += previous;
            previous = word;
        } else if (!(b.flags & kSigned16)) {
            word ^= 0x8000;
        }
        to[bigEndian ? 1 : 0] = static_cast<unsigned char>(word);
        to[bigEndian ? 0 : 1] = static_cast<unsigned char>(word >> 8);
        return nullptr;
    });
}

// What the blocks checked so far hold.
struct Totals {
    uint64_t bytes = 0;      // in their sub-blocks
    uint64_t subBlocks = 0;  // entries in their sub-block tables
    // Position and size of every sub-block that holds bytes; at most one
    // entry per 8 bytes of the file (the table entries they come from).
    std::vector<std::pair<uint32_t, uint32_t>> spans;
};

// Null when no two sub-blocks share a byte of the unpacked module.
const char* checkNoOverlap(std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (uint64_t{spans[i - 1].first} + spans[i - 1].second > spans[i].first)
            return "sub-blocks overlap: a byte of the module would be written twice";
    }
    return nullptr;
}

// Reads and checks one block's header and sub-block table and adds it to
// `totals`. Null when the block is sound.
const char* checkBlock(const unsigned char* data, size_t length, uint64_t at, uint32_t unpackedSize, Block& b,
                       Totals& totals) {
    if (at + kBlockHeader > length) return "a block lies past the end of the file";
    const unsigned char* h = data + at;
    b.packedSize = u32(h + 4);
    b.subBlocks = u16(h + 12);
    b.flags = u16(h + 14);
    b.tableSize = u16(h + 16);
    b.bits = u16(h + 18);
    b.subBlocksAt = at + kBlockHeader;
    b.dataAt = b.subBlocksAt + uint64_t{kSubBlock} * b.subBlocks;
    if (b.dataAt > length) return "a block's sub-block table runs past the end of the file";
    // A table listing one block many times would have it unpacked again and
    // again: the blocks together hold no more sub-block entries than fit in
    // the file.
    totals.subBlocks += b.subBlocks;
    if (totals.subBlocks > length / kSubBlock) return "more sub-blocks than the file holds";

    const bool packed = (b.flags & kPacked) != 0;
    const unsigned unit = (packed && (b.flags & k16Bit)) ? 2 : 1;
    uint64_t units = 0;
    uint64_t bytes = 0;
    for (unsigned s = 0; s < b.subBlocks; ++s) {
        const unsigned char* sub = data + b.subBlocksAt + kSubBlock * s;
        const uint64_t position = u32(sub);
        const uint64_t size = u32(sub + 4);
        if (position + size > unpackedSize) return "a sub-block lies outside the declared size";
        units += size / unit;
        bytes += size;
        if (size) totals.spans.emplace_back(static_cast<uint32_t>(position), static_cast<uint32_t>(size));
    }
    if (!packed) {
        if (bytes > length - b.dataAt) return "a stored block runs past the end of the file";
    } else {
        if (b.bits >= (unit == 2 ? 16u : 8u)) return "a packed block starts with an impossible bit width";
        if (b.packedSize > length - b.dataAt) return "a packed block runs past the end of the file";
        if (b.tableSize > b.packedSize) return "a packed block's table runs past its data";
        // Every value takes at least one bit of the stream.
        if (units > uint64_t{b.packedSize - b.tableSize} * 8)
            return "a packed block's sub-blocks hold more than its data can fill";
    }
    totals.bytes += bytes;
    return nullptr;
}

}  // namespace

MMCMPResult unpackMMCMP(const unsigned char* data, size_t length, std::vector<unsigned char>& out,
                        std::string& why) {
    out.clear();
    why.clear();
    if (!data || length < kFileHeader + kHeader || std::memcmp(data, "ziRCONia", 8) != 0)
        return MMCMPResult::NotPacked;
    auto broken = [&](const std::string& reason) {
        out.clear();
        why = reason;
        return MMCMPResult::Broken;
    };
    if (u16(data + 8) < kHeader) return broken("a header shorter than 14 bytes");
    const unsigned char* header = data + kFileHeader;
    const uint64_t blocks = u16(header + 2);
    const uint32_t unpackedSize = u32(header + 4);
    const uint64_t table = u32(header + 8);
    if (blocks == 0) return broken("no blocks");
    if (unpackedSize < 16) return broken("an unpacked size of " + std::to_string(unpackedSize) + " bytes");
    if (unpackedSize > kMaxMMCMPUnpackedSize)
        return broken("an unpacked size of " + std::to_string(unpackedSize) + " bytes, more than " +
                      std::to_string(kMaxMMCMPUnpackedSize));
    if (table + 4 * blocks > length) return broken("the block table runs past the end of the file");

    // A block listed twice would be unpacked twice over the same bytes.
    {
        std::vector<uint32_t> offsets(blocks);
        for (uint64_t i = 0; i < blocks; ++i) offsets[i] = u32(data + table + 4 * i);
        std::sort(offsets.begin(), offsets.end());
        if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
            return broken("a block is listed twice in the block table");
    }
    // Every block is checked before the module's buffer is allocated; the
    // sub-blocks fill the declared size, each byte once.
    std::vector<Block> checked(blocks);
    Totals totals;
    for (uint64_t i = 0; i < blocks; ++i) {
        if (const char* reason = checkBlock(data, length, u32(data + table + 4 * i), unpackedSize, checked[i], totals))
            return broken(reason);
    }
    if (const char* reason = checkNoOverlap(totals.spans)) return broken(reason);
    if (totals.bytes != unpackedSize)
        return broken("it declares " + std::to_string(unpackedSize) + " bytes, its blocks fill " +
                      std::to_string(totals.bytes));

    try {
        out.assign(unpackedSize, 0);
    } catch (const std::bad_alloc&) {
        return broken("not enough memory for " + std::to_string(unpackedSize) + " bytes");
    }
    for (const Block& b : checked) {
        const char* reason = !(b.flags & kPacked) ? unpackStored(data, b, out)
                             : (b.flags & k16Bit) ? unpack16Bit(data, b, out)
                                                  : unpack8Bit(data, b, out);
        if (reason) return broken(reason);
    }
    return MMCMPResult::Unpacked;
}

}  // namespace trackport
