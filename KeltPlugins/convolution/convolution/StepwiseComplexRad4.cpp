/*
 * Performs the outer radix-4 pass of a complex transform in place, cut into four steps so that a
 * caller can transform each quarter between them. Forward step 0 mixes the quarters and the later
 * steps apply a quarter's twiddle factors just before it is needed. The inverse gathers the
 * quarters one by one and completes the output in step 3. Both directions need steps 0 to 3 in
 * order, and neither divides, so a round trip multiplies by 4.
 */
#include "convolution/StepwiseComplexRad4.h"

#include "common/Check.h"
#include "common/Constants.h"

#include <xmmintrin.h>

#include <cmath>

namespace brinmoor::convolution {

StepwiseComplexRad4::StepwiseComplexRad4(uint64_t length, uint64_t alignment) : _length(length) {
    BRINMOOR_CHECK(_length % (SIMD_VECTOR_ELEMENTS * 2) == 0);
    const uint64_t q = length / 4;
    _single.reset(common::AllocFloats(2 * q, alignment));
    _double.reset(common::AllocFloats(2 * q, alignment));
    // With w = exp(-2 pi i / length), _single holds w^k and _double w^(2k), cosines first and
    // sines q floats later. For length 256, entry 32 is at -45 degrees in one and -90 in the
    // other.
    for (uint64_t i = 0; i < q; ++i) {
        const double a = -2.0 * M_PI * double(i) / double(length);
        _single.get()[i] = float(std::cos(a));
        _single.get()[q + i] = float(std::sin(a));
        const double b = -2.0 * M_PI * double(i) / double(length / 2);
        _double.get()[i] = float(std::cos(b));
        _double.get()[q + i] = float(std::sin(b));
    }
}

uint64_t StepwiseComplexRad4::quarter() const {
    // The loops take four values at a time, so a quarter must be a multiple of four; length 256
    // gives 64.
    const uint64_t quarterLength = _length / 4;
    const uint64_t simd_iterations = quarterLength / 4;
    BRINMOOR_CHECK(quarterLength == simd_iterations*4);
    return quarterLength;
}

namespace {
inline __m128 ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, __m128 v) { _mm_storeu_ps(p, v); }
// (r, i) *= (c + i s), or by its conjugate
inline void mulInPlace(float* re, float* im, const float* c, const float* s, uint64_t n, bool conj) {
    for (uint64_t k = 0; k < n; k += 4) {
        const __m128 r = ld(re + k), i = ld(im + k), cv = ld(c + k);
        // Negating the sine gives the conjugate factor, so one table serves both directions.
        const __m128 sv = conj ? _mm_sub_ps(_mm_setzero_ps(), ld(s + k)) : ld(s + k);
        st(re + k, _mm_sub_ps(_mm_mul_ps(r, cv), _mm_mul_ps(i, sv)));
        st(im + k, _mm_add_ps(_mm_mul_ps(r, sv), _mm_mul_ps(i, cv)));
    }
}
}  // namespace

// With m counting within a quarter, quarters 0 to 3 receive the inputs for bins 4m - 1, 4m + 1, 4m
// + 2 and 4m. Taking 4m - 1 instead of 4m + 3 turns the factor w^(3k) into w^(-k), which the
// _single table already supplies.
void StepwiseComplexRad4::ForwardRad4(float* re, float* im, uint64_t stage) const {
    const uint64_t q = quarter();
    const float* wc = _single.get();
    const float* ws = wc + q;
    switch (stage) {
        case 0:
            for (uint64_t k = 0; k < q; k += 4) {
                const __m128 r0 = ld(re + k), r1 = ld(re + q + k), r2 = ld(re + 2 * q + k), r3 = ld(re + 3 * q + k);
                const __m128 i0 = ld(im + k), i1 = ld(im + q + k), i2 = ld(im + 2 * q + k), i3 = ld(im + 3 * q + k);
                const __m128 ar = _mm_sub_ps(r0, r2), ai = _mm_sub_ps(i0, i2);  // q0 - q2
                const __m128 br = _mm_sub_ps(r1, r3), bi = _mm_sub_ps(i1, i3);  // q1 - q3
                const __m128 sr = _mm_add_ps(r0, r2), si = _mm_add_ps(i0, i2);  // q0 + q2
                const __m128 tr = _mm_add_ps(r1, r3), ti = _mm_add_ps(i1, i3);  // q1 + q3
                // quarter 0: (a + i b) w^(-k)
                const __m128 pr = _mm_sub_ps(ar, bi), pi = _mm_add_ps(ai, br);
                const __m128 c = ld(wc + k), s = ld(ws + k);
                st(re + k, _mm_add_ps(_mm_mul_ps(pr, c), _mm_mul_ps(pi, s)));
                st(im + k, _mm_sub_ps(_mm_mul_ps(pi, c), _mm_mul_ps(pr, s)));
                // quarter 1: a - i b
                st(re + q + k, _mm_add_ps(ar, bi));
                st(im + q + k, _mm_sub_ps(ai, br));
                // quarter 2: (q0 + q2) - (q1 + q3); quarter 3: the sum of all
                st(re + 2 * q + k, _mm_sub_ps(sr, tr));
                st(im + 2 * q + k, _mm_sub_ps(si, ti));
                st(re + 3 * q + k, _mm_add_ps(sr, tr));
                st(im + 3 * q + k, _mm_add_ps(si, ti));
            }
            break;
        case 1:
            mulInPlace(re + q, im + q, wc, ws, q, false);
            break;
        case 2:
            mulInPlace(re + 2 * q, im + 2 * q, _double.get(), _double.get() + q, q, false);
            break;
        default:
            // Quarter 3 holds a plain sum and needs no factor.
            BRINMOOR_CHECK(stage == 3);
            break;
    }
}

