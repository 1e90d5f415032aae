#pragma once
// One radix-4 step of an N-point complex FFT, in place on split arrays,
// divided into four sub-steps so that each quarter can go to a smaller FFT
// as soon as it is final.
//
// Forward: after stage r, quarter r is final (quarter 3 already after stage
// 0); an N/4-point forward DFT of quarter 0 gives bins 4k-1 (mod N), of
// quarter 1 bins 4k+1, of quarter 2 bins 4k+2, of quarter 3 bins 4k.
// Inverse: the quarters hold unnormalised N/4-point inverse DFTs of the same
// bin sets; stage r needs quarter r final (stage 3 all of them); after stage
// 3 the array is N times the inverse DFT, in natural order.
//
// Read-only after construction: one object serves several convolvers.
#include "common/Common.h"

#include <cstdint>
#include <memory>

namespace brinmoor::convolution {

class StepwiseComplexRad4 {
public:
    StepwiseComplexRad4(uint64_t length, uint64_t alignment);

    void ForwardRad4(float* re, float* im, uint64_t stage) const;
    void InverseRad4(float* re, float* im, uint64_t stage) const;

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    uint64_t quarter() const;

    Buffer _single;  // w^i: cos then sin of -2 pi i/N, i < N/4
    Buffer _double;  // w^(2i): cos then sin of -2 pi i/(N/2), i < N/4
    uint64_t _length;
};

}  // namespace brinmoor::convolution
