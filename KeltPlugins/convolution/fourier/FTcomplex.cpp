/*
 * Chooses a transform for each length and a length for each convolution. A length is compared with
 * the next power of two: a ratio of 3/4, 5/8, 7/8 or 9/16 selects a radix step, and other lengths
 * that are not powers of two go to chirp-z. The two length functions pick from the same ratios, so
 * their results never need chirp-z. The complex product at the end multiplies the spectra.
 */
#include "fourier/FTcomplex.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "fourier/FTcomplex_chirpz.h"
#include "fourier/FTcomplex_radix.h"
#include "fourier/FTcomplex_vdsp.h"

#include <xmmintrin.h>

using brinmoor::convolution::SIMD_VECTOR_ELEMENTS;

namespace brinmoor::fourier {

namespace {
uint64_t powerOfTwoAtLeast(uint64_t n) {
    uint64_t b = 1;
    while (b < n) b <<= 1;
    return b;
}
}  // namespace

FourierTransformComplex* CreateFourierTransformComplex(uint64_t length, uint64_t alignment) {
    BRINMOOR_CHECK(length % SIMD_VECTOR_ELEMENTS == 0);
    const uint64_t b = powerOfTwoAtLeast(length);
    if (length == b) return new FourierTransformComplexVDSP(length);
    if (4 * length == 3 * b) return new FourierTransformComplexRad3(length, alignment);
    if (8 * length == 5 * b) return new FourierTransformComplexRad5(length, alignment);
    if (8 * length == 7 * b) return new FourierTransformComplexRad7(length, alignment);
    // Nine is handled as 3 x 3: length 36 (b = 64) becomes a radix-3 step over 12, which is again
    // radix 3, over 4.
    if (16 * length == 9 * b) return new FourierTransformComplexRad3(length, alignment);
    return new FourierTransformComplexChirpz(length, alignment);
}

uint64_t GetEfficientConvFFTLen(uint64_t n, uint64_t alignment, uint64_t element_size) {
    BRINMOOR_CHECK(alignment != 0);
    BRINMOOR_CHECK(alignment % element_size == 0);
    if (n == 0) return 0;
    // Rounds n up to whole alignment units: 530 floats at 64 bytes leave 8 bytes over, so n grows
    // by 56 / 4 = 14 to 544. Then p = 1024, and 9p/16 = 576 fits and is aligned, so 576 is
    // returned.
    if ((n * element_size) % alignment != 0) n += (alignment - (n * element_size) % alignment) / element_size;
    const uint64_t p = powerOfTwoAtLeast(n);
    const uint64_t c1 = 9 * p / 16, c2 = 5 * p / 8, c3 = 3 * p / 4, c4 = 7 * p / 8;
    auto ok = [&](uint64_t c) { return c != 0 && (c * element_size) % alignment == 0; };
    if (n <= c1) {
        if (ok(c1)) return c1;
        if (ok(c2)) return c2;
        if (ok(c3)) return c3;
        return p;
    }
    if (n <= c2) {
        if (ok(c2)) return c2;
        if (ok(c3)) return c3;
        return p;
    }
    if (n <= c3) return ok(c3) ? c3 : p;
    if (n <= c4) return ok(c4) ? c4 : p;
    return p;
}

uint64_t GetSuperTransformChirpzLen(uint64_t n) {
    uint64_t best = 0;
    for (uint64_t r : {1, 3, 5, 7, 9}) {
        uint64_t p = r;
        while (p < n) p <<= 1;
        // Twice p holds the full convolution of 2n-1 points, and the loop doubles an odd p once
        // more to reach a multiple of 4. For n = 100 the candidates are 256, 384, 320, 224 and
        // 288, so 224 wins.
        uint64_t c = 2 * p;
        while (c & 2) c <<= 1;
        if (best == 0 || c < best) best = c;
    }
    return best;
}

void do_complex_mult(float* outRe, float* outIm, const float* aRe, const float* aIm, const float* bRe,
                     const float* bIm, uint64_t n) {
    // The last n mod 4 elements are left unwritten. Each group is loaded before it is stored, so
    // out may be the very arrays of a or b, as the in-place form needs.
    const uint64_t v = n & ~uint64_t(3);
    for (uint64_t i = 0; i < v; i += 4) {
        const __m128 ar = _mm_loadu_ps(aRe + i), ai = _mm_loadu_ps(aIm + i);
        const __m128 br = _mm_loadu_ps(bRe + i), bi = _mm_loadu_ps(bIm + i);
        _mm_storeu_ps(outRe + i, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
        _mm_storeu_ps(outIm + i, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
    }
}

void do_complex_mult_inplace(float* re, float* im, const float* bRe, const float* bIm, uint64_t n) {
    do_complex_mult(re, im, re, im, bRe, bIm, n);
}

}  // namespace brinmoor::fourier
