#include "fourier/RealOdd32.h"

#include "common/Check.h"

#include <xmmintrin.h>

#include <cmath>

namespace brinmoor::fourier {

// The 32-point complex DFT inside runs as 8 vectors of 4 points, point
// n = 4a + l in lane l of vector a: an 8-point DFT across the vectors (all
// lanes at once), a twiddle e^(-2 pi i l k1/32) per lane, and a 4-point DFT
// across the lanes of each vector, which leaves vector k1 holding bins
// k1 + 8 (0, 2, 1, 3). The vectors are then stored in the block order above.
//
// Table layout (floats): pre-twiddle e^(-i pi t/64), 32 cos then 32 sin;
// then for k1 = 0..7 the lane twiddles, 4 cos then 4 sin.
namespace {

constexpr int kTwiddleOffset = 64;
constexpr int kTableSize = 64 + 64;
// Block holding vector k1.
constexpr int kBlockOfVector[8] = {4, 2, 6, 1, 5, 3, 7, 0};
constexpr int kFirstBin[8] = {31, 3, 1, 5, 0, 4, 2, 6};

struct Cv {
    __m128 r, i;
};

inline Cv add(Cv a, Cv b) { return {_mm_add_ps(a.r, b.r), _mm_add_ps(a.i, b.i)}; }
inline Cv sub(Cv a, Cv b) { return {_mm_sub_ps(a.r, b.r), _mm_sub_ps(a.i, b.i)}; }
inline Cv mul(Cv a, __m128 c, __m128 s) {
    return {_mm_sub_ps(_mm_mul_ps(a.r, c), _mm_mul_ps(a.i, s)), _mm_add_ps(_mm_mul_ps(a.r, s), _mm_mul_ps(a.i, c))};
}
inline Cv mulConj(Cv a, __m128 c, __m128 s) {
    return {_mm_add_ps(_mm_mul_ps(a.r, c), _mm_mul_ps(a.i, s)), _mm_sub_ps(_mm_mul_ps(a.i, c), _mm_mul_ps(a.r, s))};
}
// times -i (forward) or +i (inverse)
template <bool Inverse>
inline Cv rot(Cv a) {
    const __m128 z = _mm_setzero_ps();
    return Inverse ? Cv{_mm_sub_ps(z, a.i), a.r} : Cv{a.i, _mm_sub_ps(z, a.r)};
}

// 8-point DFT across vectors, in place; e^(-) forward, e^(+) inverse.
template <bool Inverse>
inline void dft8(Cv* z) {
    const float h = 0.70710678118654752f;
    const __m128 hv = _mm_set1_ps(h);
    const __m128 nh = _mm_set1_ps(-h);
    Cv u[4], v[4];
    for (int a = 0; a < 4; ++a) {
        u[a] = add(z[a], z[a + 4]);
        v[a] = sub(z[a], z[a + 4]);
    }
    // v[a] *= e^(-+ 2 pi i a/8)
    const __m128 s1 = Inverse ? hv : nh;
    v[1] = mul(v[1], hv, s1);
    v[2] = rot<Inverse>(v[2]);
    v[3] = mul(v[3], nh, s1);
    auto dft4 = [](Cv* p, Cv* out0, Cv* out1, Cv* out2, Cv* out3) {
        const Cv q0 = add(p[0], p[2]), q1 = add(p[1], p[3]);
        const Cv q2 = sub(p[0], p[2]), q3 = rot<Inverse>(sub(p[1], p[3]));
        *out0 = add(q0, q1);
        *out2 = sub(q0, q1);
        *out1 = add(q2, q3);
        *out3 = sub(q2, q3);
    };
    dft4(u, &z[0], &z[2], &z[4], &z[6]);
    dft4(v, &z[1], &z[3], &z[5], &z[7]);
}

inline __m128 signs(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

// Lanes (y0, y1, y2, y3) -> (Y0, Y2, Y1, Y3), Y the forward 4-point DFT.
inline Cv lanes4Forward(Cv v) {
    const __m128 sA = signs(1, 1, -1, -1);
    const Cv a = {_mm_add_ps(_mm_shuffle_ps(v.r, v.r, _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm_mul_ps(_mm_shuffle_ps(v.r, v.r, _MM_SHUFFLE(3, 2, 3, 2)), sA)),
                  _mm_add_ps(_mm_shuffle_ps(v.i, v.i, _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm_mul_ps(_mm_shuffle_ps(v.i, v.i, _MM_SHUFFLE(3, 2, 3, 2)), sA))};
    // a = (t0, t1, t2, t3); result (t0 + t1, t0 - t1, t2 - i t3, t2 + i t3)
    const __m128 pr = _mm_shuffle_ps(a.r, a.r, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 pi = _mm_shuffle_ps(a.i, a.i, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 qr = _mm_shuffle_ps(a.r, a.i, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 qi = _mm_shuffle_ps(a.i, a.r, _MM_SHUFFLE(3, 3, 1, 1));
    return {_mm_add_ps(pr, _mm_mul_ps(qr, signs(1, -1, 1, -1))), _mm_add_ps(pi, _mm_mul_ps(qi, signs(1, -1, -1, 1)))};
}

// Lanes (Y0, Y2, Y1, Y3) -> (y0, y1, y2, y3), y the inverse 4-point DFT.
inline Cv lanes4Inverse(Cv v) {
    const __m128 sB = signs(1, -1, 1, -1);
    const Cv b = {_mm_add_ps(_mm_shuffle_ps(v.r, v.r, _MM_SHUFFLE(2, 2, 0, 0)),
                             _mm_mul_ps(_mm_shuffle_ps(v.r, v.r, _MM_SHUFFLE(3, 3, 1, 1)), sB)),
                  _mm_add_ps(_mm_shuffle_ps(v.i, v.i, _MM_SHUFFLE(2, 2, 0, 0)),
                             _mm_mul_ps(_mm_shuffle_ps(v.i, v.i, _MM_SHUFFLE(3, 3, 1, 1)), sB))};
    // b = (s0, d0, s1, d1); result (s0 + s1, d0 + i d1, s0 - s1, d0 - i d1)
    const __m128 u = _mm_shuffle_ps(b.r, b.i, _MM_SHUFFLE(3, 2, 3, 2));  // (s1r, d1r, s1i, d1i)
    const __m128 pr = _mm_shuffle_ps(b.r, b.r, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 pi = _mm_shuffle_ps(b.i, b.i, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 qr = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 0, 3, 0));
    const __m128 qi = _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 2, 1, 2));
    return {_mm_add_ps(pr, _mm_mul_ps(qr, signs(1, -1, -1, 1))), _mm_add_ps(pi, _mm_mul_ps(qi, signs(1, 1, -1, -1)))};
}

}  // namespace

int RealOdd32::BinAt(int block, int lane) {
    static constexpr int kLaneStep[4] = {0, 16, 8, 24};
    return (kFirstBin[block] + kLaneStep[lane]) % 32;
}

RealOdd32::RealOdd32() {
    _table.reset(common::AllocFloats(kTableSize, 64));
    float* t = _table.get();
    for (int i = 0; i < 32; ++i) {
        t[i] = float(std::cos(-M_PI * i / 64.0));
        t[32 + i] = float(std::sin(-M_PI * i / 64.0));
    }
    for (int k1 = 0; k1 < 8; ++k1) {
        for (int l = 0; l < 4; ++l) {
            const double a = -2.0 * M_PI * l * k1 / 32.0;
            t[kTwiddleOffset + 8 * k1 + l] = float(std::cos(a));
            t[kTwiddleOffset + 8 * k1 + 4 + l] = float(std::sin(a));
        }
    }
}

RealOdd32::~RealOdd32() = default;

void RealOdd32::ForwardFFT(float* out, const float* in) const {
    const float* t = _table.get();
    Cv z[8];
    for (int a = 0; a < 7; ++a) {
        const __m128 x = _mm_loadu_ps(in + 4 + 4 * a);
        z[a] = {_mm_mul_ps(x, _mm_load_ps(t + 4 * a)), _mm_mul_ps(x, _mm_load_ps(t + 32 + 4 * a))};
    }
    {   // times -4..-1 enter negated at 60..63: z = i x e^(-i pi t/64)
        const __m128 x = _mm_loadu_ps(in);
        z[7] = {_mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(x, _mm_load_ps(t + 60))), _mm_mul_ps(x, _mm_load_ps(t + 28))};
    }
    dft8<false>(z);
    for (int k1 = 0; k1 < 8; ++k1) {
        Cv y = z[k1];
        if (k1 != 0)
            y = mul(y, _mm_load_ps(t + kTwiddleOffset + 8 * k1), _mm_load_ps(t + kTwiddleOffset + 8 * k1 + 4));
        y = lanes4Forward(y);
        if (k1 == 7) {
            y.r = _mm_shuffle_ps(y.r, y.r, _MM_SHUFFLE(1, 0, 2, 3));
            y.i = _mm_shuffle_ps(y.i, y.i, _MM_SHUFFLE(1, 0, 2, 3));
        }
        float* o = out + 8 * kBlockOfVector[k1];
        _mm_storeu_ps(o, y.r);
        _mm_storeu_ps(o + 4, y.i);
    }
}

void RealOdd32::InverseFFT(float* out, const float* in) const {
    const float* t = _table.get();
    Cv z[8];
    for (int k1 = 0; k1 < 8; ++k1) {
        const float* p = in + 8 * kBlockOfVector[k1];
        Cv y = {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)};
        if (k1 == 7) {
            y.r = _mm_shuffle_ps(y.r, y.r, _MM_SHUFFLE(0, 1, 3, 2));
            y.i = _mm_shuffle_ps(y.i, y.i, _MM_SHUFFLE(0, 1, 3, 2));
        }
        y = lanes4Inverse(y);
        if (k1 != 0)
            y = mulConj(y, _mm_load_ps(t + kTwiddleOffset + 8 * k1), _mm_load_ps(t + kTwiddleOffset + 8 * k1 + 4));
        z[k1] = y;
    }
    dft8<true>(z);
    // out[0..3] = Re(conj(w) T) at 28..31; out[4..31] = Im(conj(w) T) at 0..27.
    _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(z[7].r, _mm_load_ps(t + 28)), _mm_mul_ps(z[7].i, _mm_load_ps(t + 60))));
    for (int a = 0; a < 7; ++a)
        _mm_storeu_ps(out + 4 + 4 * a, _mm_sub_ps(_mm_mul_ps(z[a].r, _mm_load_ps(t + 32 + 4 * a)),
                                                  _mm_mul_ps(z[a].i, _mm_load_ps(t + 4 * a))));
}

void RealOdd32::ForwardFFT_IR(float* out, const float* in) const {
    double zr[32], zi[32], cr[32], ci[32];
    for (int i = 0; i < 32; ++i) {
        const double c = std::cos(-M_PI * i / 64.0), s = std::sin(-M_PI * i / 64.0);
        const double a = in[i], b = in[i + 32];  // (a - i b)(c + i s)
        zr[i] = a * c + b * s;
        zi[i] = a * s - b * c;
        cr[i] = std::cos(-2.0 * M_PI * i / 32.0);
        ci[i] = std::sin(-2.0 * M_PI * i / 32.0);
    }
    double br[32], bi[32];
    for (int k = 0; k < 32; ++k) {
        double sr = 0, si = 0;
        for (int n = 0; n < 32; ++n) {
            const int e = (n * k) & 31;
            sr += zr[n] * cr[e] - zi[n] * ci[e];
            si += zr[n] * ci[e] + zi[n] * cr[e];
        }
        br[k] = sr * IRSCALING;
        bi[k] = si * IRSCALING;
    }
    for (int b = 0; b < 8; ++b) {
        for (int l = 0; l < 4; ++l) {
            const int k = BinAt(b, l);
            out[8 * b + l] = float(br[k]);
            out[8 * b + 4 + l] = float(bi[k]);
        }
    }
}

void RealOdd32::FTAndReorder(float* out, const float* in, uint64_t n) const {
    if (n != 64) BRINMOOR_CHECK(0);
    ForwardFFT_IR(out, in);
}

}  // namespace brinmoor::fourier
