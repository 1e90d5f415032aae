#include "SMPLModule.h"
#include "SMPLModuleUI.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "CoreLog.h"
#include "VTC/PlatformMessages.h"
#include "platform/Folders.h"
#include "platform/Preferences.h"

namespace vantor {

namespace {

constexpr ProductConf kDefaultProduct = makeProductConf(false);

// Where the binding looks: "base_dir" at the application's level (the
// user's file, then the all-users file), "path" at the user's; a data folder
// that does not fit the engine's buffer cannot be handed over whole.
const EngineSession::BindPlan kBindPlan{CONFIG_LEVEL_APP, CONFIG_LEVEL_USER, 0, SMPLModule::kDataFolderSize};

// The preference files a key was read from, for the log: whoever fixes the
// installation needs the file and the key, not only the alert's words.
std::string keySource(const std::string& domain, const char* key, CONFIG_LEVEL level) {
    std::string text = std::string("key \"") + key + "\" in \"" + platform::prefs::userFile(domain) + "\"";
    if (level == CONFIG_LEVEL_APP) text += " or \"" + platform::prefs::systemFile(domain) + "\"";
    return text;
}

}  // namespace

SMPLModule::SMPLModule() : SMPLModule(kDefaultProduct) {}

SMPLModule::SMPLModule(const ProductConf& product) : _events(new EngineEventBlock()), _session(product) {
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
    _editor.end();
    _session.destroy();
    // The engine's shared object stays loaded: code of it may still be
    // referenced (the engine's own threads, atexit handlers).
    delete _events;
}

void* SMPLModule::createEditor() {
    const std::string setupFile = EngineSession::setupPath(_dataFolder);
    return _editor.create(setupFile.c_str());
}

void SMPLModule::openEditor(void* parentWindow, long* height, long* width) {
    _session.editorOpen(_editor.handle(), parentWindow);
    _editor.attach();
    _session.editorSize(_editor.handle(), height, width);
}

void SMPLModule::idleEditor() { _session.editorIdle(_editor.handle()); }

void SMPLModule::installFailure(EngineBindFailure failure) {
    std::string line = engineBindLogText(failure);
    if (failure == EngineBindFailure::EngineNotLoaded) line += _enginePath;
    if (failure == EngineBindFailure::NoBaseDir)
        line += " (" + keySource(_session.binding().dataDomain(), kBaseDirKey, kBindPlan.baseDirLevel) + ")";
    else
        line += " (" + keySource(kEngineDomain, kEnginePathKey, kBindPlan.pathLevel) + ")";
    corelog::error(line);
    showStopAlert(_session.binding().alertTitle(), engineBindAlertText(failure));
    // The instrument cannot run: a failed start, whatever the alert's button.
    std::exit(EXIT_FAILURE);
}

bool SMPLModule::init(const Context* context, const DSPInfo* dsp) {
    setContext(context);
    _dsp = dsp;
    _baseDir.clear();
    corelog::info("SMPLModule::initialize()");

    // Every failed step ends the process.
    const EngineSession::BindPlan& plan = kBindPlan;
    const auto failed = [this](EngineBindFailure failure, const EngineBinding& binding) {
        _enginePath = binding.enginePath();
        // Why, for whoever reads the log: the alert says only that the
        // engine cannot be used.
        if (failure == EngineBindFailure::EngineNotLoaded)
            corelog::info("engine not loaded: " + binding.loadError());
        installFailure(failure);
    };
    _session.bindDataFolder(plan, failed);
    _baseDir = _session.binding().baseDir();
    _enginePath.clear();
    _session.bindEngine(plan, failed);
    _enginePath = _session.binding().enginePath();

    _compatibilityMode = false;
    const std::string version = _session.version();
    corelog::info("fetched KeltVersion:" + version);
    if (EngineSession::isCompatibilityVersionText(version)) {
        corelog::info("Turned on Kelt 1.025 compatibility slots");
        _compatibilityMode = true;
    }

    std::memset(_dataFolder, 0, sizeof _dataFolder);
    std::memcpy(_dataFolder, _baseDir.data(), _baseDir.size());

    if (_session.instance() != nullptr) {
        sendAudioSettings();
        return true;
    }

    if (_session.create(0, 2, _compatibilityMode, _dataFolder) == nullptr) {
        corelog::error("Engine creation failed!");
        // The data may sit beside the application: try its folder.
        std::string appFolder = platform::executablePath();
        if (appFolder.size() > 1024) appFolder.resize(1024);
        auto slash = appFolder.rfind('/');
        appFolder = (slash == std::string::npos) ? std::string() : appFolder.substr(0, slash);
        std::memset(_dataFolder, 0, sizeof _dataFolder);
        std::memcpy(_dataFolder, appFolder.data(), appFolder.size());
        if (_session.create(0, 2, _compatibilityMode, _dataFolder) == nullptr) std::exit(EXIT_FAILURE);
        corelog::info(std::string("found the file in the current directory : ") + _dataFolder);
    }

    sendAudioSettings();
    return true;
}

void SMPLModule::sendAudioSettings() {
    if (_dsp == nullptr) return;
    _session.audioSettings(static_cast<int32_t>(_dsp->sampleRate), static_cast<int32_t>(_dsp->blockSize));
}

void SMPLModule::setDSPInfo(const DSPInfo* dsp) {
    Module::setDSPInfo(dsp);
    sendAudioSettings();
    if (dsp != nullptr) setOffline(dsp->offline != 0);
}

void SMPLModule::start() {
    _session.audioStart(_dsp != nullptr && _dsp->offline);
}

void SMPLModule::stop() {
    _session.audioStop();
}

bool SMPLModule::saveChunk(unsigned char** data, long& size) {
    if (data == nullptr) return false;
    long count = 0;
    if (!_session.saveState(reinterpret_cast<void**>(data), &count).ok()) return false;
    size = count;
    return true;
}

bool SMPLModule::loadChunk(unsigned char* data, long size) {
    // The engine takes the count as a 32-bit integer: a larger state cannot
    // be passed whole and is refused rather than cut.
    if (size < 0 || size > INT32_MAX) return false;
    return _session.loadState(data, static_cast<int32_t>(size)).ok();
}

void SMPLModule::processMIDIStereo(const MIDIEventList& events, float** /*inputs*/, float** outputs,
                                   unsigned long frames, bool /*accumulate*/) {
    EngineSession::fillEventBlock(*_events, events.data(), events.size(), _compatibilityMode);
    _session.process(_events, nullptr, outputs, nullptr, static_cast<int32_t>(frames), false);
}

}  // namespace vantor
