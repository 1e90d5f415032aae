#pragma once
// What the test source keeps in a voice's plug-in area, so the host's tests
// can see what the plug-in was given.
#include <cstdint>

struct ToneState {
    char text[64];          // the session text it received (cut to 63 bytes)
    std::uint8_t textWasNull;
    std::uint32_t customKind;
    std::uint32_t customLength;
    std::uint8_t customHead[8];
    float modSeen[4];       // the four modulation inputs at session start
    std::int64_t done;      // frames rendered
    std::int64_t endAfter;  // > 0: the voice ends after that many frames
};
static_assert(sizeof(ToneState) <= 1050);
