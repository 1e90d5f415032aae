#pragma once
// One 30-byte record of a sample-disk list file: a 22-byte name (a path on
// the disk with ':' separators), then four big-endian words.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ST_PLST {
    char name[22];
    uint16_t lengthWords;   // +22, sample length in 16-bit words
    uint16_t volume;        // +24
    uint16_t loopStart;     // +26, in bytes
    uint16_t loopLength;    // +28, in words; 1 means no loop
    // Converts the four words to host order on little-endian hosts.
    void swap();
};
#pragma pack(pop)
static_assert(sizeof(ST_PLST) == 30, "a sample-disk list record is 30 bytes");
static_assert(offsetof(ST_PLST, lengthWords) == 22, "ST_PLST layout");
static_assert(offsetof(ST_PLST, loopLength) == 28, "ST_PLST layout");
