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
// Finding and loading the engine and the requests it shares with the other
// front ends are the front ends' shared EngineSession; what is the
// standalone's own is here: which configuration levels it reads, the alert
// and exit on a failed binding, the retry of a refused creation with the
// application's folder.
#include <cstdint>
#include <string>

#include "EngineEditor.h"
#include "EngineProtocol.h"
#include "EngineSession.h"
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

    // The engine's editor, for the window side: created for the instance
    // from the data folder's setup file, opened in the native parent window
    // and attached (answering its size), idled. The module owns it: the
    // editor is detached and destroyed with the module.
    void* createEditor();
    void openEditor(void* parentWindow, long* height, long* width);
    void idleEditor();

    // For the GUI side and for tests.
    KeltOpcodeProc engineEntry() const { return _session.entry(); }
    void* instance() const { return _session.instance(); }
    void* editor() const { return _editor.handle(); }
    // An editor made elsewhere for the instance, taken as attached: the
    // module ends it.
    void setEditor(void* editor) { _editor.adopt(editor, true); }
    const char* dataFolder() const { return _dataFolder; }
    const std::string& baseDir() const { return _baseDir; }
    const std::string& enginePath() const { return _enginePath; }
    const std::string& dataDomain() const { return _session.binding().dataDomain(); }
    bool compatibilityMode() const { return _compatibilityMode; }
    bool offline() const { return _offline; }
    const EngineCreateRecord& createRecord() const { return _session.createRecord(); }

private:
    // Logs the failure's "E:" line (with the preference file and key it
    // read), shows its stop alert and ends the process with a failure status.
    [[noreturn]] void installFailure(EngineBindFailure failure);
    void sendAudioSettings();

    EngineEventBlock* _events;  // one block, reused by every processing call
    std::string _enginePath;
    std::string _baseDir;
    char _dataFolder[kDataFolderSize];
    bool _compatibilityMode = false;
    bool _offline = false;
    // The configuration's names, the loaded engine bundle (never unloaded),
    // its entry point and the instance.
    EngineSession _session;
    // The engine's editor, ended (detached, destroyed) before the session
    // destroys the instance.
    EngineEditor _editor{_session};
};

}  // namespace vantor
