#pragma once
// The far part of a long impulse response for one channel, in 1024-sample
// partitions: each 1024-sample input block goes through a 2048-point
// real-odd transform whose 1024 bins fall apart into 16 sections of 64;
// every section has its own history of block spectra, its own partition
// spectra and its own partition filter. One block's work is cut into 32
// calls of bounded size, issued by Kar16Processor one per 32-sample block:
// PreForwardInput for slices 0..7, ProcessStage for stages 0..15,
// PostInverseOutput for slices 0..7.
//
// Result: with n counting blocks from construction or Reset, the output of
// block n is samples T = 1024(n+1) .. 1024(n+1) + 1023 of sum_s x[s] h[T-s]
// over the input samples s of blocks 0..n.
//
// The transforms are shared by both channels' convolvers (the long master
// owns them) and run on the one audio thread. No allocation while running.
#include "common/Common.h"
#include "convolution/Filters.h"

#include <array>
#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class FourierTransformComplex;
}

namespace brinmoor::convolution {

class StepwiseComplexRad4;
class DistributedRealOddRad4;

// The 16 section filters of one convolver.
class GenericFilterContainer16 {
public:
    // Throws std::bad_alloc after deleting the filters made so far.
    GenericFilterContainer16(uint64_t totalLength, uint64_t blockLength, const uint32_t* levels, uint64_t alignment);
    virtual ~GenericFilterContainer16();
    GenericFilter* operator[](int s) const { return _filters[s].get(); }

private:
    std::array<std::unique_ptr<GenericFilter>, 16> _filters;
};

class KaratsubaConvolver16Way {
public:
    // skip: leading partitions the level assignment leaves out (the
    // buffered form evaluates them itself).
    KaratsubaConvolver16Way(const float* ir, uint64_t irLength, char forceDirect, const StepwiseComplexRad4* stepwise,
                            const DistributedRealOddRad4* distributed, fourier::FourierTransformComplex* complex64,
                            char vardecay, uint64_t skip = 0);
    virtual ~KaratsubaConvolver16Way();
    KaratsubaConvolver16Way(const KaratsubaConvolver16Way&) = delete;
    KaratsubaConvolver16Way& operator=(const KaratsubaConvolver16Way&) = delete;

    virtual void Reset();
    void PreForwardInput(const float* input, uint64_t slice);
    virtual void ProcessStage(uint64_t fftStage);
    void PostInverseOutput(float* output, uint64_t slice);
    uint64_t GetDecayCycleLength() const { return _totalPartitions * 1024; }
    virtual void SetCycleBoundaryAttenuation(float) {}

    uint64_t GetTotalPartitions() const { return _totalPartitions; }

protected:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    static constexpr uint64_t kSectionBlock = 128;

    void InitH(const float* ir, uint64_t irLength);
    // The section spectrum of `stage` into dest (128 floats, four-lane layout).
    void SmallestForwardFfts(uint64_t stage, float* dest);
    // The section result in source back into the work arrays.
    void SmallestInverseFfts(uint64_t stage, const float* source);

    const StepwiseComplexRad4* _stepwise;
    const DistributedRealOddRad4* _distributed;
    fourier::FourierTransformComplex* _complex64;
    std::unique_ptr<GenericFilterContainer16> _filters;
    Buffer _workRe, _workIm;         // 1024 floats each
    Buffer _scratchRe, _scratchIm;   // 64 floats each
    Buffer _sectionScratch;          // 128 floats
    Buffer _spectraArea, _historyArea;
    std::array<float*, 16> _spectra{};  // partition 0's block; partition i lies i blocks below
    std::array<float*, 16> _history{};
    uint64_t _totalPartitions = 0;
    uint64_t _slot = 0;
    uint64_t _firstCycle = 1;
};

// The decay form: the contribution of the previous decay cycle (the
// partitions reached from inputs before the current slot's cycle) is
// scaled by an attenuation that may change at every cycle boundary. With
// attenuation 1 at every boundary the output equals the base form's; with
// none set (0) only inputs of the current cycle contribute.
class KaratsubaConvolver16WayVardecay final : public KaratsubaConvolver16Way {
public:
    KaratsubaConvolver16WayVardecay(const float* ir, uint64_t irLength, char forceDirect,
                                    const StepwiseComplexRad4* stepwise, const DistributedRealOddRad4* distributed,
                                    fourier::FourierTransformComplex* complex64);
    ~KaratsubaConvolver16WayVardecay() override;

    void Reset() override;
    void ProcessStage(uint64_t fftStage) override;
    // Only at the last slot of a cycle.
    void SetCycleBoundaryAttenuation(float attenuation) override;

private:
    Buffer _tailScratch;  // 128 floats
    float _previousAttenuation = 0.0f;
    float _currentAttenuation = 0.0f;
};

// The first BUFFERED_PARTITIONS partitions of every section each block; the
// remaining ones up to four blocks ahead, four blocks' worth of one section
// at a time, so that a section's data stays in cache. Same output as the
// base form up to rounding; needs more than 4096 samples of response.
class KaratsubaConvolver16WayBuffered final : public KaratsubaConvolver16Way {
public:
    KaratsubaConvolver16WayBuffered(const float* ir, uint64_t impulse_length, char forceDirect,
                                    const StepwiseComplexRad4* stepwise, const DistributedRealOddRad4* distributed,
                                    fourier::FourierTransformComplex* complex64);
    ~KaratsubaConvolver16WayBuffered() override;

    void Reset() override;
    void ProcessStage(uint64_t fftStage) override;

private:
    std::unique_ptr<GenericFilterContainer16> _near;  // 16 direct filters over 4 partitions
    Buffer _shortHistoryArea;                         // 16 sections x 4 blocks
    Buffer _accumulatorArea;                          // 4 slots x 16 sections x 128 floats
    std::array<uint64_t, 16> _farCounter{};
    std::array<uint64_t, 16> _farFirstCycle{};
    uint64_t _nearFirstCycle = 1;
    uint64_t _nearSlot = 0;
};

}  // namespace brinmoor::convolution
