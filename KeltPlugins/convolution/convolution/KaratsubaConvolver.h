#pragma once
// The frequency-domain partitions of an impulse response in 32-sample steps
// for one or two channels, the matching history of input spectra and the
// partition filter (direct or three-way, see Filters.h) that multiplies and
// accumulates them. The owner transforms each 32-sample input block with
// RealOdd32, stores its spectrum in the history slot of the block, runs the
// filter and inverse-transforms the result.
//
// Partition i holds the RealOdd32 filter-side spectrum of taps 32i .. 32i+63,
// which carries input block k into output block k + i + 1. A two-channel
// block holds the left spectrum, then the right one, so one filter pass
// serves both channels.
//
// One owner thread; no allocation while running.
#include "common/Common.h"
#include "convolution/Filters.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd32;
}

namespace brinmoor::convolution {

// The buffer alignment in bytes for partition blocks of n floats: whole
// cache lines when a block spans several, half a line when that divides
// evenly, else minAlignment.
uint64_t KaratsubaConvolverGetAlignment(char useCacheLine, uint64_t n, uint64_t minAlignment);

class KaratsubaConvolver {
public:
    KaratsubaConvolver(uint64_t blockLength, uint64_t rightOffset, uint64_t totalPartitions,
                       uint64_t samplesPerPartition, const uint32_t* levels, uint64_t alignment);
    virtual ~KaratsubaConvolver();
    KaratsubaConvolver(const KaratsubaConvolver&) = delete;
    KaratsubaConvolver& operator=(const KaratsubaConvolver&) = delete;

    // Fills the filter spectra (irRight may be null for one channel).
    void InitH(const float* irLeft, const float* irRight, uint64_t impulseLength, const fourier::RealOdd32* realOdd32);

    void RunStart(float* out, uint64_t n);
    void Run(float* out, uint64_t n);
    void RunEnd(float* out, uint64_t n);

    uint64_t GetTotalBlocks() const { return _totalPartitions; }
    uint64_t GetBlockLen() const { return _blockLength; }
    float* GetInputPointerLeft() const { return _history.get(); }
    float* GetInputPointerRight() const { return _history.get() + _rightOffset; }

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    std::unique_ptr<GenericFilter> _filter;
    Buffer _spectra;           // total partitions x block length
    float* _partition0;        // partition i at _partition0 - i * block length
    Buffer _history;           // total partitions x block length, zeroed
    uint64_t _samplesPerPartition;
    uint64_t _blockLength;
    uint64_t _rightOffset;
    uint64_t _totalPartitions;
    uint64_t _alignment;
};

// Builds the convolver for a response (irRight null: one channel); only 32
// samples per partition are supported. Throws std::bad_alloc.
KaratsubaConvolver* makeKaratsubaConvolver(const float* irLeft, const float* irRight, uint64_t impulseLength,
                                           uint64_t samplesPerPartition, char forceDirect, char useCacheLine);

}  // namespace brinmoor::convolution
