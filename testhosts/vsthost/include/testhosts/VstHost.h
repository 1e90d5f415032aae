#pragma once
// A VST 2 host for tests: loads a plug-in shared object, answers its host
// calls as a configurable host would, records what the plug-in sends back,
// and drives everything a host drives (settings, processing with events and
// time information, parameters, programs, chunks, vendor calls, pins,
// speaker arrangements, the editor in an X11 window).
//
// Threads: one VstPlugin is driven from one thread at a time (the tests'
// own threads excepted, which drive it as a host's audio and GUI threads
// would). The host callback may come on any thread; what it records is
// guarded by a mutex, which is fine for a test host.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/VstInterface.h"

namespace vsthost {

// How the host answers the plug-in. Values are answered as they stand, bad
// ones too, so tests can pose as odd hosts.
struct HostSettings {
    VstIntPtr version = kVstVersion;  // audioMasterVersion (0: a host of the first version)
    std::string vendor = "Kelt Test";
    std::string product = "kelt-vsthost";
    VstInt32 vendorVersion = 1000;
    VstIntPtr sampleRate = 44100;  // audioMasterGetSampleRate
    VstIntPtr blockSize = 512;     // audioMasterGetBlockSize
    // audioMasterCanDo answers; anything else -1.
    std::map<std::string, VstIntPtr> canDo = {{"sendVstTimeInfo", 1},    {"sendVstEvents", 1},
                                               {"sendVstMidiEvent", 1},   {"receiveVstEvents", 1},
                                               {"receiveVstMidiEvent", 1}, {"sizeWindow", 1}};
};

// The host's transport, rolled forward block by block: each block's
// VstTimeInfo carries the position at its first frame.
struct Transport {
    double tempo = 120.0;
    int numerator = 4;
    int denominator = 4;
    double startPpq = 0.0;
    bool playing = true;
    bool loop = false;
    double loopStart = 0.0, loopEnd = 0.0;
    // Validity flags sent (the transport flags are added from the fields).
    VstInt32 validFlags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
                          kVstTimeSigValid;
};

// A block's time information, or false for "no time information" (null).
using TimeInfoScript = std::function<bool(int64_t block, int64_t samplePos, double rate, VstTimeInfo& t)>;
TimeInfoScript rollingTransport(const Transport& transport);

// What the plug-in sent to the host.
struct Recorded {
    struct Event {
        int64_t block;
        VstMidiEvent midi;
    };
    std::vector<Event> events;                       // audioMasterProcessEvents (MIDI events)
    std::vector<std::pair<VstInt32, float>> automation;  // audioMasterAutomate
    int displayUpdates = 0;                          // audioMasterUpdateDisplay
    int wantMidi = 0;                                // audioMasterWantMidi
    int ioChanged = 0;
    std::vector<std::pair<VstInt32, VstInt32>> sizeWindow;
    std::vector<std::string> canDoAsked;
    int timeInfoAsked = 0;
};

struct PluginInfo {
    std::string name, vendor, product;
    VstInt32 uniqueId = 0, version = 0, vendorVersion = 0;
    VstInt32 numInputs = 0, numOutputs = 0, numPrograms = 0, numParams = 0, flags = 0, category = 0;
    std::vector<std::string> parameterNames;
};

class VstPlugin {
public:
    // Loads and checks the plug-in: dlopen, VSTPluginMain, magic, channel
    // counts (at most kMaxChannels each). Null with *error on any refusal.
    static std::unique_ptr<VstPlugin> load(const std::string& path, const HostSettings& settings,
                                           std::string* error);
    ~VstPlugin();  // closes the editor, suspends and closes the plug-in

    static constexpr VstInt32 kMaxChannels = 128;

