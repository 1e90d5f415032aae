/*
 * Transforms blocks of 4 samples to and from 4 complex bins with a twiddle multiplication and a
 * 4-point DFT. A spectrum from ForwardFFT, multiplied bin by bin with one from ForwardFFT_IR, goes
 * through InverseFFT to give the 4 output samples after the block. The constructor fills the table
 * that ForwardFFT and InverseFFT read.
 */
#include "fourier/RealOdd4.h"

#include <cmath>

namespace brinmoor::fourier {

RealOdd4::RealOdd4() {
    _table.reset(common::AllocFloats(8, 64));
    for (int i = 0; i < 4; ++i) {
        _table.get()[i] = float(std::cos(-2.0 * M_PI * i / 16.0));
        _table.get()[4 + i] = float(std::sin(-2.0 * M_PI * i / 16.0));
    }
}

RealOdd4::~RealOdd4() = default;

namespace {
// 4-point DFT of (zr, zi) into out[0..3] (re) and out[4..7] (im);
// sign -1 forward, +1 inverse.
template <class T>
inline void dft4(T* outR, T* outI, const T* zr, const T* zi, int sign) {
    const T s0r = zr[0] + zr[2], s0i = zi[0] + zi[2];
    const T d0r = zr[0] - zr[2], d0i = zi[0] - zi[2];
    const T s1r = zr[1] + zr[3], s1i = zi[1] + zi[3];
    const T d1r = zr[1] - zr[3], d1i = zi[1] - zi[3];
    // bin 1 = d0 + (sign i) d1, bin 3 = d0 - (sign i) d1
    outR[0] = s0r + s1r;
    outI[0] = s0i + s1i;
    outR[2] = s0r - s1r;
    outI[2] = s0i - s1i;
    outR[1] = d0r - sign * d1i;
    outI[1] = d0i + sign * d1r;
    outR[3] = d0r + sign * d1i;
    outI[3] = d0i - sign * d1r;
}
}  // namespace

void RealOdd4::ForwardFFT(float* out, const float* in) const {
    const float* c = _table.get();
    const float* s = c + 4;
    float zr[4], zi[4];
    for (int i = 0; i < 4; ++i) {
        // The second half of the 8-sample window is zero, so only the twiddle product remains. A
        // block {1, 0, 0, 0} gives four real parts of 1 and zero imaginary parts.
        zr[i] = in[i] * c[i];
        zi[i] = in[i] * s[i];
    }
    dft4(out, out + 4, zr, zi, -1);
}

void RealOdd4::ForwardFFT_IR(float* out, const float* in) const {
    double zr[4], zi[4], br[4], bi[4];
    for (int i = 0; i < 4; ++i) {
        const double c = std::cos(-2.0 * M_PI * i / 16.0), s = std::sin(-2.0 * M_PI * i / 16.0);
        const double a = in[i], b = in[i + 4];
        zr[i] = (a * c + b * s) * 0.25;
        zi[i] = (a * s - b * c) * 0.25;
    }
    dft4(br, bi, zr, zi, -1);
    for (int k = 0; k < 4; ++k) {
        out[k] = float(br[k]);
        out[4 + k] = float(bi[k]);
    }
}

void RealOdd4::InverseFFT(float* out, const float* in) const {
    const float* c = _table.get();
    const float* s = c + 4;
    float wr[4], wi[4];
    dft4(wr, wi, in, in + 4, 1);
    // The imaginary part yields times 4 to 7, which the negacyclic wrap cannot reach: 4 samples
    // against 8 taps end at time 10, and times 8 to 10 fold onto 0 to 2.
    for (int i = 0; i < 4; ++i) out[i] = wr[i] * s[i] - wi[i] * c[i];
}

void RealOdd4::ForwardFFT_for(float* out, const float* in, uint64_t count) const {
    // out advances twice as fast as in, so run in place, block 0 would overwrite the samples of
    // block 1.
    for (uint64_t b = 0; b < count; ++b) ForwardFFT(out + 8 * b, in + 4 * b);
}

void RealOdd4::InverseFFT_for(float* out, const float* in, uint64_t count) const {
    for (uint64_t b = 0; b < count; ++b) InverseFFT(out + 4 * b, in + 8 * b);
}

}  // namespace brinmoor::fourier
