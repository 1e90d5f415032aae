/*
 * Sends stereo blocks through a convolver helper, at the host rate or, with a resampler, at a
 * fraction of it. dspInfoChanged settles factor, rate and buffers and has to come before
 * initConvEngineFromHaf, which sizes a pending helper from them; assignConvEngine then makes that
 * helper current. Convolve works with the current helper alone and passes it the latest controller
 * values on every block.
 */
#include "plugin/RoomConvolverPost.h"

#include "PluginEvents.h"

#include <cmath>
#include <cstring>
#include <new>

namespace raro {

using brinmoor::exceptions::FIRResampler20khz_init_error;
using brinmoor::resample::FIRResampler20khz;

namespace {
// NaN fails both comparisons and comes back unchanged, so callers test for it first.
float clamped(float v, float hi) { return v < 0.0f ? 0.0f : v > hi ? hi : v; }
}  // namespace

RoomConvolverPost::RoomConvolverPost(sdk::Host* host) : ConvolverPost(host) {
    std::memset(&_defaults, 0, sizeof _defaults);
}

RoomConvolverPost::~RoomConvolverPost() {
    DeleteConvHelper(_currentHelper);
    DeleteConvHelper(_pendingHelper);
    _currentHelper = _pendingHelper = nullptr;
}

// Asks for at least one frame, so a block size of 0 still makes a valid request. The result can be
// null, which Convolve checks.
RoomConvolverPost::Buffer RoomConvolverPost::allocate(unsigned long frames) {
    return Buffer(static_cast<float*>(brinmoor::common::MallocAligned((frames ? frames : 1) * sizeof(float), 64, 0)));
}

bool RoomConvolverPost::init(const char* text, const char*) {
    if (text && *text) {
        const std::vector<std::string> pieces = InitFromExtra(text);
        const float bounds[3] = {1.0f, kMaxLengthFactor, kMaxLengthFactor};
        std::atomic<float>* members[3] = {&_preDelay, &_lengthA, &_lengthB};
        // Pieces 3 to 5 are pre-delay and the two length factors. A missing, unreadable or NaN
        // piece leaves the member as it was; a 9 in piece 4 is stored as 8.
        for (size_t i = 3; i < pieces.size() && i < 6; ++i) {
            float v = 0.0f;
            if (readNumber(pieces[i], v) && !std::isnan(v)) members[i - 3]->store(clamped(v, bounds[i - 3]));
        }
    }
    // Built after the text is read, so the defaults reported to the host carry the values from the
    // text.
    std::memset(&_defaults, 0, sizeof _defaults);
    const float values[6] = {dryLevel, wetLevel, wetScale, _preDelay.load(), _lengthA.load(), _lengthB.load()};
    for (int c = 0; c < 6; ++c) _defaults.events[c] = sdk::controllerEvent(c, values[c]);
    _defaults.numEvents = 6;
    return true;
}

void RoomConvolverPost::getDefaults(sdk::HDMIDIEvents* events) {
    if (events) std::memcpy(events, &_defaults, sizeof _defaults);
}

void RoomConvolverPost::ProcessMIDI(const sdk::HDMIDIEvents* events) {
    uint64_t n = events->numEvents;
    // The count comes with the caller's data; the cap keeps the loop inside the events array.
    if (n > sdk::kMaxHDMIDIEvents) n = sdk::kMaxHDMIDIEvents;
    for (uint64_t i = 0; i < n; ++i) {
        const sdk::HDMIDIEvent& e = events->events[i];
        if (e.status != sdk::kControllerStatus) continue;
        const float v = e.value;
        // takeLevel sees each controller first, and the switch gets what it declines.
        if (takeLevel(e.data1, v)) continue;
        switch (e.data1) {
        case 3:
            if (!std::isnan(v)) _preDelay.store(clamped(v, 1.0f), std::memory_order_relaxed);
            break;
        case 4:
            if (!std::isnan(v)) _lengthA.store(clamped(v, kMaxLengthFactor), std::memory_order_relaxed);
            break;
        case 5:
            if (!std::isnan(v)) _lengthB.store(clamped(v, kMaxLengthFactor), std::memory_order_relaxed);
            break;
        default: break;
        }
    }
}

// At a 96000 host rate, factor 2 and controller value 0.5, the delay is 0.25 s or 12000 samples at
// 48000. Two 95-tap filters take off (47 + 47) / 2 = 47, leaving 11953. At controller value 0 the
// result is -47, which ImpulseResponse::Modify treats as a cut at the start.
long RoomConvolverPost::GetPreDelaySamples() const {
    const float seconds = 0.5f * _preDelay.load(std::memory_order_relaxed);
    const long samples = static_cast<long>(static_cast<float>(_convRate) * seconds);
    return samples - static_cast<long>((_downsampleTaps / 2 + _upsampleTaps / 2) / _factor);
}

// The factor is 1 / sqrt(2): two equal samples of 1 give about 1.414 instead of 2. The sums
// overwrite a and b, while c and d stay untouched.
void RoomConvolverPost::MixEqualPower(float* a, float* b, const float* c, const float* d, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) {
        a[i] = (a[i] + c[i]) * 0.70710677f;
        b[i] = (b[i] + d[i]) * 0.70710677f;
    }
}

// True without a resampler when the factor is 1. Running out of memory and a refused setup both
// give false, and dspInfoChanged then falls back to the host rate.
bool RoomConvolverPost::initResampler() {
    if (_factor < 2) return true;
    try {
        auto made = brinmoor::resample::makeFIRResampler20khz(_hostRate, _hostBlockSize, _minimumPhase,
                                                              _filterDownsampling);
        _resampler = std::move(made);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const FIRResampler20khz_init_error&) {
    }
    return false;
}