    AEffect* effect() { return effect_; }
    HostSettings& settings() { return settings_; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    PluginInfo info();

    // Settings and state.
    void setSampleRate(float rate);
    void setBlockSize(VstInt32 frames);
    void resume();
    void suspend();
    // Process level answered from now on (kVstProcessLevelRealtime by default).
    void setProcessLevel(VstInt32 level) { processLevel_ = level; }
    void setTimeInfo(TimeInfoScript script) { timeInfo_ = std::move(script); }

    // One block: events (effProcessEvents, when any), then processReplacing.
    // inputs/outputs hold numInputs/numOutputs buffers of frames each.
    void processBlock(const std::vector<VstMidiEvent>& events, float** inputs, float** outputs, VstInt32 frames);
    int64_t blocksProcessed() const { return block_; }

    // Parameters and programs.
    void setParameter(VstInt32 index, float value) { effect_->setParameter(effect_, index, value); }
    float getParameter(VstInt32 index) { return effect_->getParameter(effect_, index); }
    std::string parameterName(VstInt32 index);
    void setProgram(VstInt32 program) { dispatch(effSetProgram, 0, program); }
    VstInt32 program() { return static_cast<VstInt32>(dispatch(effGetProgram)); }
    std::string programName();
    void setProgramName(const std::string& name);
    bool programNameIndexed(VstInt32 index, std::string* name);

    // Chunks: the plug-in's bytes, to and from memory or a file. setChunk
    // answers what the plug-in answered; loadChunk fails when the file
    // cannot be read or the plug-in answers anything but 0 (the answer of a
    // plug-in that took the bytes), naming the answer in *error.
    std::string chunk(bool preset = false);
    VstIntPtr setChunk(const std::string& bytes, bool preset = false);
    bool saveChunk(const std::string& path, bool preset, std::string* error);
    bool loadChunk(const std::string& path, bool preset, std::string* error);

    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        return dispatch(effVendorSpecific, index, value, ptr, opt);
    }
    VstIntPtr canDo(const std::string& text) { return dispatch(effCanDo, 0, 0, const_cast<char*>(text.c_str())); }
    bool outputProperties(VstInt32 index, VstPinProperties* props);
    bool inputProperties(VstInt32 index, VstPinProperties* props);
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
        return dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output) != 0;
    }
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
        return dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(input), output) != 0;
    }

    // Editor: an X11 window of the size the plug-in asks for (or 300 x 200
    // when it answers none), handed to effEditOpen. Needs a display.
    bool openEditor(std::string* error);
    void idleEditor();  // effEditIdle and pending X events
    void closeEditor();
    unsigned long hostWindow() const { return window_; }
    // The host window's pixel (0xRRGGBB on a true-colour display), what the
    // editor drew included; 0 without an open editor.
    unsigned long pixelAt(int x, int y);
    ERect editorRect() const { return rect_; }

    Recorded recorded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return recorded_;
    }
    void clearRecorded() {
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_ = Recorded();
        recorded_.events.reserve(kRecordedEvents);
    }
    // Events recorded before the host's own bookkeeping allocates on the
    // audio thread (so a plug-in's processing can be checked for allocations).
    static constexpr size_t kRecordedEvents = 65536;

    // The host callback (public so the entry can reach it; not for callers).
    VstIntPtr hostCall(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

private:
    explicit VstPlugin(const HostSettings& settings) : settings_(settings) {
        recorded_.events.reserve(kRecordedEvents);
    }

    HostSettings settings_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool resumed_ = false;
    VstInt32 processLevel_ = kVstProcessLevelRealtime;
    TimeInfoScript timeInfo_;
    VstTimeInfo blockTime_{};
    bool blockTimeValid_ = false;
    int64_t block_ = 0;
    int64_t samplePos_ = 0;
    float rate_ = 44100.0f;
    std::vector<VstMidiEvent> eventStore_;
    std::vector<VstEvent*> eventPointers_;
    std::vector<char> eventList_;
    std::mutex mutex_;
    Recorded recorded_;
    // Editor window (X11 Display* and Window, kept opaque here).
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool editorOpen_ = false;
    ERect rect_{};
};

// A note for rendering, in frames from the start.
struct Note {
    int note = 60;
    int velocity = 100;
    int64_t start = 0;
    int64_t length = 0;  // 0: held to the end
};

struct RenderRequest {
    double seconds = 1.0;
    VstInt32 blockSize = 512;
    float sampleRate = 44100.0f;
    std::vector<Note> notes;
    std::string midiFile;          // a Standard MIDI File instead of (or besides) notes
    std::string inputWav;          // fed to the inputs (channels in turn, silence beyond)
    std::vector<int> outputs;      // output channels written; empty: all
    std::string outputWav;
    bool offline = false;
};

// Plays the request through the plug-in (resume, blocks, suspend) and writes
// the chosen outputs as a float WAV with exactly seconds * rate frames.
bool render(VstPlugin& plugin, const RenderRequest& request, std::string* error);

// Reads the channel messages of a Standard MIDI File (format 0 or 1) with
// their times in seconds, tempo changes applied. False with *error when the
// file is not one.
struct TimedMidi {
    double seconds;
    unsigned char bytes[3];
};
bool readMidiFile(const std::string& path, std::vector<TimedMidi>* events, std::string* error);

}  // namespace vsthost
