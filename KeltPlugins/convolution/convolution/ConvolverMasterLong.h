#pragma once
// The master for impulse responses of more than 4736 samples: per channel a
// zero-latency head (BlockParser01 over a Filter23Processor: the first 1568
// samples) and a block-processed tail (BlockParser2 over a Kar16Processor:
// the response from sample 544 on, in 1024-sample partitions, its work
// spread over 32 calls). The heads write the output, the tails add to it.
// The right channel runs half a cycle out of phase with the left one, so
// the two channels' expensive calls fall apart. Above 16000 samples the
// tail is the buffered 16-way convolver.
//
// Thread contract and calling rules: ConvolverMaster.h.
#include "convolution/BlockParsers.h"
#include "convolution/BlockProcessors.h"
#include "convolution/ConvolverMaster.h"
#include "convolution/DistributedRealOddRad4.h"
#include "convolution/StepwiseComplexRad4.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd32;
class FourierTransformComplex;
}  // namespace brinmoor::fourier

namespace brinmoor::convolution {

class ConvolverMasterLong final : public ConvolverMaster {
public:
    // buffered: the buffered tail (responses above 16000 samples). Throws
    // std::bad_alloc after freeing what it built.
    ConvolverMasterLong(const float* left, const float* right, uint64_t impulseLength, uint64_t maxFrames,
                        bool buffered);
    ~ConvolverMasterLong() override;

    void Reset() override;
    void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                         unsigned long frames) override;

private:
    // Members in construction order; destroyed in reverse, the shared
    // transforms after every piece that uses them.
    std::unique_ptr<fourier::RealOdd32> _realOdd32;
    std::unique_ptr<Filter23Processor> _leftHeadProcessor, _rightHeadProcessor;
    std::unique_ptr<BlockParser01> _leftHead, _rightHead;
    std::unique_ptr<StepwiseComplexRad4> _stepwise;
    std::unique_ptr<DistributedRealOddRad4> _distributed;
    std::unique_ptr<fourier::FourierTransformComplex> _complex64;
    std::unique_ptr<Kar16Processor> _leftTailProcessor, _rightTailProcessor;
    std::unique_ptr<BlockParser2> _leftTail, _rightTail;
};

}  // namespace brinmoor::convolution
