#pragma once
// Complex discrete Fourier transforms of the convolution library.
//
// Data: separate real and imaginary float arrays, one element per point,
// 16-byte aligned; every length is a multiple of 4. Transforms are
// unnormalised: forward X[k] = sum x[n] e^(-2 pi i nk/N), inverse with
// e^(+2 pi i nk/N), so inverse(forward(x)) = N x. The filter side carries
// the normalisation (ScaleH).
//
// naturalOrder: 1 asks for (or gives) bins in natural order; 0 lets a
// transform keep its internal form, which skips reordering passes. The
// contract every user relies on, for f = 0 and f = 1:
//   Inverse(Forward(x, f) (.) ScaleH(Forward(h, f), f), f) = circular x * h
// where (.) is the pointwise complex product.
//
// Threads: an object writes its work buffers on every call, so one object
// serves one thread at a time; distinct objects are independent. Input and
// output arrays of one call are distinct.
#include <cstdint>
#include <stdexcept>

namespace brinmoor::fourier {

// A transform length beyond what the power-of-two kernel serves (2^20).
class Fft_out_of_range_error : public std::runtime_error {
public:
    Fft_out_of_range_error() : std::runtime_error("Fft_out_of_range_error") {}
};

// The set-up of a transform failed in a way memory cannot explain.
class Fft_unrecoverable_error : public std::runtime_error {
public:
    Fft_unrecoverable_error() : std::runtime_error("Fft_unrecoverable_error") {}
};

class FourierTransformComplex {
public:
    // In place on a filter spectrum made by ForwardTransform with the same
    // flag: scales it by 1/N and, for flag 0, prepares it for products with
    // flag-0 signal spectra.
    virtual void ScaleH(float* re, float* im, char naturalOrder) = 0;
    virtual void ForwardTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                                  char naturalOrder) = 0;
    virtual void InverseTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                                  char naturalOrder) = 0;
    virtual ~FourierTransformComplex() = default;
};

// The transform for a length (a multiple of 4): power of two; 3, 5, 7 or 9
// times a power of two by one radix step; any other length by chirp-z.
// The caller owns the result. Throws Fft_out_of_range_error when the
// innermost power-of-two length exceeds 2^20, std::bad_alloc on memory.
FourierTransformComplex* CreateFourierTransformComplex(uint64_t length, uint64_t alignment);

// A fast transform length, not below n, for convolution buffers of elements
// of elementSize bytes aligned to alignment bytes. n = 0 gives 0.
uint64_t GetEfficientConvFFTLen(uint64_t n, uint64_t alignment, uint64_t elementSize);

// Inner transform length of a chirp-z transform of length n.
uint64_t GetSuperTransformChirpzLen(uint64_t n);

// out = a x b (complex, separate arrays) over floor(n/4)*4 elements.
void do_complex_mult(float* outRe, float* outIm, const float* aRe, const float* aIm, const float* bRe,
                     const float* bIm, uint64_t n);
// a x= b over floor(n/4)*4 elements.
void do_complex_mult_inplace(float* re, float* im, const float* bRe, const float* bIm, uint64_t n);

}  // namespace brinmoor::fourier
