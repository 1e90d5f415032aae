/*
 * Splits the work for a mid-length response by whether input and output fall in the same
 * 128-sample block. ConvolverMidShort01 handles the same-block pairs for both channels and
 * overwrites its outputs; ConvolverMidShort2 handles the rest for one channel and adds to its
 * output, so for a shared buffer it must run second. Both finish a started block, run whole
 * blocks, then open a new one, with _fill carrying the place between calls. In each, the part owed
 * to earlier blocks is ready before a block's first sample is output.
 */
#include "convolution/ConvolverMidShort.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "fourier/FTreal_odd.h"
#include "fourier/RealOdd32.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brinmoor::convolution {

// Reads taps 0..127 of each channel, so both responses must be at least that long.
float* InitAllocH(const float* left, const float* right, uint64_t impulse_length, const fourier::RealOdd32* fft) {
    BRINMOOR_CHECK(impulse_length >= 4 * BASE_BUFFER_SIZE);
    auto* scratch = static_cast<float*>(common::MallocAligned(128 * sizeof(float), 64, 0));
    auto* result = static_cast<float*>(common::MallocAligned(512 * sizeof(float), 64, 0));
    if (!scratch || !result) {
        common::FreeAligned(scratch);
        common::FreeAligned(result);
        return nullptr;
    }
    std::memset(scratch, 0, 128 * sizeof(float));
    std::memcpy(scratch + 32, left, 32 * sizeof(float));
    std::memcpy(scratch + 96, right, 32 * sizeof(float));
    fft->ForwardFFT_IR(result + 192, scratch);
    fft->ForwardFFT_IR(result + 448, scratch + 64);
    // Segment i covers taps 32i..32i + 63 and carries a block into the one i + 1 places later. For
    // i = 2, taps 64..127 land at result + 0, which is 192 floats below the returned base. These
    // copies fill all of scratch, so the zeros above serve only the head windows.
    for (int i = 0; i < 3; ++i) {
        std::memcpy(scratch, left + 32 * i, 64 * sizeof(float));
        std::memcpy(scratch + 64, right + 32 * i, 64 * sizeof(float));
        fft->ForwardFFT_IR(result + 128 - 64 * i, scratch);
        fft->ForwardFFT_IR(result + 384 - 64 * i, scratch + 64);
    }
    common::FreeAligned(scratch);
    return result + 192;
}

// ---- ConvolverMidShort01

ConvolverMidShort01::ConvolverMidShort01(const float* left, const float* right, uint64_t impulseLength) {
    _leftSawtooth = std::make_unique<SawtoothDirectConvolver>(32, left);
    _rightSawtooth = std::make_unique<SawtoothDirectConvolver>(32, right);
    _fft = std::make_unique<fourier::RealOdd32>();
    float* base = InitAllocH(left, right, impulseLength, _fft.get());
    if (!base) throw std::bad_alloc();
    _impulse.reset(base - 192);
    _leftImpulse = base;
    _rightImpulse = base + 256;
    _accumulators.reset(common::AllocFloats(128));
    _blockInputs.reset(common::AllocFloats(64));
    _histories.reset(common::AllocFloats(512));
    _blockOutputs.reset(common::AllocFloats(64));
    std::memset(_histories.get(), 0, 512 * sizeof(float));
    std::memset(_blockOutputs.get(), 0, 64 * sizeof(float));
    Reset();
}

ConvolverMidShort01::~ConvolverMidShort01() = default;

void ConvolverMidShort01::Reset() {
    _leftSawtooth->Reset();
    _rightSawtooth->Reset();
    _fill = 0;
    _leftPosition = 0;
    // Starting at 2 means the right channel reaches its 128-sample boundary after 64 samples and
    // the left one after 128.
    _rightPosition = 2;  // the right grid starts 64 samples earlier
    std::memset(_accumulators.get(), 0, 128 * sizeof(float));
    // The right grid starts at position 2, so its first filter pass also reads slots 0 and 1,
    // which must be silent. The left grid starts at 0 and writes each slot before reading it.
    std::memset(_histories.get() + 256, 0, 128 * sizeof(float));
}

