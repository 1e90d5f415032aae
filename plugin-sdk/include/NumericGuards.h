#pragma once
// Conversions from floating point to integers with defined results.
//
// Session fields, loop points, modulation inputs and controller values come
// from sfz data the user wrote or from the host, so any of them may be NaN,
// infinite or far out of range. A plain cast of such a value to an integer
// is undefined behaviour; every plug-in converts through these helpers
// instead. All of them are cheap
// enough for the audio thread (no allocation, no locks, no system calls).
#include <cmath>
#include <cstdint>

namespace raro {

// Truncates toward zero into a signed 32-bit integer. NaN gives 0; values
// beyond the range give the nearest end of the range.
inline int32_t truncToInt32(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Truncates toward zero into an unsigned 64-bit integer. NaN and negative
// values give 0; values beyond the range give the largest value.
inline uint64_t truncToUInt64(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(x);
}

// floor(x) as a signed 32-bit integer, with the same limits as truncToInt32.
inline int32_t floorToInt32(double x) { return truncToInt32(std::floor(x)); }

}  // namespace raro
