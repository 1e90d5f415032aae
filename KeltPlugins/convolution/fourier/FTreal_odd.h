#pragma once
// Real-odd (half-bin-shifted) transforms of real signals of length L.
//
// Spectrum of x[0..L-1]: Z[k] = sum_t x[t] e^(-2 pi i t (2k + 1/2)/L), for
// k < L/2, which is bin 4k+1 of the 2L-point DFT of x padded with L zeros.
// The signal is negacyclic (a sample at t + L counts as -x[t]), so the
// product of two spectra is the negacyclic convolution, equal to the linear
// one when both are padded far enough. The inverse returns (L/2) x; the
// filter side (ScaleH, ForwardFFT_IR of the fixed sizes) multiplies by 2/L.
//
// Spectra use the four-lane split layout: blocks of 8 floats, the real parts
// of four bins then their imaginary parts; L/2 bins fill L floats.
//
// FourierTransformRealOdd: any L that is a multiple of 8, over a complex
// transform of L/2 points. Bins come in that transform's internal order
// (natural when L/2 is a power of two). It writes its work buffers on every
// call: one thread per object.
#include "common/Common.h"
#include "fourier/FTcomplex.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {

class FourierTransformRealOdd {
public:
    FourierTransformRealOdd(uint64_t length, uint64_t alignment);
    FourierTransformRealOdd(const FourierTransformRealOdd&) = delete;
    FourierTransformRealOdd& operator=(const FourierTransformRealOdd&) = delete;

    // Spectrum of in[0..count-1] at times 0..count-1, zero beyond (count <= L).
    // out (L floats) also serves as scratch.
    void FTAndReorder(float* out, const float* in, uint64_t count);
    // out[t] = (L/2) y[t], t < L, y the signal of the spectrum in.
    void ReorderAndIFT(float* out, const float* in);
    // Only the second half: out[i] = (L/2) y[L/2 + i], i < n (n a multiple of 4, n <= L/2).
    void ReorderAndIFT2(float* out, const float* in, uint64_t n);
    // In place: prepares a filter spectrum from FTAndReorder (scales by 2/L).
    void ScaleH(float* spectrum);

    uint64_t GetLength() const { return _length; }

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    void deinterleave(float* re, float* im, const float* in) const;
    void interleave(float* out, const float* re, const float* im) const;

    std::unique_ptr<FourierTransformComplex> _inner;
    Buffer _work1, _work2;  // L floats each
    Buffer _twiddle;        // cos(-pi i/L) for i < L/2, then sin(-pi i/L)
    uint64_t _length;
};

// z[i] = (x[i] - i x[i+half]) (cos + i sin)[i] for i < half, with x[t] = 0
// for t >= count.
void do_ftrealodd_pre_calculation(float* outRe, float* outIm, const float* x, const float* cosTab,
                                  const float* sinTab, uint64_t count, uint64_t half);

// (re + i im) <- conj(re + i im) (bRe + i bIm) over floor(n/4)*4 elements.
void do_odd_mult_inplace(float* re, float* im, const float* bRe, const float* bIm, uint64_t n);

}  // namespace brinmoor::fourier
