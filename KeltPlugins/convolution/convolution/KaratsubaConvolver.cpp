/*
 * Builds and drives a partitioned convolver for one or two channels on top of a single block
 * filter. makeKaratsubaConvolver sizes the spectra, picks the nesting and calls InitH, which turns
 * the impulse response into one spectrum per partition. RunStart, Run and RunEnd then hand the
 * history ring and the address of partition 0 to the filter. Since the filter may save products
 * between calls, n must go up by one from 0 to the last partition.
 */
#include "convolution/KaratsubaConvolver.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "fourier/FTcomplex.h"
#include "fourier/RealOdd32.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

// Compares the buffer size of 4 * n bytes with the line size L; the result is always a multiple of
// minAlignment. With L = 64 and a minimum of 16, 96 bytes get 32 and 128 bytes get 64, so neither
// needs padding.
uint64_t KaratsubaConvolverGetAlignment(char useCacheLine, uint64_t n, uint64_t minAlignment) {
    const uint64_t alignment = minAlignment;
    if (!useCacheLine) return alignment;
    int32_t line = 64;
    common::GetL2CacheInfo(&line, nullptr, nullptr);
    const uint64_t nCacheLineSize = uint64_t(line);
    if (alignment >= nCacheLineSize) {
        BRINMOOR_CHECK(alignment % nCacheLineSize == 0);
        return alignment;
    }
    BRINMOOR_CHECK(nCacheLineSize % alignment == 0);
    const uint64_t L = nCacheLineSize;
    // Half a line counts only if it is a multiple of the minimum: L = 96 with a minimum of 32
    // gives 48, so 32 stays.
    auto halfLine = [&] {
        if (L % 2 != 0) return alignment;
        return (L / 2) % alignment == 0 ? L / 2 : alignment;
    };
    // The order matters, as each test relies on the larger sizes being gone. In bytes the limits
    // are 2.5, 2, 1.5, 1 and 2/3 lines.
    if (8 * n > 5 * L) return L;
    if (4 * n > 2 * L) return halfLine();
    if (8 * n > 3 * L) return L;
    if (4 * n > L) return halfLine();
    if (12 * n > 2 * L) return L;
    // Sizes above a third and up to half a line take half a line, the rest the minimum: for L =
    // 64, 32 bytes get 32 while 40 or 20 bytes keep the minimum.
    if (L < 8 * n || L >= 12 * n) return alignment;
    return halfLine();
}

KaratsubaConvolver::KaratsubaConvolver(uint64_t blockLength, uint64_t rightOffset, uint64_t totalPartitions,
                                       uint64_t samplesPerPartition, const uint32_t* levels, uint64_t alignment)
    : _samplesPerPartition(samplesPerPartition),
      _blockLength(blockLength),
      _rightOffset(rightOffset),
      _totalPartitions(totalPartitions),
      _alignment(alignment) {
    _filter.reset(GenericFilter::CreateFilter(totalPartitions * blockLength, blockLength, levels, alignment));
    _spectra.reset(common::AllocFloats(totalPartitions * blockLength, alignment));
    _history.reset(common::AllocFloats(totalPartitions * blockLength, alignment));
    std::memset(_spectra.get(), 0, totalPartitions * blockLength * sizeof(float));
    std::memset(_history.get(), 0, totalPartitions * blockLength * sizeof(float));
    // Partition i lies i blocks below this address, the descending order the filters read, so
    // partition 0 is the last block.
    _partition0 = _spectra.get() + (totalPartitions - 1) * blockLength;
}

KaratsubaConvolver::~KaratsubaConvolver() = default;

