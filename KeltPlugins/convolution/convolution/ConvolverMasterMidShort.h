#pragma once
// The master for impulse responses of 2113 to 4736 samples: a stereo head
// (ConvolverMidShort01, the first 128 samples of every 128-sample block) and
// one tail per channel (ConvolverMidShort2, every pair of samples in
// different 128-sample blocks) on one shared 256-point real-odd transform.
// The head writes the output, the tails add to it: the exact convolution
// with no latency.
//
// Thread contract and calling rules: ConvolverMaster.h.
#include "convolution/ConvolverMaster.h"
#include "convolution/ConvolverMidShort.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class FourierTransformRealOdd;
}

namespace brinmoor::convolution {

class ConvolverMasterMidShort final : public ConvolverMaster {
public:
    // Throws std::bad_alloc after freeing what it built.
    ConvolverMasterMidShort(const float* left, const float* right, uint64_t impulseLength, uint64_t maxFrames);
    ~ConvolverMasterMidShort() override;

    void Reset() override;
    void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                         unsigned long frames) override;

private:
    std::unique_ptr<fourier::FourierTransformRealOdd> _transform;
    std::unique_ptr<ConvolverMidShort01> _head;
    std::unique_ptr<ConvolverMidShort2> _leftTail, _rightTail;
};

}  // namespace brinmoor::convolution
