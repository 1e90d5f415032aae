#pragma once
// The standalone's audio output over PortAudio: the device list, and the
// AudioDevice that owns one output stream, runs the processing graph from
// the stream's callback and routes the graph's stereo pair to a chosen pair
// of the device's channels.
//
// On this platform PortAudio's host APIs are ALSA and JACK; they get host
// API codes of their own (5 ALSA, 6 JACK) next to the codes of the other
// systems (0 MME, 1 DirectSound, 2 ASIO, 3 Core Audio, 4 WASAPI).
//
// Channel routing: the stream opens as many output channels as it needs to
// reach the chosen pair (2 x pair + 2, two for a stereo device, one for a
// mono device) and writes silence into every stream channel outside the
// pair; a mono device gets the left channel.
//
// Threads: everything runs on the main thread except the stream callback,
// which runs on PortAudio's audio thread. The callback only try-locks the
// graph (inside runGraphStereo), posts the start semaphore once and never
// allocates or logs after its first call.
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "DeviceManager.h"
#include "Threads.h"

namespace vantor {

// Host API codes of AudioDeviceInfo::hostApiCode; -1 for a host API that
// the standalone does not offer.
int32_t hostApiCode(PaHostApiTypeId type);

// The name of the JACK client that plays the audio (before enumAudioDevices;
// empty: PortAudio's own).
void setAudioClientName(const std::string& name);
// Starts PortAudio and fills the list, one record per PortAudio device in
// PortAudio's order; answers PortAudio's device count (0 on failure).
int enumAudioDevices(std::vector<AudioDeviceInfo*>& devices);
// Ends PortAudio (not once its JACK server has gone, see below).
void closeAudioDevices();

// The JACK server has gone under PortAudio's JACK client (main thread).
// PortAudio's JACK host API cannot outlive its server: stopping or closing
// one of its streams then waits on the dead server for minutes, and ending
// PortAudio fails an assertion inside it. From here on the devices give
// their JACK streams up unclosed. The next play (choosing the device in
// Preferences, for one) releases them and starts PortAudio again, whose
// new JACK client finds the server running then (DeadJackClients.h); a
// quit leaves PortAudio to the end of the process. A device also finds it
// out by itself: a JACK stream that played and is no longer active lost
// its server.
void noteJackServerGone();
bool jackServerGone();

// For each device channel, the graph channel it plays (or -1 for silence):
// the pair's two channels get graph channels 0 and 1; a mono device plays
// graph channel 0. Its size is the number of stream channels to open.
std::vector<int> outputChannelMap(unsigned outputs, unsigned pair);
// The powers of two from 32 to 32768 within [minimum, maximum], ascending.
std::vector<int> bufferSizesInRange(double minimum, double maximum);

class PortAudioDevice : public AudioDevice {
public:
    // The buffer sizes offered: PortAudio adapts any block to the host
    // API's own period within this range.
    static constexpr double kMinBufferFrames = 32;
    static constexpr double kMaxBufferFrames = 8192;

    PortAudioDevice(const std::string& moduleName, int id, int ins, int outs, DeviceIOType type);
    ~PortAudioDevice() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dsp) override;

    void acquire() override;
    bool onPlay() override;
    bool onStop() override;
    int getDeviceId() const override { return _deviceId; }
    bool setOutputStereoPair(unsigned pair) override;
    unsigned getOutputStereoPair() const override { return _outputStereoPair; }
    bool getOutputLatency(double& milliseconds) override;
    bool listAvailableSampleRates(std::vector<int>& rates) override;
    bool listAvailableBufferSizes(std::vector<int>& sizes) override;

    void setCpuUsage();
    void audioError(const char* where, int code);

    bool isPlaying() const { return _playing != 0; }
    bool hasStream() const { return _stream != nullptr; }
    unsigned streamChannels() const { return static_cast<unsigned>(_channelMap.size()); }
    // How long onPlay waits for the first callback (5000 ms unless changed).
    void setStartTimeout(unsigned long milliseconds) { _startTimeoutMs = milliseconds; }

    // One block: runs the graph and fills the stream's channels.
    void render(float** output, unsigned long frames);

protected:
    // Tells onPlay that the stream runs (the first callback calls it).
    virtual void signalStarted();

private:
    static int paCallback(const void* input, void* output, unsigned long frames,
                          const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags status, void* self);
    int paCallbackInternal(float** output, unsigned long frames);
    void setIOParams();
    void allocateBuffers();
    void freeBuffers();
    void closeStream();
    // Drops the stream pointer and its count among the open streams.
    void forgetStream();
    // True when the stream belongs to a JACK server that has gone: it must
    // be given up, never stopped or closed.
    bool streamLost();
    void abandonStream();

    uint8_t _playing = 0;
    int _deviceId;
    PaStream* _stream = nullptr;
    PaStreamParameters _outputParameters{};
    std::vector<int> _channelMap;  // device channel -> graph channel or -1
    int _outputIndex = -1;
    bool _jack = false;  // a device of PortAudio's JACK host API
    unsigned _outputStereoPair = 0;
    unsigned _deviceOutputs;
    float** _graphBuffers = nullptr;  // at least two rows of block-size floats
    unsigned _graphRows = 0;
    uint64_t _graphFrames = 0;
    std::atomic<bool> _firstCallback{true};
    std::string _name;
    std::unique_ptr<Semaphore> _startSemaphore;
    unsigned long _startTimeoutMs = 5000;
};

}  // namespace vantor
