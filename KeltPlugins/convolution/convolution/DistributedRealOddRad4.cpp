/*
 * Folds a real window of L samples into L/2 complex points and splits these into four independent
 * L/8-point transforms, or joins four such results back into samples. The constructor fills three
 * twiddle tables that the const methods only read. ForwardRad4 and InverseRad4 load their factors
 * from these tables four points at a time, while ForwardRad4_IR computes its own in double. One
 * call handles the points of one stage in all four quarters, so an L/8-point transform needs the
 * forward step of every stage to be done first.
 */
#include "convolution/DistributedRealOddRad4.h"

#include "common/Check.h"
#include "common/Constants.h"

#include <xmmintrin.h>

#include <cmath>

namespace brinmoor::convolution {

// The L/8 points are shared out by integer division, so stages must divide L/8 for the slices to
// reach the last point. Length 1024 with 4 stages gives 32 points per slice, and stage 2 covers j
// = 64..95. With stages = 0 the slice length is 0 and the range check rejects any stage.
DistributedRealOddRad4::DistributedRealOddRad4(uint64_t length, uint64_t stages, uint64_t alignment)
    : _length(length), _stageLen(stages ? (length / 8) / stages : 0), _stages(stages) {
    BRINMOOR_CHECK(_length % (SIMD_VECTOR_ELEMENTS * 2) == 0);
    const uint64_t half = length / 2, eighth = length / 8;
    _realOdd.reset(common::AllocFloats(length, alignment));
    _single.reset(common::AllocFloats(length / 4, alignment));
    _double.reset(common::AllocFloats(length / 4, alignment));
    for (uint64_t i = 0; i < half; ++i) {
        const double a = -M_PI * double(i) / double(length);
        _realOdd.get()[i] = float(std::cos(a));
        _realOdd.get()[half + i] = float(std::sin(a));
    }
    // The radix-4 step needs w^j and w^(2j) for w = e^(-2 pi i/(L/2)). There is no table for
    // w^(3j): the fourth quarter takes the conjugate of w^j instead, which is why its bins are
    // 4k-1 and not 4k+3.
    for (uint64_t i = 0; i < eighth; ++i) {
        const double a = -2.0 * M_PI * double(i) / double(half);
        _single.get()[i] = float(std::cos(a));
        _single.get()[eighth + i] = float(std::sin(a));
        const double b = -2.0 * M_PI * double(i) / double(length / 4);
        _double.get()[i] = float(std::cos(b));
        _double.get()[eighth + i] = float(std::sin(b));
    }
}

// Shifting the divided values back exposes a remainder: L must be a multiple of 32 and the slice a
// multiple of 4, or the four-lane loops would run into points of the next slice. Length 1000 gives
// 31 << 5 = 992 and fails.
void DistributedRealOddRad4::checkSimdSlice(uint64_t stage) const {
    const uint64_t simd_eighthLen = _length / 8 / 4;
    const uint64_t simd_stageLen = _stageLen / 4;
    const uint64_t simd_startPoint = stage * _stageLen / 4;
    BRINMOOR_CHECK(simd_eighthLen << 5 == _length);
    BRINMOOR_CHECK(simd_stageLen << 2 == _stageLen);
    BRINMOOR_CHECK(simd_startPoint << 2 == (stage * _stageLen));
    BRINMOOR_CHECK(stage < _stages);
}

namespace {
// Four complex numbers with real and imaginary parts in separate registers, so products need no
// shuffling.
struct Cv {
    __m128 r, i;
};
inline Cv add(Cv a, Cv b) { return {_mm_add_ps(a.r, b.r), _mm_add_ps(a.i, b.i)}; }
inline Cv sub(Cv a, Cv b) { return {_mm_sub_ps(a.r, b.r), _mm_sub_ps(a.i, b.i)}; }
inline Cv mul(Cv a, __m128 c, __m128 s) {
    return {_mm_sub_ps(_mm_mul_ps(a.r, c), _mm_mul_ps(a.i, s)), _mm_add_ps(_mm_mul_ps(a.r, s), _mm_mul_ps(a.i, c))};
}
// Multiplies by c - i s, which undoes mul with the same unit factor; one set of tables thus serves
// both directions.
inline Cv mulConj(Cv a, __m128 c, __m128 s) {
    return {_mm_add_ps(_mm_mul_ps(a.r, c), _mm_mul_ps(a.i, s)), _mm_sub_ps(_mm_mul_ps(a.i, c), _mm_mul_ps(a.r, s))};
}
// Loads and stores here are unaligned, so the callers' buffers need no 16-byte alignment.
inline __m128 ld(const float* p) { return _mm_loadu_ps(p); }
}  // namespace

void DistributedRealOddRad4::ForwardRad4(float* outRe, float* outIm, const float* in, uint64_t stage) const {
    checkSimdSlice(stage);
    const uint64_t m = _length / 8, half = _length / 2;
    const float* tc = _realOdd.get();
    const float* ts = tc + half;
    const float* bc = _single.get();
    const float* bs = bc + m;
    const float* cc = _double.get();
    const float* cs = cc + m;
    const uint64_t begin = stage * _stageLen, end = begin + _stageLen;
    // Each pass takes the same j in all four quarters. With L = 64 and 2 stages, stage 1 reads in
    // at 4..7, 12..15, 20..23 and 28..31 and writes the same offsets of both outputs.
    for (uint64_t j = begin; j < end; j += 4) {
        Cv z[4];
        for (uint64_t q = 0; q < 4; ++q) {
            const uint64_t p = j + q * m;
            const __m128 x = ld(in + p);
            // With the second half of the window zero, the folded point is the real x, so two real
            // products replace a complex one.
            z[q] = {_mm_mul_ps(x, ld(tc + p)), _mm_mul_ps(x, ld(ts + p))};
        }
        const Cv s02 = add(z[0], z[2]), s13 = add(z[1], z[3]);
        const Cv a = sub(z[0], z[2]), b = sub(z[1], z[3]);
        const Cv q0 = add(s02, s13);
        const Cv q1 = mul(sub(s02, s13), ld(cc + j), ld(cs + j));
        // Multiplying by -i only swaps parts and a sign, -i (b.r + i b.i) = b.i - i b.r, so both
        // combinations cost one addition and one subtraction.
        const Cv aMinusIb = {_mm_add_ps(a.r, b.i), _mm_sub_ps(a.i, b.r)};
        const Cv aPlusIb = {_mm_sub_ps(a.r, b.i), _mm_add_ps(a.i, b.r)};
        const Cv q2 = mul(aMinusIb, ld(bc + j), ld(bs + j));
        const Cv q3 = mulConj(aPlusIb, ld(bc + j), ld(bs + j));
        const Cv q[4] = {q0, q1, q2, q3};
        for (uint64_t k = 0; k < 4; ++k) {
            _mm_storeu_ps(outRe + k * m + j, q[k].r);
            _mm_storeu_ps(outIm + k * m + j, q[k].i);
        }
    }
}

// Works point by point, so the slice need not be a multiple of four and only the stage range is
// checked. Quarter order and factors must stay the same as in ForwardRad4, or the bins of filter
// and signal would not line up.
void DistributedRealOddRad4::ForwardRad4_IR(float* outRe, float* outIm, const float* in, uint64_t stage) const {
    BRINMOOR_CHECK(stage < _stages);
    const uint64_t m = _length / 8, half = _length / 2;
    const double L = double(_length);
    const uint64_t begin = stage * _stageLen, end = begin + _stageLen;
    for (uint64_t j = begin; j < end; ++j) {
        double zr[4], zi[4];
        for (uint64_t q = 0; q < 4; ++q) {
            const uint64_t p = j + q * m;
            const double c = std::cos(-M_PI * double(p) / L), s = std::sin(-M_PI * double(p) / L);
            const double x = in[p], y = in[p + half];  // (x - i y)(c + i s)
            zr[q] = x * c + y * s;
            zi[q] = x * s - y * c;
        }
        const double s02r = zr[0] + zr[2], s02i = zi[0] + zi[2], s13r = zr[1] + zr[3], s13i = zi[1] + zi[3];
        const double ar = zr[0] - zr[2], ai = zi[0] - zi[2], br = zr[1] - zr[3], bi = zi[1] - zi[3];
        const double b1 = -2.0 * M_PI * double(j) / double(half);
        const double bcos = std::cos(b1), bsin = std::sin(b1);
        // Twice b1 is -2 pi j/(L/4), the angle that _double holds for j.
        const double ccos = std::cos(2.0 * b1), csin = std::sin(2.0 * b1);
        const double d1r = s02r - s13r, d1i = s02i - s13i;
        const double q2r = ar + bi, q2i = ai - br;  // a - i b
        const double q3r = ar - bi, q3i = ai + br;  // a + i b
        outRe[j] = float(s02r + s13r);
        outIm[j] = float(s02i + s13i);
        outRe[m + j] = float(d1r * ccos - d1i * csin);
        outIm[m + j] = float(d1r * csin + d1i * ccos);
        outRe[2 * m + j] = float(q2r * bcos - q2i * bsin);
        outIm[2 * m + j] = float(q2r * bsin + q2i * bcos);
        outRe[3 * m + j] = float(q3r * bcos + q3i * bsin);
        outIm[3 * m + j] = float(q3i * bcos - q3r * bsin);
    }
}

void DistributedRealOddRad4::InverseRad4(float* out, const float* inRe, const float* inIm, uint64_t stage) const {
    checkSimdSlice(stage);
    const uint64_t m = _length / 8, half = _length / 2;
    const float* tc = _realOdd.get();
    const float* ts = tc + half;
    const float* bc = _single.get();
    const float* bs = bc + m;
    const float* cc = _double.get();
    const float* cs = cc + m;
    const uint64_t begin = stage * _stageLen, end = begin + _stageLen;
    for (uint64_t j = begin; j < end; j += 4) {
        const Cv p0 = {ld(inRe + j), ld(inIm + j)};
        // The forward factors are removed before the butterfly: quarters 1 and 2 were multiplied
        // by the table value and take its conjugate here, quarter 3 was multiplied by the
        // conjugate and takes the plain value.
        const Cv p1 = mulConj({ld(inRe + m + j), ld(inIm + m + j)}, ld(cc + j), ld(cs + j));        // bins 4k+2
        const Cv p2 = mulConj({ld(inRe + 2 * m + j), ld(inIm + 2 * m + j)}, ld(bc + j), ld(bs + j));  // 4k+1
        const Cv p3 = mul({ld(inRe + 3 * m + j), ld(inIm + 3 * m + j)}, ld(bc + j), ld(bs + j));      // 4k-1
        const Cv s = add(p0, p1), d = sub(p0, p1), e = add(p2, p3), f = sub(p2, p3);
        // y[q] = p0 + (-1)^q p1 + i^q p2 + (-i)^q p3; for q = 1 that is d + i f.
        const Cv y[4] = {add(s, e), {_mm_sub_ps(d.r, f.i), _mm_add_ps(d.i, f.r)}, sub(s, e),
                         {_mm_add_ps(d.r, f.i), _mm_sub_ps(d.i, f.r)}};
        for (uint64_t q = 0; q < 4; ++q) {
            const uint64_t p = j + q * m;
            // Undoing the pre-twiddle gives a multiple of x[p] - i x[p + L/2]. Only the second
            // half is wanted, so just the negated imaginary part, y.r s - y.i c, is computed.
            _mm_storeu_ps(out + p, _mm_sub_ps(_mm_mul_ps(y[q].r, ld(ts + p)), _mm_mul_ps(y[q].i, ld(tc + p))));
        }
    }
}

}  // namespace brinmoor::convolution
