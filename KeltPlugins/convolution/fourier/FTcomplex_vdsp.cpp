/*
 * Runs power-of-two transforms on the platform FFT, which gets one pointer per side and finds the
 * imaginary parts n floats behind it. Calls whose arrays already lie that way go straight through,
 * and the others are copied by way of _tempIn and _tempOut. Both directions share this path and
 * one setup, made in the constructor and released in the destructor.
 */
#include "fourier/FTcomplex_vdsp.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "platform/SplitFFT.h"

#include <cstdint>
#include <cstring>

using brinmoor::convolution::SIMD_VECTOR_ELEMENTS;

namespace brinmoor::fourier {

namespace {
// Whether a pair of arrays is laid out as the platform FFT takes it: the
// imaginary parts right behind the real parts, starting on its boundary.
bool platformLayout(const float* re, const float* im, uint64_t n) {
    // The match is exact: a gap between the two arrays, such as padding, sends the call through
    // staging.
    return im == re + n && reinterpret_cast<uintptr_t>(re) % platform::fft::kArrayAlignment == 0;
}
}  // namespace

FourierTransformComplexVDSP::FourierTransformComplexVDSP(uint64_t length) : _length(length) {
    BRINMOOR_CHECK((length / SIMD_VECTOR_ELEMENTS) * SIMD_VECTOR_ELEMENTS == length);
    while ((uint64_t(1) << _log2n) < length && _log2n < 63) ++_log2n;
    // The loop stops at the first power not below length, so only a power of two passes: 12 stops
    // at 16 and fails.
    const uint64_t tmplen = uint64_t(1) << _log2n;
    BRINMOOR_CHECK(tmplen == length);
    if (_log2n > 20) throw Fft_out_of_range_error();
    // These arrays go to the platform FFT without a layout test, so their alignment must satisfy
    // kArrayAlignment.
    _tempIn.reset(common::AllocFloats(2 * length, 64));
    _tempOut.reset(common::AllocFloats(2 * length, 64));
    // Created last, because the destructor does not run when a constructor throws: an allocation
    // failing after this point would leak the setup.
    _setup = platform::fft::createSplitSetup(static_cast<unsigned>(_log2n));
}

FourierTransformComplexVDSP::~FourierTransformComplexVDSP() { platform::fft::destroySplitSetup(_setup); }

// The flag can be ignored, as the spectrum has no internal form to prepare for and needs only the
// factor 1/N.
void FourierTransformComplexVDSP::ScaleH(float* re, float* im, char) {
    convolution::multInplaceConst(re, im, float(1.0 / double(_length)), _length);
}

inline void FourierTransformComplexVDSP::transform(float* outRe, float* outIm, const float* inRe,
                                                   const float* inIm, platform::fft::Direction direction) {
    const uint64_t n = _length;
    // The usual case, the library's own buffers, goes straight through.
    if (platformLayout(inRe, inIm, n) && platformLayout(outRe, outIm, n)) {
        platform::fft::transformSplit(_setup, inRe, outRe, direction);
        return;
    }
    // Parts passed on by a radix step end up here, since their imaginary values lie further than n
    // floats from the real ones.
    staged(outRe, outIm, inRe, inIm, direction);
}

void FourierTransformComplexVDSP::staged(float* outRe, float* outIm, const float* inRe, const float* inIm,
                                         platform::fft::Direction direction) {
    const uint64_t n = _length;
    const float* in = inRe;
    // Input and output are judged separately, so only the side with the wrong layout pays for a
    // copy.
    if (!platformLayout(inRe, inIm, n)) {
        std::memcpy(_tempIn.get(), inRe, n * sizeof(float));
        std::memcpy(_tempIn.get() + n, inIm, n * sizeof(float));
        in = _tempIn.get();
    }
    const bool direct = platformLayout(outRe, outIm, n);
    float* out = direct ? outRe : _tempOut.get();
    platform::fft::transformSplit(_setup, in, out, direction);
    // With a direct output the platform FFT has already filled outIm, which is outRe + n.
    if (!direct) {
        std::memcpy(outRe, out, n * sizeof(float));
        std::memcpy(outIm, out + n, n * sizeof(float));
    }
}

void FourierTransformComplexVDSP::ForwardTransform(float* outRe, float* outIm, const float* inRe,
                                                   const float* inIm, char) {
    transform(outRe, outIm, inRe, inIm, platform::fft::Direction::Forward);
}

void FourierTransformComplexVDSP::InverseTransform(float* outRe, float* outIm, const float* inRe,
                                                   const float* inIm, char) {
    transform(outRe, outIm, inRe, inIm, platform::fft::Direction::Inverse);
}

}  // namespace brinmoor::fourier
