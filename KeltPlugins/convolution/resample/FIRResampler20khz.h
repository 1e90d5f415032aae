#pragma once
// Stereo decimation and interpolation by 2 or 4 with fixed FIR lowpass tables
// (LowpassTables.h), so that a convolution can run at 44.1 or 48 kHz while the
// host runs at 88.2, 96, 176.4 or 192 kHz. The filters run through the
// convolution library's zero-latency stereo master: no block latency beyond
// the filters' own delay ((taps - 1) / 2 samples at the high rate for the
// linear-phase tables), which the caller compensates for.
//
// Phase across calls: decimation keeps every factor-th sample of the whole
// host stream, not of each call, so blocks of any length join seamlessly.
// Upsample re-inserts the samples at exactly the positions its Downsample
// took them from and gives back as many frames as that Downsample took.
//
// Threads: Downsample, Upsample and Reset come from one thread at a time (the
// audio thread, or a control thread under the plug-in's lock); construction
// allocates, processing does not.
#include <memory>
#include <stdexcept>

#include "convolution/ConvolverMaster.h"

namespace brinmoor::exceptions {

class FIRResampler20khz_init_error : public std::runtime_error {
public:
    FIRResampler20khz_init_error() : std::runtime_error("Resampler_init_error") {}
};

}  // namespace brinmoor::exceptions

namespace brinmoor::resample {

class FIRResampler20khz {
public:
    // Factor 4 at 176400 and 192000 Hz, 2 at 88200 and 96000 Hz, else 1
    // (needed = factor != 1). upTaps: 95 at 88.2/96 kHz; at 176.4/192 kHz 223
    // with minimumPhase, 191 without; else 0. downTaps: upTaps when
    // filterDownsampling, else 0. Returns downTaps.
    static unsigned long GetResamplerInfo(unsigned long* needed, unsigned long* factor, unsigned long* downTaps,
                                          unsigned long* upTaps, unsigned long rate, unsigned long minimumPhase,
                                          unsigned long filterDownsampling);

    // maxFrames: the largest host block of one call. Throws std::bad_alloc
    // or FIRResampler20khz_init_error (a rate without tables, maxFrames 0).
    FIRResampler20khz(unsigned long rate, unsigned long maxFrames, unsigned long minimumPhase,
                      unsigned long filterDownsampling);
    virtual ~FIRResampler20khz();
    FIRResampler20khz(const FIRResampler20khz&) = delete;
    FIRResampler20khz& operator=(const FIRResampler20khz&) = delete;

    // Takes frames host frames (at most maxFrames; a longer call takes only
    // maxFrames) and writes the decimated ones, ceil(frames / factor) or
    // floor of it depending on the stream phase, to outLeft/outRight.
    void Downsample(float* outLeft, float* outRight, unsigned long* outFrames, const float* inLeft,
                    const float* inRight, unsigned long frames);
    // Right after a Downsample that took n host frames and gave m, a call
    // with m frames writes n frames: the samples at the positions they came
    // from (times the factor), zeros between, through the lowpass. Without
    // such a Downsample before it, each sample becomes factor frames
    // (frames x factor written, frames limited to maxFrames / factor).
    void Upsample(float* outLeft, float* outRight, unsigned long* outFrames, const float* inLeft,
                  const float* inRight, unsigned long frames);
    // Clears both filters' history and starts the stream phase again.
    void Reset();

    unsigned long factor() const { return _factor; }
    unsigned long maxFrames() const { return _maxFrames; }

private:
    brinmoor::convolution::ConvolverMaster* _upFilter = nullptr;
    brinmoor::convolution::ConvolverMaster* _downFilter = nullptr;
    float* _workLeft = nullptr;
    float* _workRight = nullptr;
    unsigned long _maxFrames = 0;
    unsigned long _shift = 0;
    unsigned long _factor = 1;
    // Stream position modulo the factor at the start of the next Downsample.
    unsigned long _phase = 0;
    // The last Downsample, waiting for its Upsample: phase at its start,
    // host frames taken and decimated frames given.
    bool _pairPending = false;
    unsigned long _pairPhase = 0;
    unsigned long _pairFrames = 0;
    unsigned long _pairCount = 0;

    void release();
};

// A resampler for maxFrames rounded up to a multiple of 4. Throws as the
// constructor does.
std::unique_ptr<FIRResampler20khz> makeFIRResampler20khz(unsigned long rate, unsigned long maxFrames,
                                                         unsigned long minimumPhase,
                                                         unsigned long filterDownsampling);

}  // namespace brinmoor::resample
