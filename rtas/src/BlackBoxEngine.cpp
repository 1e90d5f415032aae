#include "BlackBoxEngine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "RTASEngineBinding.h"
#include "ProductBlock.h"
#include "RTASLog.h"
#include "VTC/Config.h"
#include "VTC/ConsoleLogger.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"

using rtasplug::logError;
using rtasplug::logInfo;

struct BlackBoxEngineData {
    QESyncInfo _sync;
    void* _engineTicket = nullptr;
    KeltOpcodeProc _entry = nullptr;
    EngineCreateRecord _createRecord{};
    std::string _enginePath;
    std::string _appName;
    std::string _baseDir;
    std::string _userPath;
    char _dataPath[512] = {};
    char _setupPath[512] = {};
    int _sampleRate = 0;
    int _maxBlockSize = 0;
    void* _bundle = nullptr;
    int _topOffset = 0;
    std::unique_ptr<uint8_t[]> _chunkCache;
    uint32_t _chunkCacheSize = 0;
};

namespace {

// Process-wide: the live counted engines and the log file they share.
int g_engineCount = 0;
vantor::ConsoleLogger* g_logger = nullptr;

std::string pointerText(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

// The host part of the log file's name: after the last '/', before the last '.'.
std::string hostPart(const std::string& appName) {
    std::string h = appName.substr(appName.rfind('/') == std::string::npos ? 0 : appName.rfind('/') + 1);
    const size_t dot = h.rfind('.');
    return dot == std::string::npos ? h : h.substr(0, dot);
}

}  // namespace

BlackBoxEngine::BlackBoxEngine(int sampleRate, int maxBlockSize) : _data(new BlackBoxEngineData) {
    rtasplug::resetTransport(&_data->_sync);
    _data->_sampleRate = sampleRate;
    _data->_maxBlockSize = maxBlockSize;
}

BlackBoxEngine::~BlackBoxEngine() {
    info((" engineClose bbe:" + pointerText(this)).c_str());
    close();
    info(" engineClose engine deleted!");
    if (g_engineCount == 0 && g_logger) {
        delete g_logger;
        g_logger = nullptr;
    }
}

int BlackBoxEngine::getNumAudioIns() { return rtasConf().numAudioIns; }
int BlackBoxEngine::getNumAudioOuts() { return rtasConf().numAudioOuts; }
int BlackBoxEngine::getNumMultiAudioIns() { return rtasConf().multiNumAudioIns; }
int BlackBoxEngine::getNumMultiAudioOuts() { return rtasConf().multiNumAudioOuts; }

bool BlackBoxEngine::hasInstance() const { return _data && _data->_engineTicket; }

void BlackBoxEngine::info(const char* text) { logInfo(this, text); }

void BlackBoxEngine::log(const char* text) { logInfo(this, std::string(" ") + text); }

int32_t BlackBoxEngine::call(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                             int32_t i3, float f) {
    if (!_data || !_data->_entry) return 0;
    const int32_t r = _data->_entry(handle, opcode, p1, p2, p3, i1, i2, i3, f);
    if (r != 0) logError(this, " engine error:" + std::to_string(r) + " opcode:" + std::to_string(opcode));
    return r;
}

void BlackBoxEngine::init(int numInputs, int numOutputs) {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    const ProductConf& conf = rtasConf();
    d._baseDir.clear();
    const std::string domain = std::string("com.") + conf.vendorName + "." + conf.productName;
    std::string baseDir;
    const bool haveBase = vantor::readConfigStringValue(domain, "base_dir", baseDir, vantor::CONFIG_LEVEL_APP);
    // A data folder whose setup path does not fit the engine's buffers counts
    // as missing: it is never cut.
    const std::string setup = baseDir + "/" + "KeltSetup.xml";
    if (!haveBase || setup.size() >= sizeof d._setupPath) {
        logError(nullptr, "Can't get base_dir from configuration");
        vantor::showStopAlert(std::string(conf.vendorName) + " " + conf.productName,
                              "Cannot find data installation, please re-install");
        return;
    }
    d._baseDir = baseDir;
    d._userPath = vantor::setUserPathVendorProduct(vantor::VNGSConv(conf.vendorName), vantor::VNGSConv(conf.productName));
    d._appName = vantor::PGetCurrentApplicationPath();

    // Each engine counts once, however often it runs init.
    if (!_counted) {
        _counted = true;
        if (++g_engineCount == 1 && !d._appName.empty() && !g_logger) {
            const std::string file = d._userPath + "/" + vantor::VNGSConv(conf.productName) + "RTAS" + "_" +
                                     hostPart(d._appName) + ".log";
            g_logger = new vantor::ConsoleLogger;
            g_logger->init(file);
        }
    }
    info(" Vantor Kelt Product in RTAS");

    // The engine is bound once per object and never unloaded.
    if (!d._bundle) {
        d._enginePath.clear();
        if (vantor::readConfigStringValue("com.vantor.kelt", "path", d._enginePath, vantor::CONFIG_LEVEL_APP)) {
            d._entry = rtasplug::bindEngine(d._enginePath, &d._bundle);
            if (d._bundle && !d._entry) logError(nullptr, "CFBundleGetFunctionPointerForName failed for keltOpcode");
        }
    }

    std::snprintf(d._dataPath, sizeof d._dataPath, "%s", vantor::VNGSConv(d._baseDir).c_str());
    std::snprintf(d._setupPath, sizeof d._setupPath, "%s", vantor::VNGSConv(setup).c_str());
    info(" init() in");

    if (!d._engineTicket) {
        if (numInputs != 0 || numOutputs != 0) {
            d._createRecord.numInputs = numInputs;
            d._createRecord.numOutputs = numOutputs;
        } else {
            d._createRecord.numInputs = conf.numAudioIns;
            d._createRecord.numOutputs = conf.numAudioOuts;
        }
        d._createRecord.compatibilityMode = 0;
        d._createRecord.dataPath = d._dataPath;
        // The audio thread reads the record only once an instance exists, so
        // it is reset only before one is made: the record the engine's first
        // block carries.
        rtasplug::clearTransport(&d._sync, d._sampleRate);
        call(nullptr, QSE_INSTANCE_CREATE, &d._createRecord, &d._engineTicket, nullptr, 0, 0, 0, 0.0f);
        info((" Engine Settings: SR:" + std::to_string(d._sampleRate) + " MAXBS:" + std::to_string(d._maxBlockSize))
                 .c_str());
    }
    call(d._engineTicket, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, d._sampleRate, d._maxBlockSize, 0, 0.0f);
    call(d._engineTicket, QSE_AUDIO_START, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    info((" init() out" + pointerText(this)).c_str());
}

void BlackBoxEngine::close() {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    info((" close() 1A _engineTicket:" + pointerText(d._engineTicket)).c_str());
    call(d._engineTicket, QSE_AUDIO_STOP, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    info((" close() 1B _engineTicket:" + pointerText(d._engineTicket)).c_str());
    if (d._engineTicket && d._entry) {
        const int32_t r = d._entry(d._engineTicket, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
        info(" close() 2");
        if (r != 0) logError(this, " engine error:" + std::to_string(r) + " opcode:" + std::to_string(QSE_INSTANCE_DESTROY));
    }
    d._engineTicket = nullptr;
    info(" close() 3");
    if (_counted) {
        _counted = false;
        --g_engineCount;
    }
    delete _data;
    _data = nullptr;
}

void BlackBoxEngine::process(float** inputs, float** outputs, int frames, EngineEventBlock* events, float tempo) {
    if (!_data || !_data->_engineTicket) return;
    BlackBoxEngineData& d = *_data;
    d._sync.tempo = tempo;
    if (rtasConf().numAudioIns != 0) {
        EngineProcessRecord rec{};
        rec.version = 1;
        rec.midiIn = events;
        rec.midiOut = nullptr;
        rec.inputs = inputs;
        rec.outputs = outputs;
        rec.sync = &d._sync;
        rec.numFrames = frames;
        call(d._engineTicket, QSE_PROCESS_RECORD, &rec, nullptr, nullptr, 0, 0, 0, 0.0f);
    } else {
        call(d._engineTicket, QSE_PROCESS, events, outputs, &d._sync, frames, 0, 0, 0.0f);
    }
}

void BlackBoxEngine::scheduleChange(float value, int blockSize) {
    std::ostringstream s;
    s << " scheduleChange: " << static_cast<double>(value) << " bs:" << blockSize;
    info(s.str().c_str());
}

void BlackBoxEngine::getChunkSize(uint32_t* size) {
    if (!_data) return;
    BlackBoxEngineData& d = *_data;
    info((" getChunkSize ticket:" + pointerText(d._engineTicket)).c_str());
    *size = 0;
    if (!d._engineTicket) return;
    if (d._chunkCache) {
        info(" getChunkSize deleting previous cached chunk!");
        d._chunkCache.reset();
        d._chunkCacheSize = 0;
    }
    void* state = nullptr;
    long count = 0;  // the engine writes a long on this build
    call(d._engineTicket, QSE_CHUNK_SAVE, &state, &count, nullptr, 0, 0, 0, 0.0f);
    info(" getChunkSize creating cached chunk!");
    const uint64_t wanted = static_cast<uint64_t>(static_cast<unsigned long>(count));
    // A state whose power-of-two capacity does not fit 32 bits is refused.
    if (wanted > 0x80000000ull) {
        logError(this, " getChunkSize state too large:" + std::to_string(wanted));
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
    info((" getChunk ticket:" + pointerText(d._engineTicket)).c_str());
    *size = 0;
    if (!d._engineTicket) return nullptr;
    if (!d._chunkCache) {
        logError(this, " getChunk NOT CACHED ARGH!:" + pointerText(d._engineTicket));
        return nullptr;
    }
    *size = d._chunkCacheSize;
    return d._chunkCache.get();
}

int BlackBoxEngine::setChunk(const void* data, int bytes) {
    if (!_data) return 0;
    info((" setChunk ticket:" + pointerText(_data->_engineTicket)).c_str());
    if (!_data->_engineTicket) return 0;
    return call(_data->_engineTicket, QSE_CHUNK_LOAD, const_cast<void*>(data), nullptr, nullptr, bytes, 0, 0, 0.0f);
}

void BlackBoxEngine::guiCreate(void** editorOut) {
    if (!_data) return;
    info((" guiCreate" + pointerText(this)).c_str());
    call(nullptr, QSE_GUI_CREATE, _data->_setupPath, editorOut, _data->_engineTicket, 0, 0, 0, 0.0f);
}

void BlackBoxEngine::guiOpen(void* editor, void* parentView) {
    if (!_data) return;
    info((" guiOpen top_offset:" + std::to_string(_data->_topOffset)).c_str());
    if (!editor) init(0, 0);
    if (!_data) return;
    std::ostringstream s;
    s << " platformSpecific:" << parentView;
    info(s.str().c_str());
    call(editor, QSE_GUI_OPEN, parentView, nullptr, nullptr, 0, _data->_topOffset, 0, 0.0f);
    call(_data->_engineTicket, QSE_GUI_ATTACH, editor, nullptr, nullptr, 0, 0, 0, 0.0f);
}

void BlackBoxEngine::fixTopOffset_OSX(int topOffset) {
    if (!_data) return;
    info((" fixTopOffset_OSX(" + std::to_string(topOffset) + ")").c_str());
    _data->_topOffset = topOffset;
}

void BlackBoxEngine::guiIdle(void* editor) {
    if (!_data) return;
    if (!editor) init(0, 0);
    call(editor, QSE_GUI_IDLE, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
}

void BlackBoxEngine::guiDraw(void* editor, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    call(editor, QSE_GUI_DRAW, nullptr, nullptr, nullptr, top, left, bottom, static_cast<float>(right));
}

void BlackBoxEngine::guiGetRect(void* editor, int16_t* left, int16_t* top, int16_t* right, int16_t* bottom) {
    if (!_data) return;
    info(" guiGetRect");
    if (!editor) init(0, 0);
    long height = 0, width = 0;  // the engine writes longs on this build
    call(editor, QSE_GUI_SIZE_GET, &height, &width, nullptr, 0, 0, 0, 0.0f);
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
    if (editor && _data->_engineTicket) {
        call(_data->_engineTicket, QSE_GUI_DETACH, editor, nullptr, nullptr, 0, 0, 0, 0.0f);
        info(" guiClose2");
    }
}

void BlackBoxEngine::guiDestroy(void* editor) {
    if (editor) {
        info(" guiDestroy: destroying");
        call(editor, QSE_GUI_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    } else {
        info(" guiDestroy: already destroyed");
    }
}
