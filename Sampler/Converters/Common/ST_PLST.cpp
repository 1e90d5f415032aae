/*
 * Byte-swaps the record's four words in place, so a second call undoes the first.
 */
#include "ST_PLST.h"

#include "VTC/Swap.h"

void ST_PLST::swap() {
    if (!LittleEndian()) return;
    lengthWords = __builtin_bswap16(lengthWords);
    volume = __builtin_bswap16(volume);
    loopStart = __builtin_bswap16(loopStart);
    loopLength = __builtin_bswap16(loopLength);
}
