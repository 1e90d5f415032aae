#pragma once
// The masters for impulse responses of at most 80 samples: uniformly
// partitioned frequency-domain convolvers with zero latency, in blocks of
// B = 4 samples (ConvolverMasterVeryShort, on RealOdd4) or B = 8
// (ConvolverMasterVeryShort2, on RealOdd8).
//
// The response is cut into S = ceil(L/B) + 1 windows of 2B samples (window k
// holds samples kB - B .. kB + B - 1); input block b times window k gives
// block b's contribution to output block b + k. A block that has only
// partly arrived is transformed zero-padded and transformed again as more
// of it arrives, so every call returns exact output for every sample it was
// given.
//
// Thread contract and calling rules: ConvolverMaster.h. CalculateOutput
// allocates nothing.
#include "common/Common.h"
#include "convolution/ConvolverMaster.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace brinmoor::fourier {
class RealOdd4;
class RealOdd8;
}  // namespace brinmoor::fourier

namespace brinmoor::convolution {

// The reversed window spectra of both channels for a block-B master: S
// entries of 4B floats (left 2B, right 2B), last window first. Null when an
// allocation fails; the caller frees the result with FreeAligned.
float* InitAllocReversedIR_FD(const fourier::RealOdd4* transform, const float* left, const float* right,
                              uint64_t impulseFrames, uint64_t chanIR_TDLen, uint64_t halfFDLen);
float* InitAllocReversedIR_FD(const fourier::RealOdd8* transform, const float* left, const float* right,
                              uint64_t impulseFrames, uint64_t chanIR_TDLen, uint64_t halfFDLen);

template <int B>
class ConvolverMasterVeryShortBlocks : public ConvolverMaster {
public:
    // Throws std::bad_alloc after freeing what it built.
    ConvolverMasterVeryShortBlocks(const float* left, const float* right, uint64_t impulseLength,
                                   uint64_t maxFrames);
    ~ConvolverMasterVeryShortBlocks() override;

    void Reset() override;
    void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                         unsigned long frames) override;

private:
    using Transform = std::conditional_t<B == 4, fourier::RealOdd4, fourier::RealOdd8>;
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    void transformBlock(uint64_t blockStart, const float* left, const float* right);

    std::unique_ptr<Transform> _transform;
    uint64_t _chanIRLengthTD;       // L rounded up to B
    uint64_t _chanImpulseLengthFD;  // floats of one channel's reversed spectrum
    uint64_t _stages;               // S
    uint64_t _chanMaxIOFramesTD;    // room of the output per channel
    uint64_t _chanInputLengthTD;    // samples of history the cursor can address
    Buffer _partial;                // 2B floats: the block being filled, left then right
    Buffer _irSpectrum;             // S entries of 4B floats, last window first
    Buffer _history;                // 4 floats per sample: 4B per block (left 2B, right 2B)
    Buffer _output;                 // left, then right, _chanMaxIOFramesTD each
    Buffer _accumulator;            // 4B floats: one output block's spectra
    uint64_t _writeCursor;          // sample index of the next input sample in the history
};

class ConvolverMasterVeryShort final : public ConvolverMasterVeryShortBlocks<4> {
public:
    using ConvolverMasterVeryShortBlocks<4>::ConvolverMasterVeryShortBlocks;
};

class ConvolverMasterVeryShort2 final : public ConvolverMasterVeryShortBlocks<8> {
public:
    using ConvolverMasterVeryShortBlocks<8>::ConvolverMasterVeryShortBlocks;
};

}  // namespace brinmoor::convolution