// Undoes the forward factors with their conjugates. Steps 0 to 2 leave quarter 3 alone, so its
// transform may still be pending until step 3.
void StepwiseComplexRad4::InverseRad4(float* re, float* im, uint64_t stage) const {
    const uint64_t q = quarter();
    const float* wc = _single.get();
    const float* ws = wc + q;
    switch (stage) {
        case 0:
            mulInPlace(re, im, wc, ws, q, false);
            break;
        case 1:
            for (uint64_t k = 0; k < q; k += 4) {
                const __m128 r1 = ld(re + q + k), i1 = ld(im + q + k), c = ld(wc + k), s = ld(ws + k);
                const __m128 pr = _mm_add_ps(_mm_mul_ps(r1, c), _mm_mul_ps(i1, s));  // quarter 1 w^(-k)
                const __m128 pi = _mm_sub_ps(_mm_mul_ps(i1, c), _mm_mul_ps(r1, s));
                const __m128 r0 = ld(re + k), i0 = ld(im + k);
                // Quarter 0 now keeps the sum S and quarter 1 the difference D = quarter 1 -
                // quarter 0, both read by step 3.
                st(re + k, _mm_add_ps(r0, pr));
                st(im + k, _mm_add_ps(i0, pi));
                st(re + q + k, _mm_sub_ps(pr, r0));
                st(im + q + k, _mm_sub_ps(pi, i0));
            }
            break;
        case 2:
            mulInPlace(re + 2 * q, im + 2 * q, _double.get(), _double.get() + q, q, true);
            break;
        default:
            BRINMOOR_CHECK(stage == 3);
            for (uint64_t k = 0; k < q; k += 4) {
                // All inputs are loaded before the first store because the outputs overwrite them.
                // For k = 0, values 1, 2, 3, 4 leave the forward pass as -2-2i, -2+2i, -2, 10;
                // then S = -4 and D = 4i, and the results are 4, 8, 12, 16.
                const __m128 Sr = ld(re + k), Si = ld(im + k), Dr = ld(re + q + k), Di = ld(im + q + k);
                const __m128 br = ld(re + 2 * q + k), bi = ld(im + 2 * q + k);
                const __m128 ar = ld(re + 3 * q + k), ai = ld(im + 3 * q + k);
                const __m128 pr = _mm_add_ps(ar, br), pi = _mm_add_ps(ai, bi);
                const __m128 mr = _mm_sub_ps(ar, br), mi = _mm_sub_ps(ai, bi);
                st(re + k, _mm_add_ps(pr, Sr));
                st(im + k, _mm_add_ps(pi, Si));
                st(re + q + k, _mm_sub_ps(mr, Di));  // (a - b) + i D
                st(im + q + k, _mm_add_ps(mi, Dr));
                st(re + 2 * q + k, _mm_sub_ps(pr, Sr));
                st(im + 2 * q + k, _mm_sub_ps(pi, Si));
                st(re + 3 * q + k, _mm_add_ps(mr, Di));  // (a - b) - i D
                st(im + 3 * q + k, _mm_sub_ps(mi, Dr));
            }
            break;
    }
}

}  // namespace brinmoor::convolution