void ConvolverMidShort01::RunBlockFilter() {
    struct Side {
        uint64_t& position;
        float* accumulator;
        const float* history;
        const float* impulse;
    };
    const Side sides[2] = {{_leftPosition, _accumulators.get(), _histories.get(), _leftImpulse},
                           {_rightPosition, _accumulators.get() + 64, _histories.get() + 256, _rightImpulse}};
    for (const Side& s : sides) {
        // Position 3 ends the 128-sample block. The next block must take nothing from it here,
        // since ConvolverMidShort2 covers pairs across that boundary, so the accumulator is
        // cleared. At position 1, slots 0 and 1 meet segments 1 and 0 (impulse - 128 and - 64) to
        // form the earlier part of block 2.
        if (s.position == 3) {
            std::memset(s.accumulator, 0, 64 * sizeof(float));
            s.position = 0;
        } else {
            // blocks 0..p of this 128-sample block into block p + 1
            do_block_mult_c_for(s.accumulator, s.history, s.impulse - 64 * (s.position + 1), 64, s.position + 1);
            s.position += 1;
        }
    }
}

void ConvolverMidShort01::storeSpectra() {
    // Must run before RunBlockFilter, which reads these slots and then advances the positions.
    _fft->ForwardFFT(_histories.get() + 64 * _leftPosition, _blockInputs.get());
    _fft->ForwardFFT(_histories.get() + 256 + 64 * _rightPosition, _blockInputs.get() + 32);
}

// A whole block in the block inputs: its head through the head spectra, the
// earlier blocks' part from the accumulators.
void ConvolverMidShort01::wholeBlock(float* outLeft, float* outRight) {
    storeSpectra();
    float* accL = _accumulators.get();
    float* accR = accL + 64;
    // Adds the block's effect on itself to the earlier blocks' part. RunBlockFilter must wait
    // until both outputs are transformed back, because it replaces the accumulators.
    do_block_mult_accum_c_for(accL, _histories.get() + 64 * _leftPosition, _leftImpulse, 64, 1);
    do_block_mult_accum_c_for(accR, _histories.get() + 256 + 64 * _rightPosition, _rightImpulse, 64, 1);
    _fft->InverseFFT(outLeft, accL);
    _fft->InverseFFT(outRight, accR);
    RunBlockFilter();
}

void ConvolverMidShort01::CalculateOutput(float* outLeft, float* outRight, const float* inLeft,
                                          const float* inRight, uint64_t frames) {
    float* blockInL = _blockInputs.get();
    float* blockInR = blockInL + 32;
    float* blockOutL = _blockOutputs.get();
    float* blockOutR = blockOutL + 32;
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(blockInL + _fill, inLeft, k * sizeof(float));
        std::memcpy(blockInR + _fill, inRight, k * sizeof(float));
        _leftSawtooth->CalculateOutput(outLeft, inLeft, k);
        _rightSawtooth->CalculateOutput(outRight, inRight, k);
        for (uint64_t i = 0; i < k; ++i) {
            outLeft[i] += blockOutL[_fill + i];
            outRight[i] += blockOutR[_fill + i];
        }
        // Here k equals frames, so the call's output is complete, and the spectra wait until the
        // block is full.
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        // The sawtooth convolvers have already produced this block's own part, so wholeBlock is
        // not used: it would rewrite the output. Only the steps that later blocks depend on
        // remain.
        storeSpectra();
        RunBlockFilter();
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 32) {
        std::memcpy(blockInL, inLeft + pos, 32 * sizeof(float));
        std::memcpy(blockInR, inRight + pos, 32 * sizeof(float));
        wholeBlock(outLeft + pos, outRight + pos);
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        // The accumulators change only when a block completes, so one inverse transform gives the
        // earlier blocks' part for all 32 samples, and later calls read it from _fill on. From
        // _fill = 10, a call of 30 frames uses 22 of them to finish the block and leaves _fill =
        // 8.
        _fft->InverseFFT(blockOutL, _accumulators.get());
        _fft->InverseFFT(blockOutR, _accumulators.get() + 64);
        std::memcpy(blockInL, inLeft + pos, r * sizeof(float));
        std::memcpy(blockInR, inRight + pos, r * sizeof(float));
        _leftSawtooth->CalculateOutput(outLeft + pos, inLeft + pos, r);
        _rightSawtooth->CalculateOutput(outRight + pos, inRight + pos, r);
        for (uint64_t i = 0; i < r; ++i) {
            outLeft[pos + i] += blockOutL[i];
            outRight[pos + i] += blockOutR[i];
        }
        _fill = r;
    }
}