void KaratsubaConvolver::InitH(const float* irLeft, const float* irRight, uint64_t impulseLength,
                               const fourier::RealOdd32* realOdd32) {
    // Partitions beyond the end of the response, which the rounding in AssignFilterLevels can add,
    // stay zero.
    std::memset(_spectra.get(), 0, _totalPartitions * _blockLength * sizeof(float));
    const uint64_t spp = _samplesPerPartition, window = 2 * spp;
    const uint64_t channel_block_len = _rightOffset;
    Buffer scratch(common::AllocFloats(2 * window, 32));
    for (uint64_t i = 0; i < _totalPartitions && spp * i < impulseLength; ++i) {
        float* block = _partition0 - i * _blockLength;
        const float* left = irLeft + spp * i;
        const float* right = irRight ? irRight + spp * i : nullptr;
        // Windows overlap by half, and one that would read past the end goes through scratch. With
        // 4 samples per partition and 10 in all, partition 0 reads 0..7 in place, partition 1
        // copies 4..9 and partition 2 copies 8..9.
        if (impulseLength < spp * (i + 2)) {
            const uint64_t leftover = impulseLength - spp * i;
            BRINMOOR_CHECK(leftover <= channel_block_len);
            // Cleared each time, or samples of the previous, longer tail would remain behind the
            // shorter one.
            std::memset(scratch.get(), 0, 2 * window * sizeof(float));
            std::memcpy(scratch.get(), left, leftover * sizeof(float));
            if (right) std::memcpy(scratch.get() + window, right, leftover * sizeof(float));
            left = scratch.get();
            right = right ? scratch.get() + window : nullptr;
        }
        realOdd32->FTAndReorder(block, left, window);
        if (right) realOdd32->FTAndReorder(block + _rightOffset, right, window);
    }
}

void KaratsubaConvolver::RunStart(float* out, uint64_t n) { _filter->RunStart(out, _history.get(), _partition0, n); }

void KaratsubaConvolver::Run(float* out, uint64_t n) {
    // One ring serves both cycles: blocks 0..n are from this cycle, those above n from the one
    // before.
    _filter->Run(out, _history.get(), _partition0, _history.get(), _partition0, n);
}

void KaratsubaConvolver::RunEnd(float* out, uint64_t n) { _filter->RunEnd(out, _history.get(), _partition0, n); }

KaratsubaConvolver* makeKaratsubaConvolver(const float* irLeft, const float* irRight, uint64_t impulseLength,
                                           uint64_t samplesPerPartition, char forceDirect, char useCacheLine) {
    uint64_t alignment = getMinimumBufferMultiple();
    uint64_t align_num_floats = alignment / 4;
    BRINMOOR_CHECK(align_num_floats * sizeof(float) == alignment);
    const uint64_t n = (2 * samplesPerPartition + align_num_floats - 1) / align_num_floats * align_num_floats;
    alignment = KaratsubaConvolverGetAlignment(useCacheLine, n, alignment);
    align_num_floats = alignment / 4;
    BRINMOOR_CHECK(align_num_floats * sizeof(float) == alignment);
    // The alignment may have grown, so the length is rounded again: 50 samples give n = 100 at 4
    // floats, then 112 if the alignment becomes 64 bytes.
    const uint64_t rounded = (n + align_num_floats - 1) / align_num_floats * align_num_floats;
    const uint64_t spectrumLength = fourier::GetEfficientConvFFTLen(rounded, alignment, 4);
    uint64_t totalPartitions = 0;
    uint32_t levels[MAX_FILTER_LEVELS] = {};
    // Length and block are in samples here, while the filter itself is built in spectrum floats;
    // only the partition count links the two.
    GenericFilter::AssignFilterLevels(&totalPartitions, levels, impulseLength, samplesPerPartition, forceDirect, 1, 0);
    fourier::RealOdd32 realOdd32;
    // A second channel follows the first inside each block, at spectrumLength, so one filter run
    // covers both. The holder frees the object if InitH throws; after release the caller owns it.
    std::unique_ptr<KaratsubaConvolver> k(new KaratsubaConvolver(irRight ? 2 * spectrumLength : spectrumLength,
                                                                 spectrumLength, totalPartitions, samplesPerPartition,
                                                                 levels, alignment));
    k->InitH(irLeft, irRight, impulseLength, &realOdd32);
    return k.release();
}

}  // namespace brinmoor::convolution
