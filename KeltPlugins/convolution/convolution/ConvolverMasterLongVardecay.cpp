/*
 * Builds and drives the stereo convolver whose decay can change during playback, and holds the
 * factory that creates it. The same decay nodes go to the head and tail parsers of both channels,
 * so all parts of the response follow one schedule. Heads run before tails because the tails add
 * to what the heads wrote. The factory brings short responses up to the length the constructor
 * requires.
 */
#include "convolution/ConvolverMasterLongVardecay.h"

#include "common/Check.h"
#include "common/Common.h"
#include "fourier/FTcomplex.h"
#include "fourier/RealOdd32.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

// Construction goes from transforms to processors to parsers, as each layer keeps to pointers from
// the one before. The channels differ in the 0 or 1 given to processors and head parsers, and in
// the starting points of the tail envelopes below.
ConvolverMasterLongVardecay::ConvolverMasterLongVardecay(const float* left, const float* right,
                                                         uint64_t impulseLength, uint64_t maxFrames) {
    _realOdd32 = std::make_unique<fourier::RealOdd32>();
    _leftHeadProcessor = std::make_unique<Filter23ProcessorVardecay>(left, 48, 32, 0, _realOdd32.get());
    _rightHeadProcessor = std::make_unique<Filter23ProcessorVardecay>(right, 48, 32, 1, _realOdd32.get());
    _leftHead = std::make_unique<BlockParser01Vardecay>(left, impulseLength, maxFrames, _leftHeadProcessor.get(), 0);
    _rightHead =
        std::make_unique<BlockParser01Vardecay>(right, impulseLength, maxFrames, _rightHeadProcessor.get(), 1);
    _stepwise = std::make_unique<StepwiseComplexRad4>(256, 64);
    _distributed = std::make_unique<DistributedRealOddRad4>(2048, 8, 64);
    _complex64.reset(fourier::CreateFourierTransformComplex(64, 64));
    _leftTailProcessor = std::make_unique<Kar16ProcessorVardecay>(left, impulseLength, 0, _stepwise.get(),
                                                                  _distributed.get(), _complex64.get());
    _rightTailProcessor = std::make_unique<Kar16ProcessorVardecay>(right, impulseLength, 1, _stepwise.get(),
                                                                   _distributed.get(), _complex64.get());
    // The two starting points lie 512 apart, so the left and right tail envelopes do not begin
    // their cycles together.
    _leftTail = std::make_unique<BlockParser2Vardecay>(maxFrames, _leftTailProcessor.get(), 1024);
    _rightTail = std::make_unique<BlockParser2Vardecay>(maxFrames, _rightTailProcessor.get(), 512);
}

// The complete transform types are needed to destroy the unique_ptr members, hence the definition
// here and not in the header.
ConvolverMasterLongVardecay::~ConvolverMasterLongVardecay() = default;

void ConvolverMasterLongVardecay::Reset() {
    _leftHead->Reset();
    _rightHead->Reset();
    _leftTail->Reset();
    _rightTail->Reset();
}

void ConvolverMasterLongVardecay::CalculateOutputVariableDecay(float* outLeft, float* outRight, const float* inLeft,
                                                               const float* inRight, unsigned long frames,
                                                               DecayNode* nodes, unsigned long nodeCount) {
    BRINMOOR_CHECK(outLeft != 0 && outRight != 0 && inLeft != 0 && inRight != 0);
    // There is no early return for zero frames, so a call with frames = 0 still reaches all four
    // parsers.
    _leftHead->CalculateOutputVariableDecay(outLeft, inLeft, frames, nodes, nodeCount);
    _rightHead->CalculateOutputVariableDecay(outRight, inRight, frames, nodes, nodeCount);
    _leftTail->CalculateOutputVariableDecay(outLeft, inLeft, frames, nodes, nodeCount);
    _rightTail->CalculateOutputVariableDecay(outRight, inRight, frames, nodes, nodeCount);
}

double ConvolverMasterLongVardecay::GetMinimumAllowableDecayFactor() {
    // A factor has to suit head and tail alike, so the larger limit wins: limits of 0.25 and 0.5
    // would give 0.5. The left channel's pieces answer for both channels.
    return std::max(_leftHead->GetMinimumAllowableDecayFactor(), _leftTail->GetMinimumAllowableDecayFactor());
}

ConvolverMasterVardecay* ConvolverMasterVardecay::CreateConvolverMasterVardecay(const float* irLeft,
                                                                                const float* irRight,
                                                                                unsigned long impulseLength,
                                                                                unsigned long maxFrames) {
    constexpr unsigned long kShortest = 1600;
    // From 1600 samples on, the caller's arrays are used directly without a copy; 1599 takes the
    // padded path.
    if (impulseLength >= kShortest) return new ConvolverMasterLongVardecay(irLeft, irRight, impulseLength, maxFrames);
    // Shorter responses are zero-padded to 1600 samples.
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    Buffer left(common::AllocFloats(kShortest)), right(common::AllocFloats(kShortest));
    std::memset(left.get(), 0, kShortest * sizeof(float));
    std::memset(right.get(), 0, kShortest * sizeof(float));
    // A length of 0 skips the copies, so the response arrays are not touched and the master gets
    // 1600 zeros. A length of 600 copies 600 samples and leaves 1000 zeros behind them.
    if (impulseLength) {
        std::memcpy(left.get(), irLeft, impulseLength * sizeof(float));
        std::memcpy(right.get(), irRight, impulseLength * sizeof(float));
    }
    // The padded length is passed on, not impulseLength, to meet the constructor's minimum. Both
    // buffers are freed on return or on an exception, which works because a master reads the
    // response only while it is built.
    return new ConvolverMasterLongVardecay(left.get(), right.get(), kShortest, maxFrames);
}

}  // namespace brinmoor::convolution
