/*
 * Convolves the current 32-sample block with the first 32 response samples without delay, using
 * short spectra of four-sample groups. Each call turns its samples into group spectra, sums the
 * products for the groups it touches and copies out just the requested samples. The write cursor
 * and the group scratch carry an unfinished group to the next call. Nothing carries over from one
 * block to the next.
 */
#include "convolution/SawtoothDirectConvolver.h"

#include "common/Check.h"
#include "common/Platform.h"
#include "fourier/RealOdd4.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brinmoor::convolution {

float* InitAllocReversedIR_FD(const fourier::RealOdd4* transform, const float* impulse, uint64_t impulseFrames) {
    // The length is rounded up to whole groups, 32 samples giving 64 floats of spectra. The
    // response sits four floats into the scratch, so segment 0 starts with four zeros; it is
    // stored at offset 56 and segment 7 at offset 0.
    const uint64_t halfFDLen = (impulseFrames + 3) / 4 * 4;
    const uint64_t FDLen = 2 * halfFDLen;
    BRINMOOR_CHECK(impulseFrames<=halfFDLen);
    BRINMOOR_CHECK(FDLen%8==0);
    auto* result = static_cast<float*>(common::MallocAligned(FDLen * sizeof(float), 64, 0));
    auto* scratch = static_cast<float*>(common::MallocAligned((FDLen + 8) * sizeof(float), 64, 0));
    if (!result || !scratch) {
        common::FreeAligned(result);
        common::FreeAligned(scratch);
        return nullptr;
    }
    std::memset(result, 0, FDLen * sizeof(float));
    std::memset(scratch, 0, (FDLen + 8) * sizeof(float));
    if (impulseFrames) std::memcpy(scratch + 4, impulse, impulseFrames * sizeof(float));
    for (uint64_t j = 0; j < halfFDLen / 4; ++j) transform->ForwardFFT_IR(result + FDLen - 8 - 8 * j, scratch + 4 * j);
    common::FreeAligned(scratch);
    return result;
}

SawtoothDirectConvolver::SawtoothDirectConvolver(uint64_t impulseFrames, const float* impulse) {
    BRINMOOR_CHECK(impulseFrames == 32);
    _fft = std::make_unique<fourier::RealOdd4>();
    _reversedImpulse.reset(InitAllocReversedIR_FD(_fft.get(), impulse, impulseFrames));
    if (!_reversedImpulse) throw std::bad_alloc();
    _groupScratch.reset(common::AllocFloats(4));
    _inputSpectra.reset(common::AllocFloats(64));
    _outputBlock.reset(common::AllocFloats(32));
    _lastSpectrum.reset(common::AllocFloats(64));
    Reset();
}

SawtoothDirectConvolver::~SawtoothDirectConvolver() = default;

void SawtoothDirectConvolver::Reset() {
    _writeCursor = 0;
    std::memset(_groupScratch.get(), 0, 4 * sizeof(float));
    std::memset(_lastSpectrum.get(), 0, 64 * sizeof(float));
    std::memset(_inputSpectra.get(), 0, 64 * sizeof(float));
    std::memset(_outputBlock.get(), 0, 32 * sizeof(float));
}

void SawtoothDirectConvolver::CalculateOutput(float* pOutput, const float* pInput, uint64_t frames) {
    BRINMOOR_CHECK(pInput != 0 && pOutput != 0);
    if (frames == 0) return;
    const uint64_t c = _writeCursor;
    BRINMOOR_CHECK(c + frames <= _halfInputFDLength);
    float* group = _groupScratch.get();
    float* spectra = _inputSpectra.get();
    uint64_t samplesToProcess = frames;
    const float* in = pInput;
    // Input groups: first complete a started one.
    if (_writeCursor % 4 != 0) {
        // The scratch still holds the earlier samples of this group. With c = 6 and 9 frames, two
        // samples complete group 1, four go straight into group 2 and three start group 3.
        const uint64_t at = _writeCursor % 4;
        const uint64_t take = std::min<uint64_t>(samplesToProcess, 4 - at);
        std::memcpy(group + at, in, take * sizeof(float));
        // Zeros stand in for samples yet to come. They affect only output positions after the
        // received ones, and those are recomputed before they are returned.
        for (uint64_t i = at + take; i < 4; ++i) group[i] = 0.0f;
        _fft->ForwardFFT(spectra + 8 * (_writeCursor / 4), group);
        _writeCursor += take;
        in += take;
        samplesToProcess -= take;
    }
    BRINMOOR_CHECK(_writeCursor % 4 == 0 || samplesToProcess == 0);
    const uint64_t whole = samplesToProcess / 4;
    _fft->ForwardFFT_for(spectra + 8 * (_writeCursor / 4), in, whole);
    _writeCursor += 4 * whole;
    in += 4 * whole;
    const uint64_t sLimit4 = 4 * whole;
    BRINMOOR_CHECK(sLimit4 <= samplesToProcess);
    if (samplesToProcess > sLimit4) {
        const uint64_t r = samplesToProcess - sLimit4;
        std::memset(group, 0, 4 * sizeof(float));
        std::memcpy(group, in, r * sizeof(float));
        _fft->ForwardFFT(spectra + 8 * (_writeCursor / 4), group);
        _writeCursor += r;
    }
    BRINMOOR_CHECK(_writeCursor <= _halfInputFDLength);
    // Output groups: group t = sum_{k <= t} group k's spectrum x segment t - k.
    const uint64_t firstGroup = c / 4, lastGroup = (c + frames - 1) / 4;
    for (uint64_t t = firstGroup; t <= lastGroup; ++t) {
        // Both operands advance in memory: for t = 2 the segments start at offset 40, so groups 0,
        // 1, 2 meet segments 2, 1, 0. Spectra after group t may be left from the previous block
        // and are not read.
        do_block_mult_c_for(_lastSpectrum.get(), spectra, _reversedImpulse.get() + 56 - 8 * t, 8, t + 1);
        _fft->InverseFFT(_outputBlock.get() + 4 * t, _lastSpectrum.get());
    }
    // The input has been fully consumed by now, so pOutput may be the same buffer as pInput.
    std::memcpy(pOutput, _outputBlock.get() + c, frames * sizeof(float));
    if (_writeCursor == _halfInputFDLength) _writeCursor = 0;
}

}  // namespace brinmoor::convolution
