/*
 * Computes half-bin-shifted spectra of L real samples by folding them into L/2 complex points,
 * twisting those by e^(-i pi t/L) and running a complex transform of half the length. FTAndReorder
 * goes forward, ScaleH readies a filter spectrum, and the two inverse methods undo the twist, for
 * the whole window or its second half. Each of them goes through the shared work buffers to
 * convert between the block layout and split re/im arrays.
 */
#include "fourier/FTreal_odd.h"

#include "common/Check.h"
#include "common/Constants.h"

#include <xmmintrin.h>

#include <cmath>

using brinmoor::convolution::SIMD_VECTOR_ELEMENTS;

namespace brinmoor::fourier {

FourierTransformRealOdd::FourierTransformRealOdd(uint64_t length, uint64_t alignment) : _length(length) {
    BRINMOOR_CHECK(length % (SIMD_VECTOR_ELEMENTS * 2) == 0);
    _inner.reset(CreateFourierTransformComplex(length / 2, alignment));
    _work1.reset(common::AllocFloats(length, alignment));
    _work2.reset(common::AllocFloats(length, alignment));
    _twiddle.reset(common::AllocFloats(length, alignment));
    const uint64_t half = length / 2;
    for (uint64_t i = 0; i < half; ++i) {
        // Angles run from 0 down to just above -pi/2; for L = 16, i = 4 gives -pi/4. Each factor
        // has modulus 1, so multiplying by the conjugate removes it without a division.
        const double a = -M_PI * double(i) / double(length);
        _twiddle.get()[i] = float(std::cos(a));
        _twiddle.get()[half + i] = float(std::sin(a));
    }
}

void FourierTransformRealOdd::deinterleave(float* re, float* im, const float* in) const {
    // One step moves 8 floats, so j / 2 is the offset in each half array: the block at j = 8 lands
    // at re + 4 and im + 4. This needs a length that is a multiple of 8.
    for (uint64_t j = 0; j < _length; j += 8) {
        _mm_storeu_ps(re + j / 2, _mm_loadu_ps(in + j));
        _mm_storeu_ps(im + j / 2, _mm_loadu_ps(in + j + 4));
    }
}

void FourierTransformRealOdd::interleave(float* out, const float* re, const float* im) const {
    for (uint64_t j = 0; j < _length; j += 8) {
        _mm_storeu_ps(out + j, _mm_loadu_ps(re + j / 2));
        _mm_storeu_ps(out + j + 4, _mm_loadu_ps(im + j / 2));
    }
}

void FourierTransformRealOdd::FTAndReorder(float* out, const float* in, uint64_t count) {
    const uint64_t half = _length / 2;
    const float* tw = _twiddle.get();
    // The folding works because every kept bin turns a delay of L/2 into the factor -i, so x[t]
    // and x[t + L/2] merge into x[t] - i x[t + L/2].
    do_ftrealodd_pre_calculation(out, out + half, in, tw, tw + half, count, half);
    float* w = _work1.get();
    _inner->ForwardTransform(w, w + half, out, out + half, 0);
    interleave(out, w, w + half);
}

void FourierTransformRealOdd::ReorderAndIFT(float* out, const float* in) {
    const uint64_t half = _length / 2;
    float* w = _work1.get();
    // The spectrum is copied out in full before out is written, so in and out may be the same
    // buffer.
    deinterleave(w, w + half, in);
    _inner->InverseTransform(out, out + half, w, w + half, 0);
    const float* tw = _twiddle.get();
    do_odd_mult_inplace(out, out + half, tw, tw + half, half);
}

void FourierTransformRealOdd::ReorderAndIFT2(float* out, const float* in, uint64_t dest_len) {
    BRINMOOR_CHECK(dest_len % 4 == 0);
    const uint64_t half = _length / 2;
    BRINMOOR_CHECK(dest_len <= half);
    float* w1 = _work1.get();
    float* w2 = _work2.get();
    deinterleave(w1, w1 + half, in);
    // The result goes to _work2 rather than out, because out only has to hold dest_len floats.
    _inner->InverseTransform(w2, w2 + half, w1, w1 + half, 0);
    const float* c = _twiddle.get();
    const float* s = c + half;
    const float* wr = w2;
    const float* wi = w2 + half;
    for (uint64_t i = 0; i < dest_len; i += 4) {
        // Imaginary part of conj(wr + i wi)(c + i s), which holds the second half of the window;
        // the real part, the first half, is not computed.
        const __m128 r = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(wr + i), _mm_loadu_ps(s + i)),
                                    _mm_mul_ps(_mm_loadu_ps(wi + i), _mm_loadu_ps(c + i)));
        _mm_storeu_ps(out + i, r);
    }
}

void FourierTransformRealOdd::ScaleH(float* spectrum) {
    const uint64_t half = _length / 2;
    float* w = _work1.get();
    deinterleave(w, w + half, spectrum);
    _inner->ScaleH(w, w + half, 0);
    interleave(spectrum, w, w + half);
}

void do_ftrealodd_pre_calculation(float* outRe, float* outIm, const float* x, const float* cosTab,
                                  const float* sinTab, uint64_t count, uint64_t half) {
    // Samples from the first half (a) and the second half (b) of the window.
    auto sample = [&](uint64_t t) { return t < count ? x[t] : 0.0f; };
    // Whole vectors where both halves lie inside count, element by element elsewhere.
    uint64_t fullEnd = count >= 2 * half ? half : (count > half ? count - half : 0);
    // Rounding down keeps the load at x + half + i inside count. With half = 16 and count = 27,
    // the 11 shared positions round to 8, and the scalar loop takes 8 to 15.
    fullEnd &= ~uint64_t(3);
    uint64_t i = 0;
    for (; i < fullEnd; i += 4) {
        const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + half + i);
        const __m128 c = _mm_loadu_ps(cosTab + i), s = _mm_loadu_ps(sinTab + i);
        _mm_storeu_ps(outRe + i, _mm_add_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, s)));
        _mm_storeu_ps(outIm + i, _mm_sub_ps(_mm_mul_ps(a, s), _mm_mul_ps(b, c)));
    }
    uint64_t aEnd = count < half ? count : half;
    for (; i + 4 <= aEnd && i + half >= count; i += 4) {  // second half all zero here
        const __m128 a = _mm_loadu_ps(x + i);
        _mm_storeu_ps(outRe + i, _mm_mul_ps(a, _mm_loadu_ps(cosTab + i)));
        _mm_storeu_ps(outIm + i, _mm_mul_ps(a, _mm_loadu_ps(sinTab + i)));
    }
    for (; i < half; ++i) {
        const float a = sample(i), b = sample(i + half);
        outRe[i] = a * cosTab[i] + b * sinTab[i];
        outIm[i] = a * sinTab[i] - b * cosTab[i];
    }
}

void do_odd_mult_inplace(float* re, float* im, const float* bRe, const float* bIm, uint64_t n) {
    const uint64_t v = n & ~uint64_t(3);
    for (uint64_t i = 0; i < v; i += 4) {
        const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
        const __m128 br = _mm_loadu_ps(bRe + i), bi = _mm_loadu_ps(bIm + i);
        _mm_storeu_ps(re + i, _mm_add_ps(_mm_mul_ps(r, br), _mm_mul_ps(m, bi)));
        _mm_storeu_ps(im + i, _mm_sub_ps(_mm_mul_ps(r, bi), _mm_mul_ps(m, br)));
    }
}

}  // namespace brinmoor::fourier
