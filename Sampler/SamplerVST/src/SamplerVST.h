#pragma once
// The VST 2 instrument that carries no engine of its own: each instance finds
// the installed Kelt engine through the configuration, binds keltOpcode and
// forwards audio, MIDI, transport, parameters, state and the editor to one
// engine instance.
//
// Threads: construction, destruction, start-up (init) and the editor come on
// the host's user-interface thread; processEvents, processReplacing and
// process on its audio thread; the rest on whatever thread the host uses.
// No locks: the host does not overlap processing with suspend, resume or the
// setters. The audio path neither allocates nor locks for up to 1024 events
// a block (storage is reserved at construction); it logs only on faults.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "EngineSession.h"
#include "ProductConf.h"
#include "SuperInitHacker.h"
#include "platform/vst2/AudioEffectX.h"

class FakeEditor;

// Process-wide state, shared by every instance in one host process.
extern bool g_engineLoadFailed;  // set by any failed installation check, never cleared

class SamplerVST : public AudioEffectX, public SuperInitHacker {
public:
    // conf is the product block (the multi-output block in the deliverable);
    // it must outlive the instance.
    SamplerVST(audioMasterCallback audioMaster, const ProductConf& conf);
    ~SamplerVST() override;

    // Lazy start-up: creates the engine instance. Runs at most once.
    bool init();
    void forceInit() override;
    virtual void noOperation() {}
    virtual void updateTransport(int32_t frames);
    virtual void flushMidiOut();

    // Audio and MIDI.
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    double updateSampleRate() override;
    VstInt32 processEvents(VstEvents* events) override;

    // Parameters, programs, state.
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;

    // Identity and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return 1000; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(char* text) override;
    bool keysRequired() override { return false; }

    // The engine's callback (registered with op 32, this instance as context).
    int32_t onHostOpcode(uint32_t id, const char* text1, const char* text2, int32_t a, int32_t b, int32_t c,
                         float f);

    // For tests and the editor.
    bool isMulti() const { return _multi; }
    void* engineInstance() const { return _session.instance(); }
    KeltOpcodeProc engineEntry() const { return _session.entry(); }
    int32_t engineVersion() const { return _engineVersion; }
    const QESyncInfo& transport() const { return _sync; }
    int32_t currentOutputs() const { return _currentOutputs; }

    // Events handed to the engine per block at most, and to the host.
    static constexpr size_t kMaxEngineEvents = QSE_MAX_EVENTS;
    static constexpr size_t kMaxHostEvents = 255;

private:
    // A request to this instance's engine instance; failures are logged.
    vantor::EngineAnswer callEngine(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, float f = 0.0f) {
        return _session.call(_session.instance(), opcode, p1, p2, nullptr, i1, 0, 0, f);
    }
    bool haveEngine() const { return _session.live(); }
    void sendAudioConfig();
    // Shows the alert (and logs the line at level E when given) of a failed
    // installation check, and marks the process so the host gets no instance.
    void installFailure(const std::string& logLine, const std::string& alert);
    void bindEngine();
    // Counts this instance in the shared log; the first opens it.
    void openSharedLog();
    std::string productName() const;

    const ProductConf& _conf;
    // The engine library (never unloaded), its entry and the instance.
    vantor::EngineSession _session;
    bool _multi;
    QESyncInfo _sync;
    std::vector<MIDIEvent> _midiIn, _midiOut;
    EngineEventBlock _eventBlock;
    EngineEventBlock _outEventBlock;
    VstEvents* _vstEvents = nullptr;          // room for 1024 event pointers
    VstMidiEvent* _vstMidiEvents = nullptr;   // 256 records
    bool _hostSendsTimeInfo = false;
    std::string _enginePath, _hostName, _dataDir, _userPath;
    char _dataPath[512];
    int32_t _engineVersion = QSE_COMPATIBILITY_VERSION;
    bool _initDone = false, _offline = false;
    bool _cakewalkRateWorkaround = false, _acceptAnyArrangement = false;
    std::map<int32_t, std::string> _programNames;
    bool _barsWarned = false, _syncInvalidWarned = false;
    std::string _syncErrorText;
    VstSpeakerArrangement* _inputArrangement = nullptr;
    VstSpeakerArrangement* _outputArrangement = nullptr;
    int32_t _currentInputs = 0, _currentOutputs = 0;
    bool _suspended = false, _rateSetWhileSuspended = false, _blockSizeSetWhileSuspended = false;
    FakeEditor* _editor = nullptr;
};

// The engine-to-host callback: forwards to the SamplerVST given as context.
extern "C" int32_t hostOpcodeTrampoline(uint32_t id, const char* text1, const char* text2, int32_t a, int32_t b,
                                        int32_t c, float f, void* context);

// Called once per construction with the kind "VST"; has no effect.
bool pluginPathVersionHook(const std::string& vendor, const std::string& product, const std::string& kind);
