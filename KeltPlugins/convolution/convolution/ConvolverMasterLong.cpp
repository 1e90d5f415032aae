/*
 * Builds and drives a stereo convolver for long responses from a head and a tail per channel.
 * Parsers receive the caller's frames of varying size and work through the processors given to
 * them, which in turn share one set of transforms between the channels. Each call runs both heads
 * and then both tails over the same input.
 */
#include "convolution/ConvolverMasterLong.h"

#include "common/Check.h"
#include "fourier/FTcomplex.h"
#include "fourier/RealOdd32.h"

namespace brinmoor::convolution {

// Pieces are built before those that take their raw pointers: transforms, processors, parsers.
// Apart from the response, the left and right processors differ only in the 0 or 1 argument, so
// the half-cycle offset between the channels comes from there.
ConvolverMasterLong::ConvolverMasterLong(const float* left, const float* right, uint64_t impulseLength,
                                         uint64_t maxFrames, bool buffered) {
    _realOdd32 = std::make_unique<fourier::RealOdd32>();
    _leftHeadProcessor = std::make_unique<Filter23Processor>(left, 48, 32, 0, _realOdd32.get());
    _rightHeadProcessor = std::make_unique<Filter23Processor>(right, 48, 32, 1, _realOdd32.get());
    _leftHead = std::make_unique<BlockParser01>(left, impulseLength, maxFrames, _leftHeadProcessor.get());
    _rightHead = std::make_unique<BlockParser01>(right, impulseLength, maxFrames, _rightHeadProcessor.get());
    _stepwise = std::make_unique<StepwiseComplexRad4>(256, 64);
    _distributed = std::make_unique<DistributedRealOddRad4>(2048, 8, 64);
    _complex64.reset(fourier::CreateFourierTransformComplex(64, 64));
    _leftTailProcessor = std::make_unique<Kar16Processor>(left, impulseLength, 0, _stepwise.get(), _distributed.get(),
                                                          _complex64.get(), 0, buffered);
    _rightTailProcessor = std::make_unique<Kar16Processor>(right, impulseLength, 1, _stepwise.get(),
                                                           _distributed.get(), _complex64.get(), 0, buffered);
    _leftTail = std::make_unique<BlockParser2>(maxFrames, _leftTailProcessor.get());
    _rightTail = std::make_unique<BlockParser2>(maxFrames, _rightTailProcessor.get());
}

// Defined here because the unique_ptr members need the complete transform types, which the header
// only declares.
ConvolverMasterLong::~ConvolverMasterLong() = default;

void ConvolverMasterLong::Reset() {
    _leftHead->Reset();
    _rightHead->Reset();
    _leftTail->Reset();
    _rightTail->Reset();
}

void ConvolverMasterLong::CalculateOutput(float* outLeft, float* outRight, const float* inLeft,
                                          const float* inRight, unsigned long frames) {
    BRINMOOR_CHECK(outLeft != 0 && outRight != 0 && inLeft != 0 && inRight != 0);
    if (frames == 0) return;
    // The heads must run first, since they overwrite the output and would wipe out a tail's sum.
    // The tails read the input again afterwards, so an output buffer that shared memory with an
    // input would feed them the head's result.
    _leftHead->CalculateOutput(outLeft, inLeft, frames);
    _rightHead->CalculateOutput(outRight, inRight, frames);
    _leftTail->CalculateOutput(outLeft, inLeft, frames);
    _rightTail->CalculateOutput(outRight, inRight, frames);
}

}  // namespace brinmoor::convolution
