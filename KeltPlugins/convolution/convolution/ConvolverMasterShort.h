#pragma once
// The master for impulse responses of 81 to 2112 samples, zero latency in
// 32-sample blocks:
// - within a block, taps 0..31 through the sawtooth direct convolvers while
//   the block is incomplete, or through one spectrum product (the first-block
//   spectrum) when a whole block arrives at once;
// - from earlier blocks, a stereo Karatsuba convolver whose filter pass per
//   block leaves in the accumulator the spectrum of the next block's output.
// A block that ends a call incomplete keeps the earlier blocks' part as a
// time-domain carry.
//
// Thread contract and calling rules: ConvolverMaster.h.
#include "common/Common.h"
#include "convolution/ConvolverMaster.h"
#include "convolution/KaratsubaConvolver.h"
#include "convolution/SawtoothDirectConvolver.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd32;
}

namespace brinmoor::convolution {

class ConvolverMasterShort final : public ConvolverMaster {
public:
    // Throws std::bad_alloc after freeing what it built.
    ConvolverMasterShort(const float* left, const float* right, uint64_t impulse_length, uint64_t maxFrames);
    ~ConvolverMasterShort() override;

    void Reset() override;
    void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                         unsigned long frames) override;

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    // The filled block into the Karatsuba history, its filter pass, the stage advance.
    void blockStep();
    void forwardIntoHistory();
    void filterAndAdvance();

    std::unique_ptr<SawtoothDirectConvolver> _directLeft, _directRight;
    std::unique_ptr<fourier::RealOdd32> _transform;
    std::unique_ptr<KaratsubaConvolver> _karatsuba;
    Buffer _firstBlockSpectrumLeft, _firstBlockSpectrumRight;  // 64 floats each
    Buffer _carryLeft, _carryRight;                            // 32 floats each
    Buffer _accumulator;                                       // left 64, right 64
    Buffer _blockLeft, _blockRight;                            // 32 floats each
    uint64_t _stage = 0;
    bool _firstCycle = true;
    uint64_t _fill = 0;
    uint64_t _totalBlocks, _blockLength;
    float* _karInputLeft;
    float* _karInputRight;
};

}  // namespace brinmoor::convolution
