/*
 * Builds and drives a stereo convolver from one head that handles both channels and one tail per
 * channel. Each call lets the head write the output and then has the tails add their part from the
 * same input.
 */
#include "convolution/ConvolverMasterMidShort.h"

#include "common/Check.h"
#include "fourier/FTreal_odd.h"

namespace brinmoor::convolution {

// The maximum frame count is unnamed because none of the pieces takes it; the parameter keeps the
// signature in line with the other masters.
ConvolverMasterMidShort::ConvolverMasterMidShort(const float* left, const float* right, uint64_t impulseLength,
                                                 uint64_t) {
    // The transform comes first because both tails receive its raw pointer.
    _transform = std::make_unique<fourier::FourierTransformRealOdd>(256, 64);
    _head = std::make_unique<ConvolverMidShort01>(left, right, impulseLength);
    _leftTail = std::make_unique<ConvolverMidShort2>(left, impulseLength, 0, _transform.get());
    _rightTail = std::make_unique<ConvolverMidShort2>(right, impulseLength, 1, _transform.get());
}

// The tails go before the transform they share.
ConvolverMasterMidShort::~ConvolverMasterMidShort() {
    _rightTail.reset();
    _leftTail.reset();
}

void ConvolverMasterMidShort::Reset() {
    _head->Reset();
    _leftTail->Reset();
    _rightTail->Reset();
}

void ConvolverMasterMidShort::CalculateOutput(float* outLeft, float* outRight, const float* inLeft,
                                              const float* inRight, unsigned long frames) {
    BRINMOOR_CHECK(outLeft != 0 && outRight != 0 && inLeft != 0 && inRight != 0);
    if (frames == 0) return;
    // Running a tail before the head would lose its contribution, as the head overwrites the
    // output.
    _head->CalculateOutput(outLeft, outRight, inLeft, inRight, frames);
    _leftTail->CalculateOutput(outLeft, inLeft, frames);
    _rightTail->CalculateOutput(outRight, inRight, frames);
}

}  // namespace brinmoor::convolution
