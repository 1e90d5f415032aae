/*
 * Convolves by cutting a 2048-point transform into 16 sections, each filtered over a ring of past
 * block spectra. One pair of work arrays carries a block: input slices fill them, each stage takes
 * a section out, filters it against the partition spectra and puts the result back, and output
 * slices read them. Stages must keep their order, because four neighbouring sections share radix-4
 * steps in place. The decay form scales what earlier cycles contribute; the buffered form computes
 * the later partitions ahead of time.
 */
#include "convolution/KaratsubaConvolver16Way.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"
#include "convolution/DistributedRealOddRad4.h"
#include "convolution/StepwiseComplexRad4.h"
#include "fourier/FTcomplex.h"

#include <algorithm>
#include <cstring>

namespace brinmoor::convolution {

GenericFilterContainer16::GenericFilterContainer16(uint64_t totalLength, uint64_t blockLength, const uint32_t* levels,
                                                   uint64_t alignment) {
    for (auto& f : _filters) f.reset(GenericFilter::CreateFilter(totalLength, blockLength, levels, alignment));
}

GenericFilterContainer16::~GenericFilterContainer16() = default;

KaratsubaConvolver16Way::KaratsubaConvolver16Way(const float* ir, uint64_t irLength, char forceDirect,
                                                 const StepwiseComplexRad4* stepwise,
                                                 const DistributedRealOddRad4* distributed,
                                                 fourier::FourierTransformComplex* complex64, char vardecay,
                                                 uint64_t skip)
    : _stepwise(stepwise), _distributed(distributed), _complex64(complex64) {
    // The level assignment sees only the samples after the skipped partitions. With 1024-sample
    // blocks and skip 4, a response of 10001 samples leaves 5905, rounded up to 370 units of 16.
    // The min keeps the unsigned subtraction from wrapping on a short response.
    const uint64_t skipped = std::min(irLength, STAGE2_BUFFER_SIZE * skip);
    const uint64_t units = (irLength - skipped + 15) / 16;
    uint64_t partitions = 0;
    uint32_t levels[MAX_FILTER_LEVELS] = {};
    GenericFilter::AssignFilterLevels(&partitions, levels, units, 64, forceDirect, 1, vardecay);
    _totalPartitions = partitions + skip;
    _filters = std::make_unique<GenericFilterContainer16>(partitions * kSectionBlock, kSectionBlock, levels, 64);
    _workRe.reset(common::AllocFloats(1024));
    _workIm.reset(common::AllocFloats(1024));
    _scratchRe.reset(common::AllocFloats(64));
    _scratchIm.reset(common::AllocFloats(64));
    _sectionScratch.reset(common::AllocFloats(kSectionBlock));
    const uint64_t P = _totalPartitions, historyBlocks = P - skip;
    _spectraArea.reset(common::AllocFloats(16 * P * kSectionBlock));
    _historyArea.reset(common::AllocFloats(16 * historyBlocks * kSectionBlock));
    std::memset(_historyArea.get(), 0, 16 * historyBlocks * kSectionBlock * sizeof(float));
    for (int s = 0; s < 16; ++s) {
        // Partition 0 sits in the highest block of its section: with P = 3, section 1 keeps
        // partitions 0, 1, 2 in blocks 5, 4, 3. Later input meets earlier partitions, so history
        // and spectra are walked in the same direction.
        _spectra[s] = _spectraArea.get() + (s * P + P - 1) * kSectionBlock;
        _history[s] = _historyArea.get() + s * historyBlocks * kSectionBlock;
    }
    // Needs the buffers and section pointers set above. It also transforms the response in the
    // work arrays, which are therefore cleared afterwards.
    InitH(ir, irLength);
    std::memset(_workRe.get(), 0, 1024 * sizeof(float));
    std::memset(_workIm.get(), 0, 1024 * sizeof(float));
}

KaratsubaConvolver16Way::~KaratsubaConvolver16Way() = default;

// Windows span two blocks and advance by one. For 2500 samples and 1024-sample blocks, window 0 is
// read in place, windows 1 and 2 are copied with 1476 and 452 samples plus zero padding, and the
// loop stops at 3072. Partitions beyond that stay zero.
void KaratsubaConvolver16Way::InitH(const float* ir, uint64_t irLength) {
    const uint64_t P = _totalPartitions, buffer_len = STAGE2_BUFFER_SIZE;
    std::memset(_spectraArea.get(), 0, 16 * P * kSectionBlock * sizeof(float));
    Buffer scratch(common::AllocFloats(2 * buffer_len, 32));
    for (uint64_t i = 0; i < P && buffer_len * i < irLength; ++i) {
        const float* window = ir + buffer_len * i;
        if (irLength - buffer_len * i < 2 * buffer_len) {
            const uint64_t leftover = irLength - buffer_len * i;
            BRINMOOR_CHECK(leftover <= buffer_len*2);
            std::memset(scratch.get(), 0, 2 * buffer_len * sizeof(float));
            std::memcpy(scratch.get(), window, leftover * sizeof(float));
            window = scratch.get();
        }
        for (uint64_t stage = 0; stage < 8; ++stage)
            _distributed->ForwardRad4_IR(_workRe.get(), _workIm.get(), window, stage);
        for (uint64_t s = 0; s < 16; ++s) {
            float* dest = _spectra[s] - kSectionBlock * i;
            SmallestForwardFfts(s, dest);
            // the normalisation of the forward and inverse 2048-point passes
            multInplaceConst(dest, nullptr, 0.0009765625f, kSectionBlock);
        }
    }
}

// The history keeps its old blocks; _firstCycle = 1 selects RunStart until all slots have been
// rewritten.
void KaratsubaConvolver16Way::Reset() {
    _slot = 0;
    _firstCycle = 1;
    std::memset(_workRe.get(), 0, 1024 * sizeof(float));
    std::memset(_workIm.get(), 0, 1024 * sizeof(float));
}

void KaratsubaConvolver16Way::PreForwardInput(const float* input, uint64_t slice) {
    BRINMOOR_CHECK(slice<8);
    _distributed->ForwardRad4(_workRe.get(), _workIm.get(), input, slice);
}

void KaratsubaConvolver16Way::PostInverseOutput(float* output, uint64_t slice) {
    BRINMOOR_CHECK(slice<8);
    _distributed->InverseRad4(output, _workRe.get(), _workIm.get(), slice);
}

// Stage 6 is step 2 of the quarter starting at 256 and transforms the 64 values from 384. Step 0
// rewrites all four sections of its quarter, so it must run before any of them is transformed.
void KaratsubaConvolver16Way::SmallestForwardFfts(uint64_t stage, float* dest) {
    BRINMOOR_CHECK(stage < 16);
    const uint64_t quarter = stage / 4;
    float* re = _workRe.get();
    float* im = _workIm.get();
    _stepwise->ForwardRad4(re + 256 * quarter, im + 256 * quarter, stage % 4);
    float* sr = _scratchRe.get();
    float* si = _scratchIm.get();
    _complex64->ForwardTransform(sr, si, re + 64 * stage, im + 64 * stage, 0);
    for (uint64_t g = 0; g < 16; ++g) {
        std::memcpy(dest + 8 * g, sr + 4 * g, 4 * sizeof(float));
        std::memcpy(dest + 8 * g + 4, si + 4 * g, 4 * sizeof(float));
    }
}

void KaratsubaConvolver16Way::SmallestInverseFfts(uint64_t stage, const float* source) {
    BRINMOOR_CHECK(stage < 16);
    const uint64_t section = stage / 4;
    BRINMOOR_CHECK(section < 4);
    float* re = _workRe.get();
    float* im = _workIm.get();
    float* sr = _scratchRe.get();
    float* si = _scratchIm.get();
    for (uint64_t g = 0; g < 16; ++g) {
        std::memcpy(sr + 4 * g, source + 8 * g, 4 * sizeof(float));
        std::memcpy(si + 4 * g, source + 8 * g + 4, 4 * sizeof(float));
    }
    _complex64->InverseTransform(re + 64 * stage, im + 64 * stage, sr, si, 0);
    _stepwise->InverseRad4(re + 256 * section, im + 256 * section, stage % 4);
}

// Forward and inverse steps can alternate within a quarter because inverse steps 0 to 2 touch only
// sections already read out, and step 3, which combines all four, follows the last forward
// transform.
void KaratsubaConvolver16Way::ProcessStage(uint64_t fftStage) {
    BRINMOOR_CHECK(fftStage < 16);
    const uint64_t s = fftStage;
    float* scratch = _sectionScratch.get();
    SmallestForwardFfts(s, _history[s] + kSectionBlock * _slot);
    GenericFilter* f = (*_filters)[int(s)];
    // After the first cycle the ring holds two cycles at once. With 4 partitions at slot 1, slots
    // 0 and 1 meet partitions 1 and 0, while slots 2 and 3 still hold the previous cycle and meet
    // partitions 3 and 2.
    if (_firstCycle)
        f->RunStart(scratch, _history[s], _spectra[s], _slot);
    else
        f->Run(scratch, _history[s], _spectra[s], _history[s], _spectra[s], _slot);
    SmallestInverseFfts(s, scratch);
    if (s == 15 && ++_slot == _totalPartitions) {
        _slot = 0;
        _firstCycle = 0;
    }
}

// ---- decay form

KaratsubaConvolver16WayVardecay::KaratsubaConvolver16WayVardecay(const float* ir, uint64_t irLength, char forceDirect,
                                                                 const StepwiseComplexRad4* stepwise,
                                                                 const DistributedRealOddRad4* distributed,
                                                                 fourier::FourierTransformComplex* complex64)
    : KaratsubaConvolver16Way(ir, irLength, forceDirect, stepwise, distributed, complex64, 1, 0) {
    _tailScratch.reset(common::AllocFloats(kSectionBlock));
}

KaratsubaConvolver16WayVardecay::~KaratsubaConvolver16WayVardecay() = default;

void KaratsubaConvolver16WayVardecay::Reset() {
    KaratsubaConvolver16Way::Reset();
    _previousAttenuation = 0.0f;
    _currentAttenuation = 0.0f;
}

// Call this once, before the stages of the last slot. A second call there would shift the pair
// again and lose the value the running cycle still uses.
void KaratsubaConvolver16WayVardecay::SetCycleBoundaryAttenuation(float attenuation) {
    const uint64_t _curFilterBlock = _slot, _filterTotalBlocks = _totalPartitions;
    BRINMOOR_CHECK(_curFilterBlock == _filterTotalBlocks - 1);
    _previousAttenuation = _currentAttenuation;
    _currentAttenuation = attenuation;
}

void KaratsubaConvolver16WayVardecay::ProcessStage(uint64_t fftStage) {
    BRINMOOR_CHECK(fftStage < 16);
    const uint64_t s = fftStage;
    float* scratch = _sectionScratch.get();
    SmallestForwardFfts(s, _history[s] + kSectionBlock * _slot);
    GenericFilter* f = (*_filters)[int(s)];
    f->RunStart(scratch, _history[s], _spectra[s], _slot);
    // The first cycle has no predecessor, and after Reset the ring can still hold blocks from
    // before it, so the tail pass is left out.
    if (!_firstCycle) {
        float* tail = _tailScratch.get();
        f->RunEnd(tail, _history[s], _spectra[s], _slot);
        // By the last slot the setter has moved the running cycle's value to _previousAttenuation.
        // With 0.5 set at one boundary and 0.25 at the next, the cycle between them uses 0.5
        // throughout.
        const float g = _slot == _totalPartitions - 1 ? _previousAttenuation : _currentAttenuation;
        do_block_multadd_inplace(scratch, tail, g, kSectionBlock);
    }
    SmallestInverseFfts(s, scratch);
    if (s == 15 && ++_slot == _totalPartitions) {
        _slot = 0;
        _firstCycle = 0;
    }
}

// ---- buffered form

KaratsubaConvolver16WayBuffered::KaratsubaConvolver16WayBuffered(const float* ir, uint64_t impulse_length,
                                                                 char forceDirect, const StepwiseComplexRad4* stepwise,
                                                                 const DistributedRealOddRad4* distributed,
                                                                 fourier::FourierTransformComplex* complex64)
    : KaratsubaConvolver16Way((BRINMOOR_CHECK(impulse_length > BUFFERED_PARTITIONS * STAGE2_BUFFER_SIZE), ir),
                              impulse_length, forceDirect, stepwise, distributed, complex64, 0, BUFFERED_PARTITIONS) {
    _near = std::make_unique<GenericFilterContainer16>(BUFFERED_PARTITIONS * kSectionBlock, kSectionBlock,
                                                       filter_direct_code, 64);
    _shortHistoryArea.reset(common::AllocFloats(16 * BUFFERED_PARTITIONS * kSectionBlock));
    _accumulatorArea.reset(common::AllocFloats(4 * 16 * kSectionBlock));
    Reset();
}

KaratsubaConvolver16WayBuffered::~KaratsubaConvolver16WayBuffered() = default;

// Block 0 adds the accumulators before a far filter has filled them, and the far part copies
// short-history slots that no input has reached, so both areas must start at zero.
void KaratsubaConvolver16WayBuffered::Reset() {
    KaratsubaConvolver16Way::Reset();
    _nearSlot = 0;
    _nearFirstCycle = 1;
    _farCounter.fill(0);
    _farFirstCycle.fill(1);
    std::memset(_shortHistoryArea.get(), 0, 16 * BUFFERED_PARTITIONS * kSectionBlock * sizeof(float));
    std::memset(_accumulatorArea.get(), 0, 4 * 16 * kSectionBlock * sizeof(float));
}

// Each block runs the near part of all 16 sections and the far part of four. A section's far turn
// comes once in four blocks: it takes in the last four input blocks, oldest first, and prepares
// results for the next four output blocks.
void KaratsubaConvolver16WayBuffered::ProcessStage(uint64_t fftStage) {
    BRINMOOR_CHECK(fftStage < 16);
    const uint64_t stage = fftStage, c = _nearSlot, blk = kSectionBlock;
    const uint64_t nearBlocks = BUFFERED_PARTITIONS;
    auto shortHistory = [&](uint64_t s) { return _shortHistoryArea.get() + s * nearBlocks * blk; };
    auto accumulator = [&](uint64_t slot, uint64_t s) { return _accumulatorArea.get() + (slot * 16 + s) * blk; };
    float* scratch = _sectionScratch.get();
    // Near section b: the first four partitions, plus the far part computed earlier.
    const uint64_t b = (stage + 4 * c) % 16;
    SmallestForwardFfts(b, shortHistory(b) + blk * c);
    if (_nearFirstCycle)
        (*_near)[int(b)]->RunStart(scratch, shortHistory(b), _spectra[b], c);
    else
        (*_near)[int(b)]->Run(scratch, shortHistory(b), _spectra[b], shortHistory(b), _spectra[b], c);
    for (uint64_t i = 0; i < blk; ++i) scratch[i] += accumulator(c, b)[i];
    SmallestInverseFfts(b, scratch);
    // Far section f, for the block that will use near slot e.
    const uint64_t f = 4 * c + stage / 4, e = (stage + c + 1) % 4;
    const uint64_t farBlocks = _totalPartitions - nearBlocks;
    std::memcpy(_history[f] + blk * _farCounter[f], shortHistory(f) + blk * e, blk * sizeof(float));
    GenericFilter* far = (*_filters)[int(f)];
    const float* farSpectra = _spectra[f] - nearBlocks * blk;
    if (_farFirstCycle[f])
        far->RunStart(accumulator(e, f), _history[f], farSpectra, _farCounter[f]);
    else
        far->Run(accumulator(e, f), _history[f], farSpectra, _history[f], farSpectra, _farCounter[f]);
    // Sections count separately because their turns fall in different blocks. With 6 far
    // partitions, one turn uses positions 0 to 3 and the next 4, 5, 0, 1, so the switch to Run can
    // come mid-turn.
    if (++_farCounter[f] == farBlocks) {
        _farCounter[f] = 0;
        _farFirstCycle[f] = 0;
    }
    if (stage == 15 && ++_nearSlot == nearBlocks) {
        _nearSlot = 0;
        _nearFirstCycle = 0;
    }
}

}  // namespace brinmoor::convolution
