/*
 * Convolves a stereo stream with a short response in 32-sample blocks, without delay.
 * CalculateOutput splits a call into the rest of a started block, then whole blocks, then a new
 * incomplete block. The accumulator links them: once a block is complete, its spectra enter the
 * Karatsuba history at _stage, and the filter pass prepares the accumulator for the block that
 * follows. Storing, filtering and advancing therefore happen once per 32 samples, in that order,
 * however the calls are cut.
 */
#include "convolution/ConvolverMasterShort.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "fourier/RealOdd32.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

ConvolverMasterShort::ConvolverMasterShort(const float* left, const float* right, uint64_t impulse_length,
                                           uint64_t) {
    BRINMOOR_CHECK(impulse_length >= BASE_BUFFER_SIZE);
    _directLeft = std::make_unique<SawtoothDirectConvolver>(32, left);
    _directRight = std::make_unique<SawtoothDirectConvolver>(32, right);
    _transform = std::make_unique<fourier::RealOdd32>();
    _karatsuba.reset(makeKaratsubaConvolver(left, right, impulse_length, 32, 0, 1));
    _firstBlockSpectrumLeft.reset(common::AllocFloats(64));
    _firstBlockSpectrumRight.reset(common::AllocFloats(64));
    _carryLeft.reset(common::AllocFloats(32));
    _carryRight.reset(common::AllocFloats(32));
    _accumulator.reset(common::AllocFloats(128));
    _blockLeft.reset(common::AllocFloats(32));
    _blockRight.reset(common::AllocFloats(32));
    // The window is 32 zeros followed by taps 0..31, so one product with a block's spectrum gives
    // that block's effect on its own 32 output samples. Only the upper half is rewritten for the
    // right channel, so the transform must leave its input intact.
    Buffer window(common::AllocFloats(64));
    std::memset(window.get(), 0, 32 * sizeof(float));
    std::memcpy(window.get() + 32, left, 32 * sizeof(float));
    _transform->ForwardFFT_IR(_firstBlockSpectrumLeft.get(), window.get());
    std::memcpy(window.get() + 32, right, 32 * sizeof(float));
    _transform->ForwardFFT_IR(_firstBlockSpectrumRight.get(), window.get());
    _totalBlocks = _karatsuba->GetTotalBlocks();
    _blockLength = _karatsuba->GetBlockLen();
    // Fetched once and kept, so the Karatsuba convolver must not move its input buffers while this
    // object lives.
    _karInputLeft = _karatsuba->GetInputPointerLeft();
    _karInputRight = _karatsuba->GetInputPointerRight();
    Reset();
}

ConvolverMasterShort::~ConvolverMasterShort() = default;

void ConvolverMasterShort::Reset() {
    _directLeft->Reset();
    _directRight->Reset();
    _stage = 0;
    // The Karatsuba history is not cleared here. Instead this flag sends the filter passes to
    // RunStart until _stage has wrapped once.
    _firstCycle = true;
    _fill = 0;
    std::memset(_carryLeft.get(), 0, 32 * sizeof(float));
    std::memset(_carryRight.get(), 0, 32 * sizeof(float));
    // Must be zero, because the first block, whole or partial, takes its earlier-input part from
    // here.
    std::memset(_accumulator.get(), 0, 128 * sizeof(float));
}

void ConvolverMasterShort::forwardIntoHistory() {
    _transform->ForwardFFT(_karInputLeft + _stage * _blockLength, _blockLeft.get());
    _transform->ForwardFFT(_karInputRight + _stage * _blockLength, _blockRight.get());
}

// Leaves in the accumulator the spectrum of the next block's output from
// this block and the earlier ones.
void ConvolverMasterShort::filterAndAdvance() {
    if (_firstCycle)
        _karatsuba->RunStart(_accumulator.get(), _stage);
    else
        _karatsuba->Run(_accumulator.get(), _stage);
    if (++_stage == _totalBlocks) {
        _stage = 0;
        _firstCycle = false;
    }
}

void ConvolverMasterShort::blockStep() {
    forwardIntoHistory();
    filterAndAdvance();
}

void ConvolverMasterShort::CalculateOutput(float* outLeft, float* outRight, const float* inLeft,
                                           const float* inRight, unsigned long frames) {
    BRINMOOR_CHECK(outLeft != 0 && outRight != 0 && inLeft != 0 && inRight != 0);
    uint64_t pos = 0;
    float* blockL = _blockLeft.get();
    float* blockR = _blockRight.get();
    if (_fill > 0 && frames > 0) {
        // With _fill = 20 and frames = 50, k is 12 and completes the block; one whole block
        // follows (pos = 44), and the last 6 samples leave _fill = 6.
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(blockL + _fill, inLeft, k * sizeof(float));
        std::memcpy(blockR + _fill, inRight, k * sizeof(float));
        _directLeft->CalculateOutput(outLeft, inLeft, k);
        _directRight->CalculateOutput(outRight, inRight, k);
        for (uint64_t i = 0; i < k; ++i) {
            outLeft[i] += _carryLeft.get()[_fill + i];
            outRight[i] += _carryRight.get()[_fill + i];
        }
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        // This block's output is already written through the direct convolvers, so its spectrum is
        // only stored for later blocks and the first-block spectrum is not applied.
        blockStep();
        _fill = 0;
        pos = k;
    }
    float* acc = _accumulator.get();
    while (frames - pos >= 32) {
        std::memcpy(blockL, inLeft + pos, 32 * sizeof(float));
        std::memcpy(blockR, inRight + pos, 32 * sizeof(float));
        forwardIntoHistory();
        do_block_mult_accum_c_for(acc, _karInputLeft + _stage * _blockLength, _firstBlockSpectrumLeft.get(), 64, 1);
        do_block_mult_accum_c_for(acc + 64, _karInputRight + _stage * _blockLength, _firstBlockSpectrumRight.get(),
                                  64, 1);
        // The accumulator now holds the earlier blocks' part plus this block's own. The filter
        // pass must come after both inverse transforms because it refills the accumulator, and
        // after the products because it moves _stage off this block's slot.
        _transform->InverseFFT(outLeft + pos, acc);
        _transform->InverseFFT(outRight + pos, acc + 64);
        filterAndAdvance();
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        // The earlier blocks' part is already final for all 32 samples, so it is computed once
        // here, and later calls read on in it from _fill.
        _transform->InverseFFT(_carryLeft.get(), acc);
        _transform->InverseFFT(_carryRight.get(), acc + 64);
        std::memcpy(blockL, inLeft + pos, r * sizeof(float));
        std::memcpy(blockR, inRight + pos, r * sizeof(float));
        _directLeft->CalculateOutput(outLeft + pos, inLeft + pos, r);
        _directRight->CalculateOutput(outRight + pos, inRight + pos, r);
        for (uint64_t i = 0; i < r; ++i) {
            outLeft[pos + i] += _carryLeft.get()[i];
            outRight[pos + i] += _carryRight.get()[i];
        }
        _fill = r;
    }
}

}  // namespace brinmoor::convolution
