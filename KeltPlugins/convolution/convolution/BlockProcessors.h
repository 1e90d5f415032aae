#pragma once
// The block processors of the long masters, one per channel:
// - Filter23Processor (head): the first 1568 samples of the response in
//   32-sample blocks through a Filter2_3 on RealOdd32 spectra, no latency.
//   An input sample j of the head cycle starting at S reaches every output
//   sample from j up to S + 1567; the right (halfway) channel's cycles start
//   512 samples earlier than the left one's.
// - Kar16Processor (tail): 32-sample slices of input and output handed to a
//   16-way Karatsuba convolver on the response from sample 544 on, its work
//   spread over 32 calls. Its results for input cycle c start at
//   S + 1024 + 544, exactly where the head's coverage of that cycle ends.
// The parsers (BlockParsers.h) cut the host's buffers into 32-sample blocks.
//
// One audio thread; no allocation while processing.
#include "common/Common.h"
#include "convolution/Filters.h"
#include "convolution/KaratsubaConvolver16Way.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd32;
class FourierTransformComplex;
}  // namespace brinmoor::fourier

namespace brinmoor::convolution {

class BlockProcessor {
public:
    virtual ~BlockProcessor() = default;
    virtual void Reset() = 0;
    // A block completed over several calls: its spectrum and filter step.
    virtual void ProcessBufferMidToEnd(const float* inputBlock) = 0;
    // A whole block at once: all 32 output samples, then the filter step.
    virtual void ProcessBufferStartToEnd(float* outputBlock, const float* inputBlock) = 0;
    // The earlier blocks' part of the block being started.
    virtual void ProcessBufferStartToMid(float* outputBlock) = 0;
    virtual uint64_t GetDecayCycleLength() = 0;
    virtual void SetCycleBoundaryAttenuation(float attenuation) = 0;
};

class Filter23Processor : public BlockProcessor {
public:
    // Throws std::bad_alloc after freeing what it built.
    Filter23Processor(const float* impulse, uint64_t impulseBlocks, uint64_t blockLength, uint64_t halfway,
                      const fourier::RealOdd32* fft);
    ~Filter23Processor() override;

    void Reset() override;
    void ProcessBufferMidToEnd(const float* inputBlock) override;
    void ProcessBufferStartToEnd(float* outputBlock, const float* inputBlock) override;
    void ProcessBufferStartToMid(float* outputBlock) override;
    uint64_t GetDecayCycleLength() override { return _totalBlocks * _blockLength; }
    void SetCycleBoundaryAttenuation(float) override {}

protected:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    void InitH(const float* impulse, uint64_t length);
    float* currentBuffer() const;
    float* previousBuffer() const;
    // The filter pass at position p of the current cycle, into the accumulator(s).
    virtual void filterStep(float* current, uint64_t p);
    // Before an output block is formed from the accumulator.
    virtual void prepareOutput() {}
    void filterStepAndAdvance(float* current);

    std::unique_ptr<Filter2_3> _filter;
    const fourier::RealOdd32* _fft;
    Buffer _accumulator, _headSpectrum, _impulseArea, _cycleBuffers;
    float* _impulseBase = nullptr;  // segment i at _impulseBase - 64 i
    uint64_t _blockLength;          // 32 samples
    uint64_t _blockLen = 64;        // floats of a spectrum
    uint64_t _totalBlocks;          // T = 32
    uint64_t _impulseBlocks;
    uint64_t _position = 0;
    uint64_t _firstCycle = 1;
    uint64_t _halfway;
};

// The head for variable decay: at positions 0..15 after the first cycle the
// previous cycle's part goes to its own accumulator, so that it can be
// scaled by the attenuation of the cycle boundary before it is added.
class Filter23ProcessorVardecay final : public Filter23Processor {
public:
    Filter23ProcessorVardecay(const float* impulse, uint64_t impulseBlocks, uint64_t blockLength, uint64_t halfway,
                              const fourier::RealOdd32* fft);
    ~Filter23ProcessorVardecay() override;

    void Reset() override;
    void SetCycleBoundaryAttenuation(float attenuation) override { _boundaryAttenuation = attenuation; }

private:
    void filterStep(float* current, uint64_t p) override;
    void prepareOutput() override;

    Buffer _previousAccumulator;  // the previous cycle's part of the next output spectrum
    float _boundaryAttenuation = 0.0f;
    float _appliedAttenuation = 0.0f;
};

class BlockProcessor2 {
public:
    virtual ~BlockProcessor2() = default;
    virtual void Reset() = 0;
    virtual void GetCurrentInOutBlocks(float** outputBlock, float** inputBlock) = 0;
    virtual void ProcessBlock(float** outputBlock, float** inputBlock) = 0;
    virtual uint64_t GetDecayCycleLength() = 0;
    virtual void SetCycleBoundaryAttenuation(float attenuation) = 0;
};

class Kar16Processor : public BlockProcessor2 {
public:
    Kar16Processor(const float* impulse, uint64_t impulse_length, uint64_t halfway, const StepwiseComplexRad4* stepwise,
                   const DistributedRealOddRad4* distributed, fourier::FourierTransformComplex* complexFft,
                   char vardecay, char buffered);
    ~Kar16Processor() override;

    void Reset() override;
    void GetCurrentInOutBlocks(float** outputBlock, float** inputBlock) override;
    void ProcessBlock(float** outputBlock, float** inputBlock) override;
    uint64_t GetDecayCycleLength() override { return _convolver->GetDecayCycleLength(); }
    void SetCycleBoundaryAttenuation(float a) override { _convolver->SetCycleBoundaryAttenuation(a); }

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    std::unique_ptr<KaratsubaConvolver16Way> _convolver;
    Buffer _inputRing, _outputRing;  // 32 slots of 32 samples each
    uint64_t _stage;
    uint64_t _halfway;
};

// The tail for variable decay: always the decay form of the 16-way convolver.
class Kar16ProcessorVardecay final : public Kar16Processor {
public:
    Kar16ProcessorVardecay(const float* impulse, uint64_t impulse_length, uint64_t halfway,
                           const StepwiseComplexRad4* stepwise, const DistributedRealOddRad4* distributed,
                           fourier::FourierTransformComplex* complexFft)
        : Kar16Processor(impulse, impulse_length, halfway, stepwise, distributed, complexFft, 1, 0) {}
};

}  // namespace brinmoor::convolution
