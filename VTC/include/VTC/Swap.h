#pragma once
// Byte order of the build and in-place byte swapping for readers of
// big-endian file formats.

// True on the little-endian processors this system is built for.
bool LittleEndian();

// Exchanges the two bytes of each of the `count` values; count 0 changes
// nothing.
void Swap_16_block(unsigned short* values, unsigned long count);

// Reverses the four bytes of each of the `count` values.
void Swap_32_block(unsigned int* values, unsigned long count);

namespace vantor {
using ::LittleEndian;
using ::Swap_16_block;
using ::Swap_32_block;
}  // namespace vantor
