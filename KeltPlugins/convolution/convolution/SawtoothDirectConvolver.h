#pragma once
// The zero-latency convolution of the samples of the current 32-sample
// block with the impulse response's first 32 samples, sample-accurate for
// any call length: output sample 32n + tau = sum_{m <= tau} x[32n + m]
// h[tau - m]. It works in groups of four samples on RealOdd4 spectra; a
// group's output is recomputed whenever new samples of it arrive, so a
// group split across calls ends with the values of a group received at once.
//
// One audio thread; no allocation while processing.
#include "common/Common.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd4;
}

namespace brinmoor::convolution {

// The segment spectra of one channel for 4-sample groups, last segment
// first: segment j (impulse samples 4j - 4 .. 4j + 3) carries group g into
// group g + j. 64-byte aligned (the caller frees it with FreeAligned); null
// when an allocation fails.
float* InitAllocReversedIR_FD(const fourier::RealOdd4* transform, const float* impulse, uint64_t impulseFrames);

class SawtoothDirectConvolver {
public:
    // Throws std::bad_alloc after freeing what it built.
    SawtoothDirectConvolver(uint64_t impulseFrames, const float* impulse);
    virtual ~SawtoothDirectConvolver();
    SawtoothDirectConvolver(const SawtoothDirectConvolver&) = delete;
    SawtoothDirectConvolver& operator=(const SawtoothDirectConvolver&) = delete;

    void Reset();
    // The head output of the next frames samples of the current block;
    // frames must not carry the block past 32 samples.
    void CalculateOutput(float* pOutput, const float* pInput, uint64_t frames);

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    std::unique_ptr<fourier::RealOdd4> _fft;
    Buffer _reversedImpulse;  // 8 segments of 8 floats, last first
    Buffer _groupScratch;     // the current incomplete group, zero-padded
    Buffer _inputSpectra;     // 8 spectra of 8 floats
    Buffer _outputBlock;      // 32 samples
    Buffer _lastSpectrum;     // the spectrum of the group being formed
    uint64_t _halfInputFDLength = 32;
    uint64_t _writeCursor = 0;
};

}  // namespace brinmoor::convolution
