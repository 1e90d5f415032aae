#pragma once
// The standalone's engine module: finds the installed Kelt engine through
// the configuration, binds its entry point keltOpcode, creates and owns one
// engine instance, and passes it audio settings, start/stop, every block's
// MIDI events and output buffers, and the saved state.
//
// Threads: init, start, stop, the state calls and destruction run on the
// main thread; processMIDIStereo on the audio or offline render thread,
// where it copies into the prepared event block and makes one engine call
// (no allocation, no lock, no log).
//
// Finding and loading the engine is the front ends' shared EngineBinding;
// what is the standalone's own is here: which configuration levels it
// reads, the alert and exit on a failed binding, the retry of a refused
// creation with the application's folder.
#include <cstdint>
#include <string>

#include "EngineBinding.h"
#include "EngineProtocol.h"
#include "Module.h"
#include "ProductConf.h"

namespace vantor {

class SMPLModule : public Module {
public:
    // The data folder handed to the engine holds at most this many bytes
    // with its terminating NUL.
    static constexpr size_t kDataFolderSize = 2048;
    // Events one processing call passes at most.
    static constexpr size_t kMaxEvents = QSE_MAX_EVENTS;

    // product: the front end's product block; its vendor and product names
    // build the data domain and the alert titles.
    explicit SMPLModule(const ProductConf& product);
    SMPLModule();
    ~SMPLModule() override;

    // Binds and creates the engine. Answers true on every path that
    // returns: a missing installation logs an "E:" line, shows the stop
    // alert and ends the process with status 0.
    bool init(const Context* context, const DSPInfo* dsp) override;
    void setDSPInfo(const DSPInfo* dsp) override;
    void start() override;
    void stop() override;
    // The window side is the application's (SMPLModuleUI.h); without one
    // installed there is no window.
    long showUI(void* parent) override;
    long closeUI(bool) override { return 0; }
    bool isUIShown() override { return false; }
    bool saveChunk(unsigned char** data, long& size) override;
    long saveChunkEnd() override { return 0; }
    bool loadChunk(unsigned char* data, long size) override;
    void setSyncInfo(QESyncInfo*, double) override {}
    void processStereo(float**, float**, unsigned long, bool) override {}
    void processMIDIStereo(const MIDIEventList& events, float** inputs, float** outputs, unsigned long frames,
                           bool accumulate) override;

    // Stores the graph's offline state and tells the window side.
    void setOffline(bool offline);

    // For the GUI side and for tests.
    KeltOpcodeProc engineEntry() const { return _engineEntry; }
    void* instance() const { return _instance; }
    void* editor() const { return _editor; }
    void setEditor(void* editor) { _editor = editor; }
    const char* dataFolder() const { return _dataFolder; }
    const std::string& baseDir() const { return _baseDir; }
    const std::string& enginePath() const { return _enginePath; }
    const std::string& dataDomain() const { return _engineBinding.dataDomain(); }
    bool compatibilityMode() const { return _compatibilityMode; }
    bool offline() const { return _offline; }
    const EngineCreateRecord& createRecord() const { return _createRecord; }

private:
    // Logs the failure's "E:" line, shows its stop alert and ends the
    // process (status 0).
    [[noreturn]] void installFailure(EngineBindFailure failure);
    int32_t call(void* handle, int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                 int32_t i1 = 0, int32_t i2 = 0) const;
    void sendAudioSettings();

    void* _instance = nullptr;
    void* _editor = nullptr;
    KeltOpcodeProc _engineEntry = nullptr;
    EngineCreateRecord _createRecord{};
    EngineEventBlock* _events;  // one block, reused by every processing call
    std::string _enginePath;
    std::string _baseDir;
    char _dataFolder[kDataFolderSize];
    bool _compatibilityMode = false;
    bool _offline = false;
    // The configuration's names, the loaded engine bundle (never unloaded)
    // and its entry point.
    EngineBinding _engineBinding;
};

}  // namespace vantor
