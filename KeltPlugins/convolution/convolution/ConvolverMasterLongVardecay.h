#pragma once
// The variable-decay master: the long master's composition with the
// variable-decay pieces, whose tail can be attenuated while it plays (see
// BlockParsers.h for the envelopes). The right channel's tail envelope
// cycle starts at 512 against the left one's 1024.
//
// Thread contract and calling rules: ConvolverMaster.h; the decay nodes of
// a call must cover its frames, every factor at least
// GetMinimumAllowableDecayFactor().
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

class ConvolverMasterLongVardecay final : public ConvolverMasterVardecay {
public:
    // impulseLength at least 1600. Throws std::bad_alloc after freeing what it built.
    ConvolverMasterLongVardecay(const float* left, const float* right, uint64_t impulseLength, uint64_t maxFrames);
    ~ConvolverMasterLongVardecay() override;

    void Reset() override;
    void CalculateOutputVariableDecay(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                                      unsigned long frames, DecayNode* nodes, unsigned long nodeCount) override;
    double GetMinimumAllowableDecayFactor() override;

private:
    std::unique_ptr<fourier::RealOdd32> _realOdd32;
    std::unique_ptr<Filter23ProcessorVardecay> _leftHeadProcessor, _rightHeadProcessor;
    std::unique_ptr<BlockParser01Vardecay> _leftHead, _rightHead;
    std::unique_ptr<StepwiseComplexRad4> _stepwise;
    std::unique_ptr<DistributedRealOddRad4> _distributed;
    std::unique_ptr<fourier::FourierTransformComplex> _complex64;
    std::unique_ptr<Kar16ProcessorVardecay> _leftTailProcessor, _rightTailProcessor;
    std::unique_ptr<BlockParser2Vardecay> _leftTail, _rightTail;
};

}  // namespace brinmoor::convolution
