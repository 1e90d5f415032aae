#include "fourier/FTcomplex_vdsp.h"

#include "convolution/Check.h"
#include "convolution/Constants.h"
#include "convolution/Platform.h"
#include "platform/SplitFFT.h"

using brinmoor::convolution::SIMD_VECTOR_ELEMENTS;

namespace brinmoor::fourier {

FourierTransformComplexVDSP::FourierTransformComplexVDSP(uint64_t length) : _length(length) {
    BRINMOOR_CHECK((length / SIMD_VECTOR_ELEMENTS) * SIMD_VECTOR_ELEMENTS == length);
    while ((uint64_t(1) << _log2n) < length && _log2n < 63) ++_log2n;
    const uint64_t tmplen = uint64_t(1) << _log2n;
    BRINMOOR_CHECK(tmplen == length);
    if (_log2n > 20) throw Fft_out_of_range_error();
    _setup = platform::fft::createSplitSetup(static_cast<unsigned>(_log2n));
}

FourierTransformComplexVDSP::~FourierTransformComplexVDSP() { platform::fft::destroySplitSetup(_setup); }

void FourierTransformComplexVDSP::ScaleH(float* re, float* im, char) {
    convolution::multInplaceConst(re, im, float(1.0 / double(_length)), _length);
}

void FourierTransformComplexVDSP::ForwardTransform(float* outRe, float* outIm, const float* inRe,
                                                   const float* inIm, char) {
    platform::fft::transformSplit(_setup, inRe, inIm, outRe, outIm, platform::fft::Direction::Forward);
}

void FourierTransformComplexVDSP::InverseTransform(float* outRe, float* outIm, const float* inRe,
                                                   const float* inIm, char) {
    platform::fft::transformSplit(_setup, inRe, inIm, outRe, outIm, platform::fft::Direction::Inverse);
}

}  // namespace brinmoor::fourier
