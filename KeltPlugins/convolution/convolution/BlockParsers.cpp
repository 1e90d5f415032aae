#include "convolution/BlockParsers.h"

#include "convolution/Check.h"
#include "convolution/Constants.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

BlockParser01::BlockParser01(const float* impulse, uint64_t impulse_length, uint64_t, BlockProcessor* processor)
    : _processor(processor) {
    BRINMOOR_CHECK(impulse_length >= BASE_BUFFER_SIZE);
    _sawtooth = std::make_unique<SawtoothDirectConvolver>(32, impulse);
    _blockOutput.reset(common::AllocFloats(32));
    _blockInput.reset(common::AllocFloats(32));
    std::memset(_blockOutput.get(), 0, 32 * sizeof(float));
    std::memset(_blockInput.get(), 0, 32 * sizeof(float));
}

BlockParser01::~BlockParser01() = default;

void BlockParser01::Reset() {
    _processor->Reset();
    _sawtooth->Reset();
    _fill = 0;
}

void BlockParser01::CalculateOutput(float* out, const float* in, uint64_t frames) {
    float* blockIn = _blockInput.get();
    float* blockOut = _blockOutput.get();
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(blockIn + _fill, in, k * sizeof(float));
        _sawtooth->CalculateOutput(out, in, k);
        for (uint64_t i = 0; i < k; ++i) out[i] += blockOut[_fill + i];
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        _processor->ProcessBufferMidToEnd(blockIn);
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 32) {
        std::memcpy(blockIn, in + pos, 32 * sizeof(float));
        _processor->ProcessBufferStartToEnd(out + pos, blockIn);
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        _processor->ProcessBufferStartToMid(blockOut);
        std::memcpy(blockIn, in + pos, r * sizeof(float));
        _sawtooth->CalculateOutput(out + pos, in + pos, r);
        for (uint64_t i = 0; i < r; ++i) out[pos + i] += blockOut[i];
        _fill = r;
    }
}

BlockParser2::BlockParser2(uint64_t, BlockProcessor2* processor) : _processor(processor) {
    _processor->GetCurrentInOutBlocks(&_outputBlock, &_inputBlock);
}

BlockParser2::~BlockParser2() = default;

void BlockParser2::Reset() {
    _fill = 0;
    _processor->Reset();
    _processor->GetCurrentInOutBlocks(&_outputBlock, &_inputBlock);
}

void BlockParser2::CalculateOutput(float* out, const float* in, uint64_t frames) {
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(_inputBlock + _fill, in, k * sizeof(float));
        for (uint64_t i = 0; i < k; ++i) out[i] += _outputBlock[_fill + i];
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        _processor->ProcessBlock(&_outputBlock, &_inputBlock);
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 32) {
        float* kept = _outputBlock;
        std::memcpy(_inputBlock, in + pos, 32 * sizeof(float));
        _processor->ProcessBlock(&_outputBlock, &_inputBlock);
        for (uint64_t i = 0; i < 32; ++i) out[pos + i] += kept[i];
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        std::memcpy(_inputBlock, in + pos, r * sizeof(float));
        for (uint64_t i = 0; i < r; ++i) out[pos + i] += _outputBlock[i];
        _fill = r;
    }
}

}  // namespace brinmoor::convolution
