#pragma once
// raro::RoomConvolverPost, the Room convolution reverb
// ("com.Halvoren.Kelt.Convolver.Room"). On the frame of ConvolverPost it adds
// three controllers that reshape the response while it plays (3 pre-delay,
// 0..1 for 0..0.5 s; 4 and 5 length factors), true-stereo responses of four
// channels, and at 88.2 to 192 kHz convolution at a half or a quarter of the
// host rate through the FIR resampler, so that a response is loaded and
// convolved at 44.1 or 48 kHz.
//
// Reshaping and rebuilding run on the worker of a ConvolverHelper; the audio
// thread hands the controller values to it on every block and swaps the new
// set in when it is ready (the tail is cut then). Responses of 1, 2 or 4
// channels are used as they are; of 3 or more than 4 channels only the
// first two are used. A mono response serves both inputs and both outputs.
//
// Threads: as ConvolverPost. Controllers 3 to 5 are written by the audio
// thread and read by control calls that build a helper, so they are atomics.
// assignConvEngine ends the old helper under the plug-in's lock and waits
// for its worker's acknowledgement: the audio thread outputs dry blocks for
// up to one worker poll (100 ms), longer when a rebuild is in progress.
#include <atomic>
#include <memory>

#include "KeltPlugin.h"
#include "common/Common.h"
#include "plugin/ConvolverHelper.h"
#include "plugin/ConvolverPost.h"
#include "resample/FIRResampler20khz.h"

namespace raro {

class RoomConvolverPost : public ConvolverPost {
public:
    static constexpr const char* kId = "com.Halvoren.Kelt.Convolver.Room";
    // Controller 3 is clamped to 0..1, 4 and 5 to 0..kMaxLengthFactor; NaN
    // values are ignored.
    static constexpr float kMaxLengthFactor = 8.0f;

    explicit RoomConvolverPost(sdk::Host* host);
    ~RoomConvolverPost() override;

    bool init(const char* text, const char* data) override;
    void getDefaults(sdk::HDMIDIEvents* events) override;

    unsigned long getDesiredIRSampleRate() override { return _convRate; }
    void dspInfoChanged(const sdk::DSPInfo& info) override;
    bool initConvEngineFromHaf(const sdk::HostAudioFile* file) override;
    void assignConvEngine() override;
    void ProcessMIDI(const sdk::HDMIDIEvents* events) override;
    bool Convolve(const float* const* in, int frames, float* wetLeft, float* wetRight) override;
    void Reset() override;

    // a[i] = (a[i] + c[i]) x 0.70710677, b[i] = (b[i] + d[i]) x 0.70710677.
    static void MixEqualPower(float* a, float* b, const float* c, const float* d, unsigned long n);
    // trunc(convRate x 0.5 x preDelay) minus the resampling filters' delay
    // at the convolution rate.
    long GetPreDelaySamples() const;
    static void DeleteConvHelper(ConvolverHelper* helper) { ConvolverHelper::kill(helper); }
    bool initResampler();

    // Worker timing of the helpers this plug-in builds (tests shorten it).
    void setHelperOptions(const ConvolverHelper::Options& options) { _helperOptions = options; }

    // For tests.
    unsigned long factor() const { return _factor; }
    unsigned long convRate() const { return _convRate; }
    unsigned long helperMaxFrames() const { return _currentHelper ? _currentHelper->maxFrames() : 0; }
    bool hasEngine() const { return _currentHelper != nullptr; }
    float preDelay() const { return _preDelay.load(); }
    float lengthA() const { return _lengthA.load(); }
    float lengthB() const { return _lengthB.load(); }

private:
    using Buffer = std::unique_ptr<float, brinmoor::common::AlignedDeleter>;
    static Buffer allocate(unsigned long frames);
    unsigned long helperFrames() const { return (_hostBlockSize + _factor - 1) / _factor; }

    sdk::HDMIDIEvents _defaults;
    ConvolverHelper* _currentHelper = nullptr;
    ConvolverHelper* _pendingHelper = nullptr;
    unsigned long _currentChannels = 0;
    unsigned long _pendingChannels = 0;
    Buffer _convInLeft, _convInRight;
    std::unique_ptr<brinmoor::resample::FIRResampler20khz> _resampler;
    unsigned long _factor = 1;
    unsigned long _upsampleTaps = 0;
    unsigned long _downsampleTaps = 0;
    unsigned long _convRate = 0;
    unsigned long _hostRate = 0;
    unsigned long _hostBlockSize = 0;
    bool _resample = true;
    bool _filterDownsampling = true;
    unsigned long _minimumPhase = 0;
    std::atomic<float> _preDelay{0.0f};
    std::atomic<float> _lengthA{1.0f};
    std::atomic<float> _lengthB{1.0f};
    Buffer _tmpLeft, _tmpRight;
    ConvolverHelper::Options _helperOptions;
};

}  // namespace raro
