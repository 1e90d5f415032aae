#pragma once
// raro::BasicConvolverPost, the Simple convolution reverb
// ("com.Halvoren.Kelt.Convolver.Simple"): the input convolved with a stereo
// response loaded at the host rate (a one-channel response serves both
// sides; channels past the second are not used), mixed by the frame of
// ConvolverPost. No worker thread: a new response or new DSP settings build
// a master on the calling control thread, which is swapped in under the
// lock and starts from a silent history at the next block.
#include "KeltPlugin.h"
#include "convolution/ConvolverAPI.h"
#include "plugin/ConvolverPost.h"

namespace raro {

class BasicConvolverPost : public ConvolverPost {
public:
    static constexpr const char* kId = "com.Halvoren.Kelt.Convolver.Simple";

    explicit BasicConvolverPost(sdk::Host* host);
    ~BasicConvolverPost() override;

    bool init(const char* text, const char* data) override;
    void getDefaults(sdk::HDMIDIEvents* events) override;

    unsigned long getDesiredIRSampleRate() override { return _irRate; }
    void dspInfoChanged(const sdk::DSPInfo& info) override;
    bool initConvEngineFromHaf(const sdk::HostAudioFile* file) override;
    void assignConvEngine() override;
    void ProcessMIDI(const sdk::HDMIDIEvents* events) override;
    bool Convolve(const float* const* in, int frames, float* wetLeft, float* wetRight) override;
    void Reset() override;

    // For tests: whether an engine is current.
    bool hasEngine() const { return _currentMaster != nullptr; }

private:
    ConvolverMaster* _currentMaster = nullptr;
    ConvolverMaster* _pendingMaster = nullptr;
    sdk::HDMIDIEvents _defaults;
    unsigned long _irRate = 0;
    unsigned long _maxFrames = 0;
};

}  // namespace raro
