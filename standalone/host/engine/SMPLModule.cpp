#include "SMPLModule.h"
#include "SMPLModuleUI.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "CoreLog.h"
#include "VTC/PlatformMessages.h"
#include "platform/Folders.h"

namespace vantor {

namespace {

constexpr ProductConf kDefaultProduct = makeProductConf(false);

}  // namespace

SMPLModule::SMPLModule() : SMPLModule(kDefaultProduct) {}

SMPLModule::SMPLModule(const ProductConf& product) : _events(new EngineEventBlock()), _engineBinding(product) {
    std::memset(_events, 0, sizeof(EngineEventBlock));
    std::memset(_dataFolder, 0, sizeof _dataFolder);
}

namespace {
SMPLModuleUI* g_moduleUI = nullptr;
}  // namespace

void setSMPLModuleUI(SMPLModuleUI* ui) { g_moduleUI = ui; }

SMPLModuleUI* smplModuleUI() { return g_moduleUI; }

long SMPLModule::showUI(void* parent) { return g_moduleUI ? g_moduleUI->showUI(*this, parent) : 0; }

void SMPLModule::setOffline(bool offline) {
    _offline = offline;
    if (g_moduleUI) g_moduleUI->offlineChanged(*this, offline);
}

SMPLModule::~SMPLModule() {
    if (g_moduleUI) g_moduleUI->moduleDeleted(*this);
    if (_engineEntry != nullptr) {
        if (_editor != nullptr) {
            if (_instance != nullptr) call(_instance, QSE_GUI_DETACH, _editor);
            call(_editor, QSE_GUI_DESTROY);
            _editor = nullptr;
        }
        if (_instance != nullptr) {
            call(_instance, QSE_INSTANCE_DESTROY);
            _instance = nullptr;
        }
        _engineEntry = nullptr;
    }
    // The engine's shared object stays loaded: code of it may still be
    // referenced (the engine's own threads, atexit handlers).
    delete _events;
}

int32_t SMPLModule::call(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1, int32_t i2) const {
    if (_engineEntry == nullptr || handle == nullptr) return -1;
    return _engineEntry(handle, opcode, p1, p2, p3, i1, i2, 0, 0.0f);
}

void SMPLModule::installFailure(EngineBindFailure failure) {
    std::string line = engineBindLogText(failure);
    if (failure == EngineBindFailure::EngineNotLoaded) line += _enginePath;
    corelog::error(line);
    showStopAlert(_engineBinding.alertTitle(), engineBindAlertText(failure));
    std::exit(0);
}

bool SMPLModule::init(const Context* context, const DSPInfo* dsp) {
    setContext(context);
    _dsp = dsp;
    _baseDir.clear();
    corelog::info("SMPLModule::initialize()");

    if (_engineBinding.readBaseDir(CONFIG_LEVEL_APP) != EngineBindFailure::Bound)
        installFailure(EngineBindFailure::NoBaseDir);
    // A folder that does not fit the engine's data-folder buffer cannot be
    // handed over whole: treated as a missing installation, never cut.
    if (_engineBinding.baseDir().size() >= kDataFolderSize) installFailure(EngineBindFailure::NoBaseDir);
    _baseDir = _engineBinding.baseDir();

    _enginePath.clear();
    EngineBindFailure failure = _engineBinding.readEnginePath(CONFIG_LEVEL_USER);
    _enginePath = _engineBinding.enginePath();
    if (failure != EngineBindFailure::Bound) installFailure(failure);

    if (_engineBinding.load() != EngineBindFailure::Bound) {
        // Why, for whoever reads the log: the alert says only that the
        // engine cannot be used.
        corelog::info("engine not loaded: " + _engineBinding.loadError());
        installFailure(EngineBindFailure::EngineNotLoaded);
    }
    if (_engineBinding.bindEntry() != EngineBindFailure::Bound) installFailure(EngineBindFailure::NoEntryPoint);
    _engineEntry = _engineBinding.entry();

    _compatibilityMode = false;
    const std::string version = queryEngineVersion(_engineEntry);
    corelog::info("fetched KeltVersion:" + version);
    if (version == kCompatibilityVersion) {
        corelog::info("Turned on Kelt 1.025 compatibility slots");
        _compatibilityMode = true;
    }

    std::memset(_dataFolder, 0, sizeof _dataFolder);
    std::memcpy(_dataFolder, _baseDir.data(), _baseDir.size());

    if (_instance != nullptr) {
        sendAudioSettings();
        return true;
    }

    _createRecord.numInputs = 0;
    _createRecord.numOutputs = 2;
    _createRecord.compatibilityMode = _compatibilityMode ? 1 : 0;
    _createRecord.dataPath = _dataFolder;
    _engineEntry(nullptr, QSE_INSTANCE_CREATE, &_createRecord, &_instance, nullptr, 0, 0, 0, 0.0f);

    if (_instance == nullptr) {
        corelog::error("Engine creation failed!");
        // The data may sit beside the application: try its folder.
        std::string appFolder = platform::executablePath();
        if (appFolder.size() > 1024) appFolder.resize(1024);
        auto slash = appFolder.rfind('/');
        appFolder = (slash == std::string::npos) ? std::string() : appFolder.substr(0, slash);
        std::memset(_dataFolder, 0, sizeof _dataFolder);
        std::memcpy(_dataFolder, appFolder.data(), appFolder.size());
        _engineEntry(nullptr, QSE_INSTANCE_CREATE, &_createRecord, &_instance, nullptr, 0, 0, 0, 0.0f);
        if (_instance == nullptr) std::exit(0);
        corelog::info(std::string("found the file in the current directory : ") + _dataFolder);
    }

    sendAudioSettings();
    return true;
}

void SMPLModule::sendAudioSettings() {
    if (_dsp == nullptr) return;
    call(_instance, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, static_cast<int32_t>(_dsp->sampleRate),
         static_cast<int32_t>(_dsp->blockSize));
}

void SMPLModule::setDSPInfo(const DSPInfo* dsp) {
    Module::setDSPInfo(dsp);
    if (_engineEntry != nullptr && _instance != nullptr) sendAudioSettings();
    if (dsp != nullptr) setOffline(dsp->offline != 0);
}

void SMPLModule::start() {
    if (_engineEntry == nullptr) return;
    int32_t offline = (_dsp != nullptr && _dsp->offline) ? 1 : 0;
    call(_instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, offline);
}

void SMPLModule::stop() {
    if (_engineEntry == nullptr) return;
    call(_instance, QSE_AUDIO_STOP);
}

bool SMPLModule::saveChunk(unsigned char** data, long& size) {
    if (_engineEntry == nullptr || _instance == nullptr || data == nullptr) return false;
    size = 0;
    return call(_instance, QSE_CHUNK_SAVE, data, &size) == 0;
}

bool SMPLModule::loadChunk(unsigned char* data, long size) {
    if (_engineEntry == nullptr || _instance == nullptr) return false;
    // The engine takes the count as a 32-bit integer: a larger state cannot
    // be passed whole and is refused rather than cut.
    if (size < 0 || size > INT32_MAX) return false;
    return call(_instance, QSE_CHUNK_LOAD, data, nullptr, nullptr, static_cast<int32_t>(size)) == 0;
}

void SMPLModule::processMIDIStereo(const MIDIEventList& events, float** /*inputs*/, float** outputs,
                                   unsigned long frames, bool /*accumulate*/) {
    size_t n = events.size();
    if (n > kMaxEvents) n = kMaxEvents;
    _events->numEvents = static_cast<long>(n);
    if (n > 0) std::memcpy(_events->events, events.data(), n * sizeof(MIDIEvent));
    if (_compatibilityMode)
        for (size_t i = 0; i < n; ++i) _events->events[i].status &= 0xF0;
    if (_engineEntry != nullptr && _instance != nullptr)
        _engineEntry(_instance, QSE_PROCESS, _events, outputs, nullptr, static_cast<int32_t>(frames), 0, 0, 0.0f);
}

}  // namespace vantor
