/*
 * Runs the two partitioned convolutions behind the block parsers, one block of 32 samples per
 * call. The head keeps the input spectra of two cycles in alternating buffers; after each block
 * its filter step prepares the accumulator for the next output block, so just the current block's
 * own product is left to add. The decay head keeps the previous cycle's share apart until it has
 * been scaled. The tail rotates through 32 stages that share out the convolver's work while the
 * parser fills and reads the ring slots. Calls have to follow block order, since each one advances
 * the position or stage.
 */
#include "convolution/BlockProcessors.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "fourier/RealOdd32.h"

#include <cstring>

namespace brinmoor::convolution {

// ---- Filter23Processor

Filter23Processor::Filter23Processor(const float* impulse, uint64_t impulseBlocks, uint64_t blockLength,
                                     uint64_t halfway, const fourier::RealOdd32* fft)
    : _fft(fft), _blockLength(blockLength), _totalBlocks(2 * impulseBlocks / 3), _impulseBlocks(impulseBlocks),
      _halfway(halfway) {
    const uint64_t f23TotalImpulseBlocks = impulseBlocks;
    // The block count has to be a multiple of 3: 48 gives 32 blocks per cycle, while 47 would
    // round down to 31 and stop here.
    BRINMOOR_CHECK(_totalBlocks * 3 == 2 * f23TotalImpulseBlocks);
    _filter = std::make_unique<Filter2_3>(2 * blockLength * _totalBlocks, 2 * blockLength, 64);
    _accumulator.reset(common::AllocFloats(_blockLen));
    _headSpectrum.reset(common::AllocFloats(_blockLen));
    _impulseArea.reset(common::AllocFloats(_impulseBlocks * _blockLen));
    _cycleBuffers.reset(common::AllocFloats(2 * _totalBlocks * _blockLen));
    // Points at the last segment of the area, as segments are stored backwards: segment 0 is at
    // the highest address and the last one at the start of the allocation.
    _impulseBase = _impulseArea.get() + (_impulseBlocks - 1) * _blockLen;
    std::memset(_cycleBuffers.get(), 0, 2 * _totalBlocks * _blockLen * sizeof(float));
    _position = halfway ? _totalBlocks / 2 : 0;
    // One block more than the segment count, because each segment spans two blocks: 49 * 32 = 1568
    // samples for 48 segments. The filter's own InitH comes after it, as it is handed these
    // spectra.
    InitH(impulse, (impulseBlocks + 1) * blockLength);
    _filter->InitH(_impulseBase);
}

Filter23Processor::~Filter23Processor() = default;

void Filter23Processor::InitH(const float* impulse, uint64_t length) {
    Buffer scratch(common::AllocFloats(_blockLen));
    // The head spectrum serves the current block, where a lag cannot be negative; the 32 zeros
    // stand in for those lags.
    std::memset(scratch.get(), 0, 32 * sizeof(float));
    std::memcpy(scratch.get() + 32, impulse, 32 * sizeof(float));
    _fft->ForwardFFT_IR(_headSpectrum.get(), scratch.get());
    std::memset(_accumulator.get(), 0, _blockLen * sizeof(float));
    std::memset(_impulseArea.get(), 0, _impulseBlocks * _blockLen * sizeof(float));
    for (uint64_t i = 0; i < _impulseBlocks && 32 * i < length; ++i) {
        // Segment i holds response samples 32i to 32i + 63 and overlaps its neighbour by half. It
        // serves the input block i + 1 blocks back, whose lags run from 32i + 1 to 32i + 63.
        float* segment = _impulseBase - _blockLen * i;
        if (length >= 32 * (i + 2)) {
            _fft->FTAndReorder(segment, impulse + 32 * i, _blockLen);
        } else {
            // A segment that would read past the end of the response is padded with zeros.
            const uint64_t leftover = length - 32 * i;
            BRINMOOR_CHECK(leftover <= _blockLen);
            std::memset(scratch.get(), 0, _blockLen * sizeof(float));
            std::memcpy(scratch.get(), impulse + 32 * i, leftover * sizeof(float));
            _fft->FTAndReorder(segment, scratch.get(), _blockLen);
        }
    }
}

// Positions 0 to T - 1 use the first buffer and T to 2T - 1 the second, so the previous cycle's
// spectra survive while the new ones are written.
float* Filter23Processor::currentBuffer() const {
    return _cycleBuffers.get() + (_position < _totalBlocks ? 0 : _totalBlocks * _blockLen);
}

float* Filter23Processor::previousBuffer() const {
    return _cycleBuffers.get() + (_position < _totalBlocks ? _totalBlocks * _blockLen : 0);
}

// In the first cycle the other buffer holds no valid input, so RunStart is used, which does not
// take it.
void Filter23Processor::filterStep(float* current, uint64_t p) {
    if (_firstCycle)
        _filter->RunStart(_accumulator.get(), current, _impulseBase, p);
    else
        _filter->Run(_accumulator.get(), current, _impulseBase, previousBuffer(), p);
}

// The caller fetches current before the position moves, as the step may be the last of its cycle.
// With T = 32, position 31 moves to 32 and the second buffer, and 63 wraps to 0. A halfway start
// leaves its first cycle after 16 blocks.
void Filter23Processor::filterStepAndAdvance(float* current) {
    filterStep(current, _position % _totalBlocks);
    _position += 1;
    if (_position == _totalBlocks) _firstCycle = 0;
    if (_position == 2 * _totalBlocks) {
        _position = 0;
        _firstCycle = 0;
    }
}

void Filter23Processor::ProcessBufferStartToMid(float* outputBlock) {
    prepareOutput();
    _fft->InverseFFT(outputBlock, _accumulator.get());
}

void Filter23Processor::ProcessBufferMidToEnd(const float* inputBlock) {
    float* current = currentBuffer();
    _fft->ForwardFFT(current + (_position % _totalBlocks) * _blockLen, inputBlock);
    filterStepAndAdvance(current);
}

void Filter23Processor::ProcessBufferStartToEnd(float* outputBlock, const float* inputBlock) {
    float* current = currentBuffer();
    float* spectrum = current + (_position % _totalBlocks) * _blockLen;
    _fft->ForwardFFT(spectrum, inputBlock);
    // Comes before the current block's product is added, so that a boundary attenuation reaches
    // the earlier blocks' part alone.
    prepareOutput();
    do_block_mult_accum_c_for(_accumulator.get(), spectrum, _headSpectrum.get(), _blockLen, 1);
    _fft->InverseFFT(outputBlock, _accumulator.get());
    filterStepAndAdvance(current);
}

void Filter23Processor::Reset() {
    std::memset(_accumulator.get(), 0, _blockLen * sizeof(float));
    if (_halfway) {
        _position = _totalBlocks / 2;
        // A halfway start counts positions 0 to 15 as blocks of the current cycle that were never
        // fed, so their spectra have to be silent. Otherwise nothing needs clearing: each spectrum
        // is rewritten before the first cycle uses it.
        std::memset(_cycleBuffers.get(), 0, _totalBlocks / 2 * _blockLen * sizeof(float));
        _filter->ResetHalfway();
    } else {
        _position = 0;
        _filter->Reset();
    }
    _firstCycle = 1;
}

// ---- Filter23ProcessorVardecay

Filter23ProcessorVardecay::Filter23ProcessorVardecay(const float* impulse, uint64_t impulseBlocks,
                                                     uint64_t blockLength, uint64_t halfway,
                                                     const fourier::RealOdd32* fft)
    : Filter23Processor(impulse, impulseBlocks, blockLength, halfway, fft) {
    _previousAccumulator.reset(common::AllocFloats(_blockLen));
    std::memset(_previousAccumulator.get(), 0, _blockLen * sizeof(float));
}

Filter23ProcessorVardecay::~Filter23ProcessorVardecay() = default;

void Filter23ProcessorVardecay::Reset() {
    Filter23Processor::Reset();
    std::memset(_previousAccumulator.get(), 0, _blockLen * sizeof(float));
    _boundaryAttenuation = 0.0f;
    _appliedAttenuation = 0.0f;
}

void Filter23ProcessorVardecay::filterStep(float* current, uint64_t p) {
    _filter->RunStart(_accumulator.get(), current, _impulseBase, p);
    // A cycle's input counts up to 1567 samples after the cycle start, which is 544 samples or 17
    // blocks into the next cycle. Output position 0 was prepared by the last step of the old
    // cycle; steps 0 to 15 prepare the other 16.
    if (!_firstCycle && p <= 15) _filter->RunEnd(_previousAccumulator.get(), previousBuffer(), _impulseBase, p);
}

void Filter23ProcessorVardecay::prepareOutput() {
    BRINMOOR_CHECK(_blockLen % 4 == 0);
    const uint64_t p = _position % _totalBlocks;
    // At position 0 the accumulator still holds the old cycle's output alone, so all of it is
    // scaled.
    if (p == 0) {
        multInplaceConst(_accumulator.get(), nullptr, _boundaryAttenuation, _blockLen);
        // Kept for positions 1 to 16, so that they use the same factor as position 0.
        _appliedAttenuation = _boundaryAttenuation;
    } else if (p <= 16) {
        // From here the accumulator holds the new cycle's part, and the old part is scaled while
        // being added.
        do_block_multadd_inplace(_accumulator.get(), _previousAccumulator.get(), _appliedAttenuation, _blockLen);
    }
}

// ---- Kar16Processor

Kar16Processor::Kar16Processor(const float* impulse, uint64_t impulse_length, uint64_t halfway,
                               const StepwiseComplexRad4* stepwise, const DistributedRealOddRad4* distributed,
                               fourier::FourierTransformComplex* complexFft, char vardecay, char buffered)
    : _halfway(halfway) {
    BRINMOOR_CHECK(impulse_length >= BASE_BUFFER_SIZE + STAGE2_BUFFER_SIZE * 3/2);
    // The results for a cycle of 1024 inputs start 1568 samples after its first one, so its last
    // input, at 1023, first counts at lag 545. A tail starting at sample 544 therefore covers the
    // lags needed.
    const float* tail = impulse + 544;
    const uint64_t tailLength = impulse_length - 544;
    // The decay form takes precedence: buffered has no effect when vardecay is set.
    if (vardecay)
        _convolver = std::make_unique<KaratsubaConvolver16WayVardecay>(tail, tailLength, 0, stepwise, distributed,
                                                                       complexFft);
    else if (buffered)
        _convolver = std::make_unique<KaratsubaConvolver16WayBuffered>(tail, tailLength, 0, stepwise, distributed,
                                                                       complexFft);
    else
        _convolver = std::make_unique<KaratsubaConvolver16Way>(tail, tailLength, 0, stepwise, distributed,
                                                               complexFft, vardecay);
    _inputRing.reset(common::AllocFloats(1024));
    _outputRing.reset(common::AllocFloats(1024));
    std::memset(_inputRing.get(), 0, 1024 * sizeof(float));
    std::memset(_outputRing.get(), 0, 1024 * sizeof(float));
    _stage = halfway ? 16 : 0;
}

Kar16Processor::~Kar16Processor() = default;

// The output slot trails by 17: stage 0 reads slot 15, stage 16 reads slot 31 and stage 17 reads
// slot 0, one call after PostInverseOutput has begun on the ring.
void Kar16Processor::GetCurrentInOutBlocks(float** outputBlock, float** inputBlock) {
    *inputBlock = _inputRing.get() + 32 * _stage;
    *outputBlock = _outputRing.get() + 32 * ((_stage + 15) % 32);
}

// To be called once the current input slot is full. Stages 0 to 15 compute, 16 to 23 write output
// in 8 steps and 24 to 31 take in the input ring in 8 steps, the last when slot 31 has been
// filled.
void Kar16Processor::ProcessBlock(float** outputBlock, float** inputBlock) {
    BRINMOOR_CHECK(_stage < 32);
    if (_stage < 16)
        _convolver->ProcessStage(_stage);
    else if (_stage < 24)
        _convolver->PostInverseOutput(_outputRing.get(), _stage - 16);
    else
        _convolver->PreForwardInput(_inputRing.get(), _stage - 24);
    _stage = (_stage + 1) % 32;
    GetCurrentInOutBlocks(outputBlock, inputBlock);
}

void Kar16Processor::Reset() {
    _convolver->Reset();
    if (_halfway) {
        // Slots 0 to 15 are not filled in a cycle that begins at stage 16, yet the ring is taken
        // in from stage 24 on, so old input has to go.
        std::memset(_inputRing.get(), 0, 16 * 32 * sizeof(float));
        _stage = 16;
        // Slot 31 is the one slice read before PostInverseOutput runs again.
        std::memset(_outputRing.get() + 31 * 32, 0, 32 * sizeof(float));
    } else {
        _stage = 0;
        // Stages 0 to 16 read slots 15 to 31 before new output arrives, hence 17 slots.
        std::memset(_outputRing.get() + 15 * 32, 0, 17 * 32 * sizeof(float));
    }
}

}  // namespace brinmoor::convolution