// ---- ConvolverMidShort2

ConvolverMidShort2::ConvolverMidShort2(const float* impulse, uint64_t impulse_length, uint64_t halfway,
                                       fourier::FourierTransformRealOdd* transform)
    : _halfway(halfway) {
    BRINMOOR_CHECK(impulse_length >= MIDSHORT_BUFFER_SIZE);
    // The buffers and loops here count in blocks of 128, which the engine's block size must match.
    // The transform pointer is only passed on; this class neither stores nor frees it.
    _engine = std::make_unique<Convolver4Way>(impulse, impulse_length, MIDSHORT_BUFFER_SIZE, transform);
    _blockInput.reset(common::AllocFloats(128));
    _blockOutput.reset(common::AllocFloats(128));
    std::memset(_blockInput.get(), 0, 128 * sizeof(float));
    std::memset(_blockOutput.get(), 0, 128 * sizeof(float));
    Reset();
}

ConvolverMidShort2::~ConvolverMidShort2() = default;

void ConvolverMidShort2::Reset() {
    if (_halfway) {
        // Acts as if 64 silent samples had already arrived: the first half of the input block and
        // the unread half of the output block are zeroed. The first 64 real samples then complete
        // a block. Without halfway, _blockOutput is refilled before it is read, so it needs no
        // clearing.
        _fill = 64;
        std::memset(_blockInput.get(), 0, 64 * sizeof(float));
        std::memset(_blockOutput.get() + 64, 0, 64 * sizeof(float));
    } else {
        _fill = 0;
    }
    _engine->Reset();
}

void ConvolverMidShort2::CalculateOutput(float* out, const float* in, uint64_t frames) {
    float* blockIn = _blockInput.get();
    float* blockOut = _blockOutput.get();
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 128 - _fill);
        std::memcpy(blockIn + _fill, in, k * sizeof(float));
        for (uint64_t i = 0; i < k; ++i) out[i] += blockOut[_fill + i];
        if (_fill + k < 128) {
            _fill += k;
            return;
        }
        // The engine gets a block's input only once all 128 samples are there. That block's output
        // was added along the way from _blockOutput and owes nothing to its own input.
        _engine->ForwardFFTAndCalculate(blockIn);
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 128) {
        // The output is fetched before this block's input is handed over, so it holds only earlier
        // blocks; swapping the two calls would break that split.
        _engine->CalculateAndInverseFFT(blockOut);
        for (uint64_t i = 0; i < 128; ++i) out[pos + i] += blockOut[i];
        _engine->ForwardFFTAndCalculate(in + pos);
        pos += 128;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        // Fetched once when the block opens; later calls add the rest of it from _fill on.
        _engine->CalculateAndInverseFFT(blockOut);
        for (uint64_t i = 0; i < r; ++i) out[pos + i] += blockOut[i];
        std::memcpy(blockIn, in + pos, r * sizeof(float));
        _fill = r;
    }
}

}  // namespace brinmoor::convolution
