#include "BlackBoxEngine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "EngineEditor.h"
#include "EngineSession.h"
#include "FrontEndLog.h"
#include "HostProcessLog.h"
#include "ProductBlock.h"
#include "VTC/ConsoleLogger.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "transport/TransportInfo.h"

struct BlackBoxEngineData {
    BlackBoxEngineData() : _session(rtasConf()) {}

    QESyncInfo _sync;
    // The engine library (bound once per object, never unloaded), its entry
    // and the engine instance ("ticket").
    vantor::EngineSession _session;
    // The engine editor the host's view shows: its one holder (handle and
    // whether it is attached), ended before the session.
    vantor::EngineEditor _editor{_session};
    std::string _appName;
    std::string _baseDir;
    std::string _userPath;
    char _dataPath[512] = {};
    char _setupPath[512] = {};
    int _sampleRate = 0;
    int _maxBlockSize = 0;
    int _topOffset = 0;
    std::unique_ptr<uint8_t[]> _chunkCache;
    uint32_t _chunkCacheSize = 0;
};

namespace {

// Process-wide: the live counted engines and the log file they share.
vantor::HostProcessLog g_sharedLog;

// An engine request that failed: logged as an error of its engine.
void logEngineFailure(void* engine, int32_t result, int32_t opcode) {
    KLOG_E_OBJ(engine, " engine error:" << result << " opcode:" << opcode);
}

std::string pointerText(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

}  // namespace

BlackBoxEngine::BlackBoxEngine(int sampleRate, int maxBlockSize) : _data(new BlackBoxEngineData) {
    vantor::resetTransportInfo(&_data->_sync);
    _data->_session.setFailureLog(&logEngineFailure, this);
    // init sends the audio settings and start, close the stop, whatever the
    // creation answered: to a null instance when it failed.
    _data->_session.setSetUpWithoutInstance(true);
    _data->_sampleRate = sampleRate;
    _data->_maxBlockSize = maxBlockSize;
}

BlackBoxEngine::~BlackBoxEngine() {
    info((" engineClose bbe:" + pointerText(this)).c_str());
    close();
    info(" engineClose engine deleted!");
    g_sharedLog.closeIfUnused();
}

int BlackBoxEngine::getNumAudioIns() { return rtasConf().numAudioIns; }
int BlackBoxEngine::getNumAudioOuts() { return rtasConf().numAudioOuts; }
int BlackBoxEngine::getNumMultiAudioIns() { return rtasConf().multiNumAudioIns; }
int BlackBoxEngine::getNumMultiAudioOuts() { return rtasConf().multiNumAudioOuts; }

bool BlackBoxEngine::hasInstance() const { return _data && _data->_session.instance(); }

void* BlackBoxEngine::editor() const { return _data ? _data->_editor.handle() : nullptr; }

void BlackBoxEngine::info(const char* text) { KLOG_I_OBJ(this, text); }

void BlackBoxEngine::log(const char* text) { KLOG_I_OBJ(this, " " << text); }

void BlackBoxEngine::init(int numInputs, int numOutputs) {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    const ProductConf& conf = rtasConf();
    using vantor::EngineBindFailure;
    // Both reads at the application's level; the setup path must fit its buffer.
    const vantor::EngineSession::BindPlan plan{vantor::CONFIG_LEVEL_APP, vantor::CONFIG_LEVEL_APP,
                                               sizeof d._setupPath, 0};
    d._baseDir.clear();
    // Without a data folder the plug-in alerts and goes no further.
    if (d._session.bindDataFolder(plan, [](EngineBindFailure failure, const vantor::EngineBinding& binding) {
            KLOG_E(vantor::engineBindLogText(failure));
            vantor::showStopAlert(binding.alertTitle(), vantor::engineBindAlertText(failure));
        }) != EngineBindFailure::Bound)
        return;
    d._baseDir = d._session.binding().baseDir();
    d._userPath = vantor::setUserPathVendorProduct(vantor::VNGSConv(conf.vendorName), vantor::VNGSConv(conf.productName));
    d._appName = vantor::PGetCurrentApplicationPath();

    // Each engine counts once, however often it runs init.
    if (!_counted) {
        _counted = true;
        g_sharedLog.enter(vantor::hostLogPath(d._userPath, vantor::VNGSConv(conf.productName) + "RTAS", d._appName),
                          vantor::ConsoleLogger::Capturing);
    }
    info(" Vantor Kelt Product in RTAS");

    // The engine is bound once per object and never unloaded. Without a
    // configured or loadable engine nothing is logged and nothing is sent.
    if (!d._session.binding().library())
        d._session.bindEngine(plan, [](EngineBindFailure failure, const vantor::EngineBinding&) {
            if (failure == EngineBindFailure::NoEntryPoint) KLOG_E(vantor::engineBindLogText(failure));
        });

    std::snprintf(d._dataPath, sizeof d._dataPath, "%s", vantor::VNGSConv(d._baseDir).c_str());
    std::snprintf(d._setupPath, sizeof d._setupPath, "%s",
                  vantor::VNGSConv(vantor::EngineSession::setupPath(d._baseDir)).c_str());
    info(" init() in");

    if (!d._session.instance()) {
        const bool given = numInputs != 0 || numOutputs != 0;
        // The audio thread reads the record only once an instance exists, so
        // it is reset only before one is made: the record the engine's first
        // block carries.
        vantor::clearTransportInfo(&d._sync, d._sampleRate);
        d._session.create(given ? numInputs : conf.numAudioIns, given ? numOutputs : conf.numAudioOuts, false,
                          d._dataPath);
        info((" Engine Settings: SR:" + std::to_string(d._sampleRate) + " MAXBS:" + std::to_string(d._maxBlockSize))
                 .c_str());
    }
    d._session.audioSettings(d._sampleRate, d._maxBlockSize);
    d._session.audioStart(false);
    info((" init() out" + pointerText(this)).c_str());
}

void BlackBoxEngine::close() {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    info((" close() 1A _engineTicket:" + pointerText(d._session.instance())).c_str());
    d._session.audioStop();
    info((" close() 1B _engineTicket:" + pointerText(d._session.instance())).c_str());
    // An editor the view left behind ends before its instance.
    d._editor.end();
    const vantor::EngineAnswer destroyed = d._session.destroy();
    if (destroyed.sent()) {
        info(" close() 2");
        d._session.reportFailure(destroyed, QSE_INSTANCE_DESTROY);
    }
    info(" close() 3");
    if (_counted) {
        _counted = false;
        g_sharedLog.leave();
    }
    delete _data;
    _data = nullptr;
}

void BlackBoxEngine::process(float** inputs, float** outputs, int frames, EngineEventBlock* events, float tempo) {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    d._sync.tempo = tempo;
    // An effect (a product with audio inputs) sends the process record.
    d._session.process(events, inputs, outputs, &d._sync, frames, rtasConf().numAudioIns != 0);
}

void BlackBoxEngine::scheduleChange(float value, int blockSize) {
    std::ostringstream s;
    s << " scheduleChange: " << static_cast<double>(value) << " bs:" << blockSize;
    info(s.str().c_str());
}

void BlackBoxEngine::getChunkSize(uint32_t* size) {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    info((" getChunkSize ticket:" + pointerText(d._session.instance())).c_str());
    *size = 0;
    if (!d._session.instance()) return;
    if (d._chunkCache) {
        info(" getChunkSize deleting previous cached chunk!");
        d._chunkCache.reset();
        d._chunkCacheSize = 0;
    }
    void* state = nullptr;
    long count = 0;  // the engine writes a long on this build
    d._session.saveState(&state, &count);
    info(" getChunkSize creating cached chunk!");
    const uint64_t wanted = static_cast<uint64_t>(static_cast<unsigned long>(count));
    // A state whose power-of-two capacity does not fit 32 bits is refused.
    if (wanted > 0x80000000ull) {
        KLOG_E_OBJ(this, " getChunkSize state too large:" << wanted);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(wanted);
    uint32_t v = n - 1;
    v |= v >> 16;
    v |= v >> 8;
    v |= v >> 4;
    v |= v >> 2;
    v |= v >> 1;
    const uint32_t capacity = v + 1;
    info((" getChunkSize creating cached chunk " + std::to_string(n) + " " + std::to_string(capacity)).c_str());
    d._chunkCache.reset(new uint8_t[capacity ? capacity : 1]());
    if (state && n) std::memcpy(d._chunkCache.get(), state, n);
    d._chunkCacheSize = n;
    *size = n;
}

void* BlackBoxEngine::getChunk(uint32_t* size) {
    if (!_data) return nullptr;
    BlackBoxEngineData& d = *_data;
    info((" getChunk ticket:" + pointerText(d._session.instance())).c_str());
    *size = 0;
    if (!d._session.instance()) return nullptr;
    if (!d._chunkCache) {
        KLOG_E_OBJ(this, " getChunk NOT CACHED ARGH!:" << d._session.instance());
        return nullptr;
    }
    *size = d._chunkCacheSize;
    return d._chunkCache.get();
}

int BlackBoxEngine::setChunk(const void* data, int bytes) {
    if (!_data) return 0;
    info((" setChunk ticket:" + pointerText(_data->_session.instance())).c_str());
    // Nothing sent (no instance or no entry) answers 0, as the host expects.
    return _data->_session.loadState(data, bytes).resultOr(0);
}

void BlackBoxEngine::guiCreate(void** editorOut) {
    if (!_data) return;
    info((" guiCreate" + pointerText(this)).c_str());
    void* editor = _data->_editor.create(_data->_setupPath);
    if (editor) *editorOut = editor;
}

void BlackBoxEngine::guiOpen(void* editor, void* parentView) {
    if (!_data) return;
    info((" guiOpen top_offset:" + std::to_string(_data->_topOffset)).c_str());
    if (!editor) init(0, 0);
    if (!_data) return;
    std::ostringstream s;
    s << " platformSpecific:" << parentView;
    info(s.str().c_str());
    _data->_session.editorOpen(editor, parentView, _data->_topOffset);
    // The attach goes out whatever the open answered; only this engine's
    // editor is then marked attached.
    if (editor != nullptr && editor == _data->_editor.handle())
        _data->_editor.attach();
    else
        _data->_session.editorAttach(editor);
}

void BlackBoxEngine::fixTopOffset_OSX(int topOffset) {
    if (!_data) return;
    info((" fixTopOffset_OSX(" + std::to_string(topOffset) + ")").c_str());
    _data->_topOffset = topOffset;
}

void BlackBoxEngine::guiIdle(void* editor) {
    if (!_data) return;
    if (!editor) init(0, 0);
    if (_data) _data->_session.editorIdle(editor);
}

void BlackBoxEngine::guiDraw(void* editor, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (_data) _data->_session.editorDraw(editor, top, left, bottom, right);
}

void BlackBoxEngine::guiGetRect(void* editor, int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) {
    if (!_data) return;
    info(" guiGetRect");
    if (!editor) init(0, 0);
    long height = 0, width = 0;  // the engine writes longs on this build
    if (_data) _data->_session.editorSize(editor, &height, &width);
    info((" guiGetRect H:" + std::to_string(height) + " w:" + std::to_string(width)).c_str());
    *left = 0;
    *top = 0;
    *right = static_cast<int16_t>(width);
    *bottom = static_cast<int16_t>(height);
}

void BlackBoxEngine::guiSetRect(void* editor, int16_t, int16_t, int16_t, int16_t) {
    (void)editor;
    info(" guiSetRect");
}

void BlackBoxEngine::guiClose(void* editor) {
    if (!_data) return;
    info(" guiClose1");
    if (editor && _data->_session.instance()) {
        if (editor == _data->_editor.handle())
            _data->_editor.detach();
        else
            _data->_session.editorDetach(editor);
        info(" guiClose2");
    }
}

void BlackBoxEngine::guiDestroy(void* editor) {
    if (editor) {
        info(" guiDestroy: destroying");
        // This engine's editor ends detached (when still attached), then
        // destroyed; any other handle is only destroyed.
        if (_data) {
            if (editor == _data->_editor.handle())
                _data->_editor.end();
            else
                _data->_session.editorDestroy(editor);
        }
    } else {
        info(" guiDestroy: already destroyed");
    }
}
