/*
 * Convolves stereo input with a very short response by multiplying spectra of B-sample blocks, and
 * returns each call's samples in the same call. CalculateOutput writes input spectra into a linear
 * history at _writeCursor, then rebuilds each output block the call touches from the last S
 * history blocks and the reversed response spectra. A block that spans calls is kept in _partial,
 * and its spectrum is overwritten as samples arrive. When the cursor has run far enough, the
 * newest S blocks are moved back so that the history never needs to wrap.
 */
#include "convolution/ConvolverMasterVeryShort.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "fourier/RealOdd4.h"
#include "fourier/RealOdd8.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brinmoor::convolution {

namespace {

// Window k of each channel (2B samples from kB in a copy with B zeros in
// front) through the filter-side transform, stored last window first.
template <int B, class Transform>
float* reversedSpectra(const Transform* transform, const float* left, const float* right, uint64_t impulseFrames,
                       uint64_t chanIR_TDLen, uint64_t halfFDLen) {
    BRINMOOR_CHECK(chanIR_TDLen%SIMD_VECTOR_ELEMENTS == 0);
    if constexpr (B == 4)
        BRINMOOR_CHECK(halfFDLen%(2*SIMD_VECTOR_ELEMENTS)==0);
    else
        BRINMOOR_CHECK(halfFDLen%(4*SIMD_VECTOR_ELEMENTS)==0);
    BRINMOOR_CHECK(impulseFrames<=chanIR_TDLen);
    const uint64_t stages = halfFDLen / (2 * B);
    // With B = 4 and 10 taps, chanIR_TDLen is 12 and halfFDLen is 32, giving 4 stages and 20
    // padded samples. The last window starts at sample 12 and ends exactly at 20, so the 2B extra
    // samples keep it inside the copy.
    const uint64_t padded = chanIR_TDLen + 2 * B;
    auto* result = static_cast<float*>(common::MallocAligned(2 * halfFDLen * sizeof(float), 64, 0));
    auto* scratch = static_cast<float*>(common::MallocAligned(2 * padded * sizeof(float), 64, 0));
    if (!result || !scratch) {
        common::FreeAligned(result);
        common::FreeAligned(scratch);
        return nullptr;
    }
    std::memset(scratch, 0, 2 * padded * sizeof(float));
    if (impulseFrames) {
        std::memcpy(scratch + B, left, impulseFrames * sizeof(float));
        std::memcpy(scratch + padded + B, right, impulseFrames * sizeof(float));
    }
    for (uint64_t k = 0; k < stages; ++k) {
        // Reversed so that CalculateOutput can walk history and response upwards together: the
        // oldest history block meets the last window, and the newest meets window 0.
        float* entry = result + (stages - 1 - k) * 4 * B;
        transform->ForwardFFT_IR(entry, scratch + B * k);
        transform->ForwardFFT_IR(entry + 2 * B, scratch + padded + B * k);
    }
    common::FreeAligned(scratch);
    return result;
}

uint64_t roundUp(uint64_t n, uint64_t m) { return (n + m - 1) / m * m; }

}  // namespace

float* InitAllocReversedIR_FD(const fourier::RealOdd4* transform, const float* left, const float* right,
                              uint64_t impulseFrames, uint64_t chanIR_TDLen, uint64_t halfFDLen) {
    return reversedSpectra<4>(transform, left, right, impulseFrames, chanIR_TDLen, halfFDLen);
}

float* InitAllocReversedIR_FD(const fourier::RealOdd8* transform, const float* left, const float* right,
                              uint64_t impulseFrames, uint64_t chanIR_TDLen, uint64_t halfFDLen) {
    return reversedSpectra<8>(transform, left, right, impulseFrames, chanIR_TDLen, halfFDLen);
}

template <int B>
ConvolverMasterVeryShortBlocks<B>::ConvolverMasterVeryShortBlocks(const float* left, const float* right,
                                                                  uint64_t impulseLength, uint64_t maxFrames) {
    _transform = std::make_unique<Transform>();
    _chanIRLengthTD = roundUp(impulseLength, B);
    _chanImpulseLengthFD = 2 * _chanIRLengthTD + 2 * B;
    if constexpr (B == 8) BRINMOOR_CHECK(_chanImpulseLengthFD % (2*SIMD_VECTOR_ELEMENTS*2) == 0);
    _stages = _chanImpulseLengthFD / (2 * B);
    // The extra B covers a call that starts inside a block and so touches one block more. Either
    // branch gives a multiple of B that is at least S blocks long; the move at the end of
    // CalculateOutput needs both. For B = 4 and 10 taps, maxFrames = 8 gives 16 and maxFrames = 64
    // gives 68.
    _chanMaxIOFramesTD = impulseLength < maxFrames ? roundUp(maxFrames, B) + B : _chanIRLengthTD + B;
    // A call starts with the cursor at most at _chanIRLengthTD + _chanMaxIOFramesTD, so one more
    // call's worth of samples still fits.
    _chanInputLengthTD = _chanIRLengthTD + 2 * _chanMaxIOFramesTD;
    _partial.reset(common::AllocFloats(2 * B));
    _irSpectrum.reset(InitAllocReversedIR_FD(_transform.get(), left, right, impulseLength, _chanIRLengthTD,
                                             _chanImpulseLengthFD));
    if (!_irSpectrum) throw std::bad_alloc();
    _history.reset(common::AllocFloats(4 * _chanInputLengthTD));
    _output.reset(common::AllocFloats(2 * _chanMaxIOFramesTD));
    _accumulator.reset(common::AllocFloats(4 * B));
    Reset();
}

