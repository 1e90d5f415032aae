#pragma once
// One instance of the stand-in engine: its settings, parameters, saved state
// and a fixed set of voices.
//
// Threads: everything but process() runs on the host's main (user-interface)
// thread. process() runs on the audio thread: it touches only memory made
// by create / setAudio, never allocates, locks or logs through anything but
// the call log's single write.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "EngineSettings.h"

namespace platform {
class PluginBundle;
class GeneratorInstance;
class GeneratorVoice;
}  // namespace platform

namespace keltengine {

class LineBuffer;

constexpr int kNumParameters = 128;
constexpr int kNumVoices = 16;
// Voices render in slices of at most this many frames.
constexpr int kSliceFrames = 256;

struct Voice {
    bool active = false;
    uint8_t channel = 0;
    uint8_t note = 0;
    float gain = 0.0f;
    double phase = 0.0;      // plain tone
    double increment = 0.0;  // plain tone, cycles per frame
    uint64_t started = 0;    // for stealing the oldest
    platform::GeneratorVoice* generator = nullptr;
};

class EngineInstance {
public:
    EngineInstance(const EngineCreateRecord& record, const EngineSettings& settings);
    ~EngineInstance();

    // Loads the generator bundle when one is configured; false with a reason.
    bool loadVoices(std::string& error);

    void setAudio(double sampleRate, long blockSize, long numInputs, long numOutputs);
    void start(bool offline);
    void stop();

    // Audio thread. events may be null. outputs has numOutputs channels.
    void process(const EngineEventBlock* events, float** inputs, float** outputs, int frames,
                 EngineEventBlock* midiOut);

    bool getParameter(int index, float& value) const;
    bool setParameter(int index, float value);
    const char* parameterName(int index) const;

    // Engine-owned bytes of the current state.
    const std::vector<unsigned char>& saveState();
    bool loadState(const unsigned char* data, long size);

    void setCallback(QSE_HostCallback cb, void* context);
    bool removeCallback(QSE_HostCallback cb, void* context);
    // Sends one engine-to-host callback by its short name; the host's
    // answer, or -1 when none is registered or the name is unknown.
    int sendCallback(const std::string& name);

    // The process-call log line buffer (made at creation, used on the audio thread).
    char* processLine() { return _processLine.data(); }
    std::size_t processLineSize() const { return _processLine.size(); }

    const std::string& dataPath() const { return _dataPath; }
    long numInputs() const { return _numInputs; }
    long numOutputs() const { return _numOutputs; }
    bool compatibilityMode() const { return _compat; }
    double sampleRate() const { return _sampleRate; }
    long blockSize() const { return _blockSize; }
    bool running() const { return _running; }
    bool usesGenerator() const { return _bundle != nullptr; }
    uint64_t processCalls() const { return _processCalls; }

private:
    void handleEvent(const MIDIEvent& e);
    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity);
    void noteOff(uint8_t channel, uint8_t note);
    void silence(uint8_t channel);
    void renderSlice(float** outputs, int offset, int frames);
    void prepareVoices();

    EngineSettings _settings;
    std::string _dataPath;
    long _numInputs;
    long _numOutputs;
    bool _compat;
    double _sampleRate = 44100.0;
    long _blockSize = 512;
    bool _running = false;
    bool _offline = false;

    std::array<float, kNumParameters> _params{};
    std::array<std::string, kNumParameters> _paramNames;
    std::vector<unsigned char> _state;

    QSE_HostCallback _callback = nullptr;
    void* _callbackContext = nullptr;

    std::array<Voice, kNumVoices> _voices;
    uint64_t _noteCounter = 0;
    uint64_t _processCalls = 0;

    std::unique_ptr<platform::PluginBundle> _bundle;
    std::unique_ptr<platform::GeneratorInstance> _generator;
    std::vector<std::unique_ptr<platform::GeneratorVoice>> _generatorVoices;

    std::vector<char> _processLine;
};

}  // namespace keltengine