void RoomConvolverPost::dspInfoChanged(const sdk::DSPInfo& info) {
    // Negative values become 0 here, since a direct cast to unsigned would turn them into huge
    // sizes.
    _hostRate = info.sampleRateInt > 0 ? static_cast<unsigned long>(info.sampleRateInt) : 0;
    _hostBlockSize = info.blockSize > 0 ? static_cast<unsigned long>(info.blockSize) : 0;
    // Dropped before anything else, so a failure below cannot leave a resampler made for the
    // previous rate.
    _resampler.reset();
    _factor = 1;
    _upsampleTaps = _downsampleTaps = 0;
    if (_resample) {
        unsigned long needed = 0, factor = 1, down = 0, up = 0;
        FIRResampler20khz::GetResamplerInfo(&needed, &factor, &down, &up, _hostRate, _minimumPhase,
                                            _filterDownsampling);
        if (needed) {
            _factor = factor;
            _upsampleTaps = up;
            _downsampleTaps = down;
            if (!initResampler()) {
                // Factor and tap counts go back together; with taps left over, GetPreDelaySamples
                // would subtract the delay of filters that do not run.
                _factor = 1;
                _upsampleTaps = _downsampleTaps = 0;
            }
        }
    }
    // Needs the final factor, as helperFrames() does: 192000 / 4 is 48000, and a block of 513 at
    // factor 2 needs 257 frames, rounded up.
    _convRate = _hostRate / _factor;
    _convInLeft = allocate(helperFrames());
    _convInRight = allocate(helperFrames());
    _tmpLeft = allocate(_hostBlockSize);
    _tmpRight = allocate(_hostBlockSize);
}

bool RoomConvolverPost::initConvEngineFromHaf(const sdk::HostAudioFile* file) {
    // Ends a helper that was built earlier but not yet assigned. The current helper is not
    // touched, so a failed load leaves the playing response in place.
    DeleteConvHelper(_pendingHelper);
    _pendingHelper = nullptr;
    if (!fileUsable(file)) return false;
    // 1, 2 and 4 channels as they are; other counts use the first two.
    unsigned long channels = static_cast<unsigned long>(file->numChannels);
    if (channels != 1 && channels != 2 && channels != 4) channels = 2;
    _pendingChannels = channels;
    try {
        _pendingHelper = new ConvolverHelper(helperFrames(), file->channels, channels,
                                             responseFrames(file), GetPreDelaySamples(),
                                             _lengthA.load(), _lengthB.load(), _helperOptions);
    } catch (const std::bad_alloc&) {
        _pendingHelper = nullptr;
    } catch (const ConvolverHelper_init_error&) {
        _pendingHelper = nullptr;
    }
    return _pendingHelper != nullptr;
}

void RoomConvolverPost::assignConvEngine() {
    _currentChannels = _pendingChannels;
    // Clears the filter history, so the new response does not start with remains of the old
    // signal.
    if (_resampler) _resampler->Reset();
    ConvolverHelper* old = _currentHelper;
    // The pointer changes before the old helper is ended. With no pending helper the current one
    // becomes null and Convolve returns false.
    _currentHelper = _pendingHelper;
    _pendingHelper = nullptr;
    DeleteConvHelper(old);
}

void RoomConvolverPost::Reset() {
    if (_currentHelper) _currentHelper->reset();
    if (_resampler) _resampler->Reset();
}

bool RoomConvolverPost::Convolve(const float* const* in, int frames, float* wetLeft, float* wetRight) {
    if (!_currentHelper || !_convInLeft || !_convInRight || !_tmpLeft || !_tmpRight) return false;
    const long pre = GetPreDelaySamples();
    const float a = _lengthA.load(std::memory_order_relaxed);
    const float b = _lengthB.load(std::memory_order_relaxed);
    const unsigned long n = static_cast<unsigned long>(frames);
    float* tl = _tmpLeft.get();
    float* tr = _tmpRight.get();
    const bool four = _currentChannels == 4;
    if (_resampler) {
        float* cl = _convInLeft.get();
        float* cr = _convInRight.get();
        unsigned long m = 0, back = 0;
        _resampler->Downsample(cl, cr, &m, in[0], in[1], n);
        if (four) {
            const float* ins[4] = {cl, cl, cr, cr};
            // The wet buffers serve as scratch here. Outputs 0 and 2 add up to the left side, 1
            // and 3 to the right; the sums land in tl and tr, and Upsample then overwrites the wet
            // buffers.
            float* outs[4] = {wetLeft, wetRight, tl, tr};
            _currentHelper->process(outs, ins, 4, m, pre, a, b);
            MixEqualPower(tl, tr, wetLeft, wetRight, m);
        } else {
            const float* ins[2] = {cl, cr};
            float* outs[2] = {tl, tr};
            _currentHelper->process(outs, ins, 2, m, pre, a, b);
        }
        // Has to follow the Downsample above with the same m, even when m is 0: that match lets
        // Upsample return as many frames as Downsample took in.
        _resampler->Upsample(wetLeft, wetRight, &back, tl, tr, m);
    } else if (four) {
        const float* ins[4] = {in[0], in[0], in[1], in[1]};
        float* outs[4] = {wetLeft, wetRight, tl, tr};
        _currentHelper->process(outs, ins, 4, n, pre, a, b);
        MixEqualPower(wetLeft, wetRight, tl, tr, n);
    } else {
        const float* ins[2] = {in[0], in[1]};
        float* outs[2] = {wetLeft, wetRight};
        _currentHelper->process(outs, ins, 2, n, pre, a, b);
    }
    return true;
}

}  // namespace raro
