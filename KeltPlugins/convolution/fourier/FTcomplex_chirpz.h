#pragma once
// Complex transforms of any length N (a multiple of 4) by Bluestein's
// chirp-z algorithm: with c[i] = e^(-i pi i^2/N), X[k] = c[k] sum x[n] c[n]
// conj(c[k-n]), a convolution done by an inner transform of length
// M = GetSuperTransformChirpzLen(N) >= 2N. The internal form (flag 0) is
// natural bin order with bin k multiplied by conj(c[k]).
#include "fourier/FTcomplex.h"

#include "common/Common.h"

#include <memory>

namespace brinmoor::fourier {

class FourierTransformComplexChirpz final : public FourierTransformComplex {
public:
    FourierTransformComplexChirpz(uint64_t length, uint64_t alignment);

    void ScaleH(float* re, float* im, char naturalOrder) override;
    void ForwardTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;
    void InverseTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    // u (chirped input, zero-padded to M) -> convolution with a kernel
    // spectrum -> v in _work1.
    void convolve(const float* kernel);

    std::unique_ptr<FourierTransformComplex> _inner;
    Buffer _chirp;           // N cosines, then N values of -sin: c[i]
    Buffer _forwardKernel;   // 2M floats: spectrum of conj(c[i]), i < N
    Buffer _inverseKernel;   // 2M floats: spectrum of c[i], i < N
    Buffer _work1, _work2;   // 2M floats each
    uint64_t _length;
    uint64_t _superLength;
};

}  // namespace brinmoor::fourier
