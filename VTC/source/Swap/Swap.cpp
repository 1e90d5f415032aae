/*
 * Reports the byte order chosen at compile time and reverses the bytes of 16-bit and 32-bit arrays
 * in place, whatever the host order.
 */
#include "VTC/Swap.h"

bool LittleEndian() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}

void Swap_16_block(unsigned short* values, unsigned long count) {
    // 0x1234 becomes 0x3412, and a second pass restores it.
    for (unsigned long i = 0; i < count; ++i) values[i] = __builtin_bswap16(values[i]);
}

void Swap_32_block(unsigned int* values, unsigned long count) {
    for (unsigned long i = 0; i < count; ++i) values[i] = __builtin_bswap32(values[i]);
}
