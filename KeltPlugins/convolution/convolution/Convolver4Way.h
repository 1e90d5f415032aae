#pragma once
// A uniformly partitioned convolver of 128-sample blocks on a 256-point
// real-odd transform, whose spectrum is split into two halves filtered in
// two different calls (the low half when a block is complete, the high half
// when the next block starts), so that no single call carries both.
//
// Output block b + 1 = sum_i input block b - i x impulse window i (samples
// 128i .. 128i + 255): every contribution of a block to later blocks, none
// to itself.
//
// One audio thread; no allocation while processing. The transform is shared
// with the owner's other pieces and used only on this thread.
#include "common/Common.h"
#include "convolution/Filters.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class FourierTransformRealOdd;
}

namespace brinmoor::convolution {

class Convolver4Way {
public:
    // Throws std::bad_alloc after freeing what it built.
    Convolver4Way(const float* impulse, uint64_t impulseLength, uint64_t blockLength,
                  fourier::FourierTransformRealOdd* transform);
    virtual ~Convolver4Way();
    Convolver4Way(const Convolver4Way&) = delete;
    Convolver4Way& operator=(const Convolver4Way&) = delete;

    void Reset();
    // A complete input block of 128 samples: its spectrum and the low half
    // of the next output block's spectrum.
    void ForwardFFTAndCalculate(const float* inputBlock);
    // The next output block (128 samples): the high half and the inverse.
    void CalculateAndInverseFFT(float* outputBlock);

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    float* lowInput() const { return _inputs.get(); }
    float* highInput() const { return _inputs.get() + _blockLength * _totalBlocks; }

    uint64_t _totalBlocks = 0;
    uint64_t _blockLength;
    std::unique_ptr<GenericFilter> _lowFilter, _highFilter;
    Buffer _inputs;    // low half ring, then high half ring: N blocks each
    Buffer _impulses;  // low halves, then high halves: N blocks each, descending
    float* _lowImpulse = nullptr;
    float* _highImpulse = nullptr;
    Buffer _work;      // 256 floats: the next output block's spectrum
    fourier::FourierTransformRealOdd* _pFourier2;
    uint64_t _count = 0;
    uint64_t _firstCycle = 1;
};

}  // namespace brinmoor::convolution
