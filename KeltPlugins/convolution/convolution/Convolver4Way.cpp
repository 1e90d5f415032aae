/*
 * Convolves a stream block by block in the frequency domain. The constructor turns overlapping
 * windows of the impulse response into scaled spectra, and at run time each input spectrum is
 * split between a low and a high ring. Callers alternate ForwardFFTAndCalculate and
 * CalculateAndInverseFFT: the first leaves the low half of the result in _work, the second puts
 * the high half beside it and inverts the whole.
 */
#include "convolution/Convolver4Way.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "fourier/FTreal_odd.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

Convolver4Way::Convolver4Way(const float* impulse, uint64_t impulseLength, uint64_t blockLength,
                             fourier::FourierTransformRealOdd* transform)
    : _blockLength(blockLength), _pFourier2(transform) {
    BRINMOOR_CHECK(_pFourier2 != 0);
    uint32_t levels[MAX_FILTER_LEVELS] = {};
    GenericFilter::AssignFilterLevels(&_totalBlocks, levels, impulseLength, blockLength, 0, 1, 0);
    const uint64_t N = _totalBlocks, blk = blockLength;
    _lowFilter.reset(GenericFilter::CreateFilter(blk * N, blk, levels, 64));
    _highFilter.reset(GenericFilter::CreateFilter(blk * N, blk, levels, 64));
    _inputs.reset(common::AllocFloats(2 * blk * N));
    _impulses.reset(common::AllocFloats(2 * blk * N));
    _work.reset(common::AllocFloats(2 * blk));
    // Window 0 sits in the last slot of each area and later windows go downwards. With N = 4 and
    // blocks of 128 the pointers are at floats 384 and 896, and window 3 lands at 0 and 512.
    _lowImpulse = _impulses.get() + blk * (N - 1);
    _highImpulse = _impulses.get() + blk * N + blk * (N - 1);
    // The input area serves as scratch for the zero-padded response.
    float* scratch = _inputs.get();
    std::memset(scratch, 0, 2 * blk * N * sizeof(float));
    std::memcpy(scratch, impulse, std::min(impulseLength, 2 * blk * N) * sizeof(float));
    float* work = _work.get();
    for (uint64_t i = 0; i < N; ++i) {
        _pFourier2->FTAndReorder(work, scratch + blk * i, 2 * blk);
        _pFourier2->ScaleH(work);
        std::memcpy(_lowImpulse - blk * i, work, blk * sizeof(float));
        std::memcpy(_highImpulse - blk * i, work + blk, blk * sizeof(float));
    }
    std::memset(scratch, 0, 2 * blk * N * sizeof(float));
}

Convolver4Way::~Convolver4Way() = default;

// The rings keep their old spectra; setting _firstCycle selects RunStart until all N slots have
// been written again.
void Convolver4Way::Reset() {
    _count = 0;
    _firstCycle = 1;
}

void Convolver4Way::ForwardFFTAndCalculate(const float* inputBlock) {
    const uint64_t blk = _blockLength, p = _count / 2;
    float* work = _work.get();
    _pFourier2->FTAndReorder(work, inputBlock, blk);
    std::memcpy(lowInput() + blk * p, work, blk * sizeof(float));
    std::memcpy(highInput() + blk * p, work + blk, blk * sizeof(float));
    // The input spectrum is already in the rings, so its low half in _work may be overwritten. The
    // result must stay there until CalculateAndInverseFFT.
    if (_firstCycle)
        _lowFilter->RunStart(work, lowInput(), _lowImpulse, p);
    else
        _lowFilter->Run(work, lowInput(), _lowImpulse, lowInput(), _lowImpulse, p);
    _count += 1;
}

void Convolver4Way::CalculateAndInverseFFT(float* outputBlock) {
    const uint64_t blk = _blockLength;
    if (_count == 0) {  // nothing received yet
        std::memset(outputBlock, 0, blk * sizeof(float));
        return;
    }
    // The preceding forward call saw _count = 2p and this one sees 2p + 1, so both work on slot p.
    const uint64_t p = _count / 2;
    float* work = _work.get();
    if (_firstCycle)
        _highFilter->RunStart(work + blk, highInput(), _highImpulse, p);
    else
        _highFilter->Run(work + blk, highInput(), _highImpulse, highInput(), _highImpulse, p);
    _pFourier2->ReorderAndIFT2(outputBlock, work, blk);
    _count += 1;
    // Each slot takes two calls: with N = 4 the eighth one wraps to slot 0 and ends the first
    // cycle.
    if (_count == 2 * _totalBlocks) {
        _count = 0;
        _firstCycle = 0;
    }
}

}  // namespace brinmoor::convolution
