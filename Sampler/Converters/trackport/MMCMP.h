#pragma once
// MMCMP ("ziRCONia") packed modules: the container of blocks and sub-blocks
// that wraps a module. Only stored (uncompressed) blocks are unpacked here;
// a file with compressed blocks is answered as such, so the caller can hand
// it to the library, whose unpacker knows the bit-packed forms.
//
// Layout (little-endian): "ziRCONia", header size (u16, at least 14), then
// version (u16), block count (u16), unpacked size (u32), offset of the
// block table (u32), two format bytes. The block table holds one u32 file
// offset per block; a block is a 20-byte header (unpacked size, packed
// size, checksum, sub-block count, flags, two table fields) followed by its
// sub-blocks (unpacked position and size, u32 each), then its data. A
// stored block's data fills its sub-blocks in order.
#include <cstdint>
#include <vector>

namespace trackport {

enum class MMCMPResult {
    NotPacked,   // no MMCMP signature
    Unpacked,    // every block stored; `out` holds the module
    Compressed,  // a block is bit-packed
    Broken,      // sizes or offsets outside the file
};

// Unpacked modules larger than this are refused (the library's own limit).
constexpr uint32_t kMaxMMCMPUnpackedSize = 0x8000000;

MMCMPResult unpackMMCMP(const unsigned char* data, unsigned length, std::vector<unsigned char>& out);

}  // namespace trackport
