#pragma once
// The outermost layer of a long real-odd transform of L samples, cut into
// `stages` slices that successive audio calls run one at a time: the
// real-odd pre-twiddle plus one radix-4 decimation-in-frequency step of the
// L/2-point complex FFT (and, inverse, the matching radix-4 combination
// plus post-twiddle).
//
// Parts: the output arrays hold four quarters of L/8 points; after an
// L/8-point forward DFT, quarter 0 gives bins 4k, quarter 1 bins 4k+2,
// quarter 2 bins 4k+1 and quarter 3 bins 4k-1 (mod L/2) of the L/2-point
// DFT of z[j] = (x[j] - i x[j + L/2]) e^(-i pi j/L).
//
// A whole transform is the calls for stage 0..stages-1, in any order; slices
// touch disjoint points. Nothing is scaled: forward then inverse through
// the inner transforms returns (L/2) times the signal. Read-only after
// construction: one object serves several convolvers and threads.
#include "common/Common.h"

#include <cstdint>
#include <memory>

namespace brinmoor::convolution {

class DistributedRealOddRad4 {
public:
    DistributedRealOddRad4(uint64_t length, uint64_t stages, uint64_t alignment);

    // Signal side: in holds L/2 samples at times 0..L/2-1 (the second half
    // of the window is zero). Four-lane float arithmetic.
    void ForwardRad4(float* outRe, float* outIm, const float* in, uint64_t stage) const;
    // Filter side: in holds the full window of L samples. Double precision.
    void ForwardRad4_IR(float* outRe, float* outIm, const float* in, uint64_t stage) const;
    // The quarters hold the unnormalised L/8-point inverse DFTs of the four
    // bin sets; writes (L/2) x[L/2 + t] at the slice's points t.
    void InverseRad4(float* out, const float* inRe, const float* inIm, uint64_t stage) const;

    uint64_t GetStageLength() const { return _stageLen; }

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    void checkSimdSlice(uint64_t stage) const;

    Buffer _realOdd;  // cos(-pi i/L) for i < L/2, then the sines
    Buffer _single;   // cos(-2 pi i/(L/2)) for i < L/8, then the sines
    Buffer _double;   // cos(-2 pi i/(L/4)) for i < L/8, then the sines
    uint64_t _length;
    uint64_t _stageLen;
    uint64_t _stages;
};

}  // namespace brinmoor::convolution