template <int B>
ConvolverMasterVeryShortBlocks<B>::~ConvolverMasterVeryShortBlocks() = default;

template <int B>
void ConvolverMasterVeryShortBlocks<B>::Reset() {
    // Leaves S - 1 zeroed blocks before the first input block, so the first output block already
    // has S history blocks to multiply.
    _writeCursor = _chanIRLengthTD;
    std::memset(_partial.get(), 0, 2 * B * sizeof(float));
    std::memset(_history.get(), 0, 4 * _chanInputLengthTD * sizeof(float));
}

// The block of B samples starting at history sample blockStart.
template <int B>
void ConvolverMasterVeryShortBlocks<B>::transformBlock(uint64_t blockStart, const float* left, const float* right) {
    // blockStart must be a multiple of B, or the entry would straddle two blocks.
    float* h = _history.get() + 4 * blockStart;
    _transform->ForwardFFT(h, left);
    _transform->ForwardFFT(h + 2 * B, right);
}

template <int B>
void ConvolverMasterVeryShortBlocks<B>::CalculateOutput(float* outLeft, float* outRight, const float* inLeft,
                                                       const float* inRight, unsigned long frames) {
    BRINMOOR_CHECK(outLeft != 0 && outRight != 0 && inLeft != 0 && inRight != 0);
    // With no frames, lastStage below could come out smaller than firstStage.
    if (frames == 0) return;
    float* partialL = _partial.get();
    float* partialR = partialL + B;
    const uint64_t c0 = _writeCursor;
    const uint64_t firstStage = c0 / B;
    const uint64_t offset = c0 % B;
    uint64_t done = 0;
    // Completing a started block.
    if (offset != 0) {
        // With B = 4, the cursor at 14 and 5 frames, 2 samples complete block 3 and the other 3
        // start block 4. Both blocks are computed, and the copy to the output starts at offset 2.
        const uint64_t take = std::min<uint64_t>(frames, B - offset);
        std::memcpy(partialL + offset, inLeft, take * sizeof(float));
        std::memcpy(partialR + offset, inRight, take * sizeof(float));
        // The whole block is transformed again, replacing its earlier zero-padded spectrum. If it
        // is still incomplete, its tail is zero from the memset that started it.
        transformBlock(c0 - offset, partialL, partialR);
        _writeCursor += take;
        done = take;
    }
    BRINMOOR_CHECK(_writeCursor % B == 0 || done == frames);
    // Whole blocks straight from the input.
    while (frames - done >= B) {
        transformBlock(_writeCursor, inLeft + done, inRight + done);
        _writeCursor += B;
        done += B;
    }
    // A remainder, zero-padded.
    if (done < frames) {
        const uint64_t r = frames - done;
        std::memset(partialL, 0, 2 * B * sizeof(float));
        std::memcpy(partialL, inLeft + done, r * sizeof(float));
        std::memcpy(partialR, inRight + done, r * sizeof(float));
        transformBlock(_writeCursor, partialL, partialR);
        _writeCursor += r;
    }
    const uint64_t lastStage = (c0 + frames - 1) / B;
    BRINMOOR_CHECK(_writeCursor <= _chanInputLengthTD);
    BRINMOOR_CHECK(lastStage >= firstStage);
    BRINMOOR_CHECK((lastStage - firstStage) * B < _chanMaxIOFramesTD);
    // Keeps b + 1 - _stages below from going under zero, which would wrap as unsigned.
    BRINMOOR_CHECK(firstStage + 1 >= _stages);
    // Output blocks: the sum over the windows of history block b - k times window k.
    const uint64_t entry = 4 * B;
    float* acc = _accumulator.get();
    float* outL = _output.get();
    float* outR = outL + _chanMaxIOFramesTD;
    for (uint64_t b = firstStage; b <= lastStage; ++b) {
        const uint64_t j = b - firstStage;
        do_block_mult_c_for(acc, _history.get() + (b + 1 - _stages) * entry, _irSpectrum.get(), entry, _stages);
        _transform->InverseFFT(outL + B * j, acc);
        _transform->InverseFFT(outR + B * j, acc + 2 * B);
    }
    // The inverse transforms write whole blocks, so the result goes through _output. The first
    // offset samples were returned by earlier calls and are skipped.
    std::memcpy(outLeft, outL + offset, frames * sizeof(float));
    std::memcpy(outRight, outR + offset, frames * sizeof(float));
    // Keep the history inside its buffer: move the last S blocks back.
    if (_writeCursor > _chanIRLengthTD + _chanMaxIOFramesTD) {
        // For 12 rounded taps, B = 4 and _chanMaxIOFramesTD = 16, a cursor at 30 gives endBlock 8:
        // blocks 4..7 move to 0..3 and the cursor becomes 14. The shift is a multiple of B, so the
        // offset inside the block stays 2 and _partial remains valid.
        const uint64_t endBlock = (_writeCursor + B - 1) / B;
        float* from = _history.get() + (endBlock - _stages) * entry;
        BRINMOOR_CHECK(endBlock * entry >= 4 * _chanMaxIOFramesTD + 2 * _chanImpulseLengthFD);
        std::memmove(from - 4 * _chanMaxIOFramesTD, from, _stages * entry * sizeof(float));
        _writeCursor -= _chanMaxIOFramesTD;
    }
}

// The member definitions live in this source file, so the two block sizes in use are instantiated
// here for other sources to link against.
template class ConvolverMasterVeryShortBlocks<4>;
template class ConvolverMasterVeryShortBlocks<8>;

}  // namespace brinmoor::convolution
