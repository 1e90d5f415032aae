/*
 * Lowers the rate of a stereo stream by 2 or 4 and raises it again, with a low-pass FIR convolver
 * for each direction. Downsample filters and keeps one frame in every 2 or 4; Upsample puts zeros
 * between its samples and filters the result. The stream position carries over between calls, so
 * blocks need not be multiples of the factor. Downsample also notes what it took, and an Upsample
 * that follows with the same count restores the same length and positions. Both use the same work
 * buffers, so their calls must not overlap.
 */
#include "resample/FIRResampler20khz.h"

#include <cstring>
#include <new>

#include "common/Common.h"
#include "convolution/ConvolverAPI.h"
#include "resample/LowpassTables.h"

namespace brinmoor::resample {

using brinmoor::convolution::ConvolverMaster;
using brinmoor::exceptions::FIRResampler20khz_init_error;

namespace {

// Other rates, 44100 among them, give 1, which GetResamplerInfo reports as no resampling needed.
unsigned long factorOf(unsigned long rate) {
    if (rate == 176400 || rate == 192000) return 4;
    if (rate == 88200 || rate == 96000) return 2;
    return 1;
}

// One table filters both sides. The tap counts have to agree with GetResamplerInfo, whose callers
// work out the filter delay from them. A rate without a table throws, and code 2 becomes
// bad_alloc, so callers can tell lack of memory from a refused setup.
ConvolverMaster* createLowpassConvolver(unsigned long rate, unsigned long maxFrames, unsigned long minimumPhase) {
    const float* table = nullptr;
    unsigned long taps = 0;
    switch (rate) {
    case 88200:
        table = minimumPhase ? LOWPASS88_18000_TO_22050_102DB_MINPHASE : LOWPASS88_18000_TO_22050_106DB;
        taps = 95;
        break;
    case 96000:
        table = minimumPhase ? LOWPASS96_19000_TO_24000_117DB_MINPHASE : LOWPASS96_19000_TO_24000_125DB;
        taps = 95;
        break;
    case 176400:
        table = minimumPhase ? LOWPASS176_18000_TO_22050_115DB_MINPHASE : LOWPASS176_18000_TO_22050_106DB;
        taps = minimumPhase ? 223 : 191;
        break;
    case 192000:
        table = minimumPhase ? LOWPASS192_19000_TO_24000_126DB_MINPHASE : LOWPASS192_19000_TO_24000_123DB;
        taps = minimumPhase ? 223 : 191;
        break;
    default:
        throw FIRResampler20khz_init_error();
    }
    ConvolverMaster* master = nullptr;
    int code = vuroInitConvolverStereo(table, table, taps, maxFrames, &master);
    if (code == 2) throw std::bad_alloc();
    if (code != 0) throw FIRResampler20khz_init_error();
    return master;
}

}  // namespace

// Null result pointers are skipped. For 176400 with minimum phase the factor is 4 and up is 223;
// down is the same, or 0 when downsampling is unfiltered.
unsigned long FIRResampler20khz::GetResamplerInfo(unsigned long* needed, unsigned long* factor,
                                                  unsigned long* downTaps, unsigned long* upTaps, unsigned long rate,
                                                  unsigned long minimumPhase, unsigned long filterDownsampling) {
    const unsigned long f = factorOf(rate);
    unsigned long up = 0;
    if (f == 2) up = 95;
    if (f == 4) up = minimumPhase ? 223 : 191;
    const unsigned long down = filterDownsampling ? up : 0;
    if (needed) *needed = f != 1;
    if (factor) *factor = f;
    if (upTaps) *upTaps = up;
    if (downTaps) *downTaps = down;
    return down;
}

FIRResampler20khz::FIRResampler20khz(unsigned long rate, unsigned long maxFrames, unsigned long minimumPhase,
                                     unsigned long filterDownsampling) {
    if (maxFrames == 0) throw FIRResampler20khz_init_error();
    try {
        _upFilter = createLowpassConvolver(rate, maxFrames, minimumPhase);
        if (filterDownsampling) _downFilter = createLowpassConvolver(rate, maxFrames, minimumPhase);
        _workLeft = static_cast<float*>(brinmoor::common::MallocAligned(maxFrames * sizeof(float), 16, 0));
        _workRight = static_cast<float*>(brinmoor::common::MallocAligned(maxFrames * sizeof(float), 16, 0));
        if (!_workLeft || !_workRight) throw std::bad_alloc();
    } catch (...) {
        // A constructor that throws does not get its destructor run, so what was made so far is
        // released here.
        release();
        throw;
    }
    _maxFrames = maxFrames;
    _factor = factorOf(rate);
    _shift = _factor == 4 ? 2 : _factor == 2 ? 1 : 0;
}

FIRResampler20khz::~FIRResampler20khz() { release(); }

void FIRResampler20khz::release() {
    vuroEndConvolver(_upFilter);
    vuroEndConvolver(_downFilter);
    brinmoor::common::FreeAligned(_workLeft);
    brinmoor::common::FreeAligned(_workRight);
    _upFilter = _downFilter = nullptr;
    _workLeft = _workRight = nullptr;
}

void FIRResampler20khz::Downsample(float* outLeft, float* outRight, unsigned long* outFrames, const float* inLeft,
                                   const float* inRight, unsigned long frames) {
    // Frames beyond the maximum are dropped, because the work buffers hold no more.
    if (frames > _maxFrames) frames = _maxFrames;
    const unsigned long start = _phase;
    unsigned long taken = 0;
    if (frames == 0) {
        taken = 0;
    } else if (_factor == 1) {
        std::memcpy(outLeft, inLeft, frames * sizeof(float));
        std::memcpy(outRight, inRight, frames * sizeof(float));
        taken = frames;
    } else {
        const float* srcL = inLeft;
        const float* srcR = inRight;
        if (_downFilter) {
            vuroCalculateCurrentOutputStereo(_workLeft, _workRight, inLeft, inRight, frames, _downFilter);
            srcL = _workLeft;
            srcR = _workRight;
        }
        // The first kept frame of this call: the next multiple of the factor
        // in the stream.
        for (unsigned long j = (_factor - start) & (_factor - 1); j < frames; j += _factor) {
            outLeft[taken] = srcL[j];
            outRight[taken] = srcR[j];
            ++taken;
        }
        // The mask works as a remainder because the factor is a power of two. At factor 4, six
        // frames from phase 0 keep frames 0 and 4 and leave phase 2; the next call starts at its
        // frame 2, which is frame 8 of the stream.
        _phase = (start + frames) & (_factor - 1);
    }
    // Recorded even when no frame was kept, since Upsample still owes output for the frames taken
    // in.
    _pairPending = true;
    _pairPhase = start;
    _pairFrames = frames;
    _pairCount = taken;
    *outFrames = taken;
}

void FIRResampler20khz::Upsample(float* outLeft, float* outRight, unsigned long* outFrames, const float* inLeft,
                                 const float* inRight, unsigned long frames) {
    // A pairing serves one call: the flag is cleared whether or not the count matches.
    const bool paired = _pairPending && frames == _pairCount;
    _pairPending = false;
    // No input may still mean output. At factor 2 and phase 1, a block of one frame keeps nothing,
    // yet the paired call must produce one frame.
    if (frames == 0 && !paired) {
        *outFrames = 0;
        return;
    }
    if (_factor == 1) {
        if (frames > _maxFrames) frames = _maxFrames;
        std::memcpy(outLeft, inLeft, frames * sizeof(float));
        std::memcpy(outRight, inRight, frames * sizeof(float));
        *outFrames = frames;
        return;
    }
    unsigned long n;
    unsigned long first;  // work frame of the first sample
    if (paired) {
        n = _pairFrames;
        // The same formula as in Downsample, so each sample returns to the position it was taken
        // from: phase 2 at factor 4 gives work frame 2.
        first = (_factor - _pairPhase) & (_factor - 1);
    } else {
        // Unpaired input is cut so that n fits the work buffers: with a maximum of 512 and factor
        // 4, at most 128 frames in and 512 out.
        if (frames > (_maxFrames >> _shift)) frames = _maxFrames >> _shift;
        n = frames << _shift;
        first = 0;
    }
    if (n == 0) {
        *outFrames = 0;
        return;
    }
    std::memset(_workLeft, 0, n * sizeof(float));
    std::memset(_workRight, 0, n * sizeof(float));
    // The inserted zeros lower the signal level to 1 / factor after filtering; the gain makes up
    // for that.
    const float gain = static_cast<float>(_factor);
    unsigned long k = 0;
    for (unsigned long j = first; j < n && k < frames; j += _factor, ++k) {
        _workLeft[j] = gain * inLeft[k];
        _workRight[j] = gain * inRight[k];
    }
    vuroCalculateCurrentOutputStereo(outLeft, outRight, _workLeft, _workRight, n, _upFilter);
    *outFrames = n;
}

// Starts a new stream: filter history goes, the next input frame is a kept one again, and an
// earlier Downsample no longer pairs.
void FIRResampler20khz::Reset() {
    if (_upFilter) vuroResetConvolver(_upFilter);
    if (_downFilter) vuroResetConvolver(_downFilter);
    _phase = 0;
    _pairPending = false;
}

std::unique_ptr<FIRResampler20khz> makeFIRResampler20khz(unsigned long rate, unsigned long maxFrames,
                                                         unsigned long minimumPhase,
                                                         unsigned long filterDownsampling) {
    // Rounds up to a multiple of 4, which both factors divide: 513 becomes 516, 512 stays. 0 stays
    // 0, and the constructor throws on it.
    const unsigned long rounded = (maxFrames + 3) & ~3UL;
    return std::make_unique<FIRResampler20khz>(rate, rounded, minimumPhase, filterDownsampling);
}

}  // namespace brinmoor::resample
