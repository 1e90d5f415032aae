#pragma once
// Complex transforms of length N = R m (R = 3, 5, 7): one radix-R step over
// an inner transform of length m.
//
// Forward (decimation in frequency): the R-point butterfly of the points
// i, i+m, ..., then part r is twiddled by w^(r i) (r <= (R-1)/2) or by the
// conjugate w^(-(R-r) i) (r > (R-1)/2) and transformed by the inner
// transform. Part r then holds bins R k + r, or R (k-1) + r for the upper
// parts. This part order, each part in its inner transform's internal form,
// is the internal form (flag 0); flag 1 interleaves the parts into natural
// order. The inverse undoes the same steps (decimation in time).
#include "fourier/FTcomplex.h"

#include "common/Common.h"

#include <memory>

namespace brinmoor::fourier {

template <int R>
class FourierTransformComplexRadix : public FourierTransformComplex {
public:
    // Throws what the inner transform throws, std::bad_alloc on memory.
    FourierTransformComplexRadix(uint64_t length, uint64_t alignment);

    void ScaleH(float* re, float* im, char naturalOrder) override;
    void ForwardTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;
    void InverseTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;

private:
    static constexpr int H = (R - 1) / 2;
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;

    std::unique_ptr<FourierTransformComplex> _inner;
    Buffer _twiddle;  // for r = 1..H: cos(-2 pi r i/N) for i < m, then the sines
    Buffer _workRe, _workIm;
    float _cosW[R], _sinW[R];  // e^(-2 pi i r/R)
    uint64_t _length;
    uint64_t _sublen;
};

class FourierTransformComplexRad3 final : public FourierTransformComplexRadix<3> {
public:
    using FourierTransformComplexRadix<3>::FourierTransformComplexRadix;
};
class FourierTransformComplexRad5 final : public FourierTransformComplexRadix<5> {
public:
    using FourierTransformComplexRadix<5>::FourierTransformComplexRadix;
};
class FourierTransformComplexRad7 final : public FourierTransformComplexRadix<7> {
public:
    using FourierTransformComplexRadix<7>::FourierTransformComplexRadix;
};

}  // namespace brinmoor::fourier
