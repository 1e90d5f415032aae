#pragma once
// MMCMP ("ziRCONia") packed modules: the container of blocks and sub-blocks
// that wraps a module, unpacked here in both of its forms (stored and
// bit-packed), so the unpacked module goes through the converter's own
// loader chain like any other file.
//
// Layout (little-endian): "ziRCONia", header size (u16, at least 14), then
// version (u16), block count (u16), unpacked size (u32), offset of the
// block table (u32), two format bytes. The block table holds one u32 file
// offset per block. A block is a 20-byte header
//   unpacked size u32, packed size u32, checksum u32, sub-block count u16,
//   flags u16, translation-table size u16, starting bit width u16
// followed by its sub-blocks (unpacked position and size, u32 each), then
// its data, which fills the sub-blocks in order.
//
// Flags: 0x0001 bit-packed, 0x0002 delta, 0x0004 16-bit, 0x0200 16-bit
// values stored signed (no 0x8000 offset), 0x0400 16-bit values written
// big-endian. A stored block's data is the sub-blocks' bytes. A bit-packed
// block's data is a translation table (8-bit only) and then a bit stream,
// read from the low bit of each byte up, that ends with the block's packed
// size. The stream holds values of the current width (bit width + 1 bits);
// the top codes of a width switch to another width, and the switch to the
// same width escapes the highest values (and an end mark). 8-bit values
// are looked up in the table; 16-bit values are zig-zag signed. With delta
// each value adds to the previous one.
//
// Bounded by construction: every block, table, sub-block and stream is
// checked against the file before the module's buffer is allocated; no
// block is listed twice, no two sub-blocks share a byte, and together they
// fill the declared size exactly (so every byte is written once), and hold
// no more than their data can (a byte per stored byte, at
// most one value per packed bit); every write lands inside its sub-block
// and the declared size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trackport {

enum class MMCMPResult {
    NotPacked,  // no MMCMP signature
    Unpacked,   // `out` holds the module
    Broken,     // `why` says what is wrong; `out` is empty
};

// Unpacked modules larger than this are refused (the library's own limit).
constexpr uint32_t kMaxMMCMPUnpackedSize = 0x8000000;

MMCMPResult unpackMMCMP(const unsigned char* data, size_t length, std::vector<unsigned char>& out,
                        std::string& why);

}  // namespace trackport
