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
#include <cstring>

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

namespace detail {

// x mod l for integers 0 <= x < 2^53 and 0 < l: floor(x / l) in double is
// off by at most one (its error stays below 1 / l), so one correction
// gives the exact remainder.
inline double modInteger(double x, double l) {
    double r = x - std::floor(x / l) * l;
    if (r < 0.0) r += l;
    if (r >= l) r -= l;
    return r;
}

}  // namespace detail

// 2^exponent mod length, kept between calls of fmodAbove: the exponent of
// a growing position changes seldom. A default one holds nothing.
struct PowerOfTwoMod {
    double length = 0.0;
    int32_t exponent = -1;
    double value = 0.0;
};

// fmodf(a, length) for a >= length > 0, to the bit, without fmodf's loop
// over the exponent difference (one step per bit, up to about 120).
// - Quotients below 2^24: both are floats, so the quotient's floor taken in
//   double is exact but for one, and q * length and a - q * length are
//   exact.
// - Larger ones, for a whole length below 2^24: a is then a whole number
//   m * 2^e (m below 2^24, e >= 1), and a mod length is
//   (m mod length) * (2^e mod length) mod length, every product below
//   2^48. 2^e mod length comes from the cache, or is made by doubling 29
//   bits at a time and kept there.
// Anything else (a length of 2^24 or more, infinities, NaN) goes to fmodf.
inline float fmodAbove(float a, float length, PowerOfTwoMod& cache) {
    const double l = static_cast<double>(length);
    const double q = std::floor(static_cast<double>(a) / l);
    if (q < 16777216.0) {
        double r = static_cast<double>(a) - q * l;
        if (r < 0.0) r += l;
        if (r >= l) r -= l;
        return static_cast<float>(r);
    }
    if (!(l < 16777216.0) || !(a <= 3.4028234663852886e38f) || l != std::floor(l)) return std::fmod(a, length);
    uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const double m = static_cast<double>((bits & 0x7FFFFFu) | 0x800000u);
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFFu) - 150;  // a = m * 2^e, a >= 2^24
    if (cache.length != l || cache.exponent != e) {
        double t = detail::modInteger(1.0, l);
        for (int32_t left = e; left > 0; left -= 29)
            t = detail::modInteger(t * static_cast<double>(1u << (left < 29 ? left : 29)), l);
        cache.length = l;
        cache.exponent = e;
        cache.value = t;
    }
    return static_cast<float>(detail::modInteger(detail::modInteger(m, l) * cache.value, l));
}

inline float fmodAbove(float a, float length) {
    PowerOfTwoMod none;
    return fmodAbove(a, length, none);
}

}  // namespace raro
