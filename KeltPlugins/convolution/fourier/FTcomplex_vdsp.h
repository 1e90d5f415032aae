#pragma once
// Power-of-two complex transforms over the platform FFT (platform/fft),
// up to 2^20 points. The order is always natural; the flags are ignored.
// The platform FFT takes the imaginary parts right behind the real parts,
// starting on its alignment boundary; other layouts pass through the
// object's two staging arrays.
#include "fourier/FTcomplex.h"

#include "common/Common.h"
#include "platform/SplitFFT.h"

#include <memory>

namespace brinmoor::fourier {

class FourierTransformComplexVDSP final : public FourierTransformComplex {
public:
    // Throws Fft_out_of_range_error above 2^20 points, std::bad_alloc when
    // the platform setup fails.
    explicit FourierTransformComplexVDSP(uint64_t length);
    ~FourierTransformComplexVDSP() override;
    FourierTransformComplexVDSP(const FourierTransformComplexVDSP&) = delete;
    FourierTransformComplexVDSP& operator=(const FourierTransformComplexVDSP&) = delete;

    void ScaleH(float* re, float* im, char naturalOrder) override;
    void ForwardTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;
    void InverseTransform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                          char naturalOrder) override;

private:
    [[gnu::always_inline]] void transform(float* outRe, float* outIm, const float* inRe, const float* inIm,
                                          platform::fft::Direction direction);
    // Other layouts, through the staging arrays.
    [[gnu::noinline]] void staged(float* outRe, float* outIm, const float* inRe, const float* inIm,
                                  platform::fft::Direction direction);

    std::unique_ptr<float, common::AlignedDeleter> _tempIn, _tempOut;  // 2 x length floats each
    platform::fft::SplitSetup* _setup = nullptr;
    int32_t _radix = 0;  // radix 2
    uint64_t _length;
    uint64_t _log2n = 0;
};

}  // namespace brinmoor::fourier
