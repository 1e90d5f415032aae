// Construction, lazy start-up and destruction of the VST front end.
#include "SamplerVST.h"

#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "FakeEditor.h"
#include "FrontEndLog.h"
#include "HostProcessLog.h"
#include "VTC/ConsoleLogger.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "VTC/System.h"
#include "transport/TransportInfo.h"

bool g_engineLoadFailed = false;

namespace {

// The log file every instance in this host process writes to.
vantor::HostProcessLog g_sharedLog;

// The same size as _dataPath here and _setupPath in FakeEditor. Raising it alone would let through
// paths that the copies into those buffers then cut.
constexpr size_t kPathBufferSize = 512;
// Both reads at the application's level; the setup path must fit the
// engine's path buffers.
const vantor::EngineSession::BindPlan kBindPlan{vantor::CONFIG_LEVEL_APP, vantor::CONFIG_LEVEL_APP, kPathBufferSize,
                                                0};

void clearBlock(EngineEventBlock& block) {
    std::memset(&block, 0, sizeof block);
}

// A non-zero engine result, logged and otherwise ignored.
void logEngineFailure(void*, int32_t result, int32_t) { KLOG_E("engine error:" << result); }

}  // namespace

bool pluginPathVersionHook(const std::string&, const std::string&, const std::string&) {
    return true;
}

// Binds the engine library but creates no engine instance; that waits for init(). A failed check
// shows an alert and construction carries on, so later code must expect a missing entry, an empty
// _dataDir or a null _editor.
SamplerVST::SamplerVST(audioMasterCallback audioMaster, const ProductConf& conf)
    : AudioEffectX(audioMaster, conf.numPrograms, conf.numParameters),
      _conf(conf),
      _session(conf),
      _multi(conf.isMulti()) {
    // Installed before the first binding step, so engine failures reported through the session
    // have somewhere to go from the start.
    _session.setFailureLog(&logEngineFailure, nullptr);
    // 1. Record, event storage, strings.
    vantor::resetTransportInfo(&_sync);
    _midiIn.reserve(kMaxEngineEvents);
    _midiOut.reserve(kMaxEngineEvents);
    clearBlock(_eventBlock);
    clearBlock(_outEventBlock);
    std::memset(_dataPath, 0, sizeof _dataPath);

    // 2. Identity.
    setUniqueID(static_cast<VstInt32>(_multi ? conf.multiProductCode : conf.productCode));
    _currentInputs = _multi ? conf.multiNumAudioIns : conf.numAudioIns;
    _currentOutputs = _multi ? conf.multiNumAudioOuts : conf.numAudioOuts;
    setNumInputs(_currentInputs);
    setNumOutputs(_currentOutputs);
    canProcessReplacing(true);
    programsAreChunks(true);
    if (!conf.isEffect) isSynth(true);

    const std::string vendor = conf.vendorName, product = conf.productName;

    // 4. The data folder. One whose setup path would not fit the engine's
    // buffers counts as missing: it is never cut.
    if (_session.bindDataFolder(kBindPlan, nullptr) == vantor::EngineBindFailure::Bound)
        _dataDir = _session.binding().baseDir();
    // The log line is left empty because this instance joins the shared log only further down;
    // installFailure skips an empty line.
    if (_dataDir.empty()) installFailure("", vantor::engineBindAlertText(vantor::EngineBindFailure::NoBaseDir));

    // 5.-7. Open files, folders, the shared log.
    vantor::System::setMaxFileHandles();
    // The log's path is built from _userPath and _hostName, so both must be set before
    // openSharedLog().
    _userPath = setUserPathVendorProduct(VNGSConv(vendor), VNGSConv(product));
    _hostName = PGetCurrentApplicationPath();
    openSharedLog();

    // 8.-9.
    KLOG_I_OBJ(this, " instance:" << g_sharedLog.count());
    pluginPathVersionHook(VNGSConv(vendor), VNGSConv(product), VNGSConv("VST"));

    // 10.-11. The engine and its version.
    bindEngine();
    _initDone = false;
    // This value stands when no entry was bound; otherwise the engine's own version replaces it.
    // init() later uses it to choose the compatibility flag for create().
    _engineVersion = QSE_COMPATIBILITY_VERSION;
    if (_session.entry()) {
        _engineVersion = vantor::EngineSession::versionNumber(_session.version());
        KLOG_I("Local KeltVersion:" << _engineVersion);
    }

    // 12. Host event storage and the multi-output arrangements.
    _vstEvents = static_cast<VstEvents*>(
        std::calloc(1, offsetof(VstEvents, events) + kMaxEngineEvents * sizeof(VstEvent*)));
    // One record more than kMaxHostEvents, which is 255.
    _vstMidiEvents = static_cast<VstMidiEvent*>(std::calloc(256, sizeof(VstMidiEvent)));
    if (_multi) {
        // A side with one or two channels keeps a null arrangement pointer. The type is set only
        // after the allocation succeeded.
        if (conf.multiNumAudioIns > 2 && allocateArrangement(&_inputArrangement, conf.multiNumAudioIns))
            _inputArrangement->type = kSpeakerArrStereo;
        if (conf.multiNumAudioOuts > 2 && allocateArrangement(&_outputArrangement, conf.multiNumAudioOuts))
            _outputArrangement->type = kSpeakerArrStereo;
    }

    // 13. The editor, only with a data folder.
    std::string setupPath = vantor::EngineSession::setupPath(_dataDir);
    std::string converted = VNGSConv(_dataDir);
    std::memcpy(_dataPath, converted.data(), std::min(converted.size(), sizeof _dataPath - 1));
    if (!_dataDir.empty()) {
        // This object is passed twice, as the effect and as the start-up hook through which the
        // editor reaches forceInit(). The editor also keeps a reference to _session, so the
        // destructor deletes it while the session is still there.
        _editor = new FakeEditor(this, _session, setupPath, this);
        setEditor(_editor);
    }

    // 14.
    _suspended = _rateSetWhileSuspended = _blockSizeSetWhileSuspended = false;
}

std::string SamplerVST::productName() const {
    return std::string(_conf.productName) + (_multi ? " (Multi)" : "");
}

void SamplerVST::installFailure(const std::string& logLine, const std::string& alert) {
    if (!logLine.empty()) KLOG_E(logLine);
    g_engineLoadFailed = true;
    vantor::showStopAlert(std::string(_conf.vendorName) + " " + _conf.productName, alert);
}

void SamplerVST::openSharedLog() {
    const std::string path = vantor::hostLogPath(_userPath, std::string(_conf.productName) + "VST", _hostName,
                                                 _multi ? "_Multi" : "");
    // A log that cannot be opened costs only a message: g_engineLoadFailed stays as it was and
    // construction goes on.
    if (!g_sharedLog.enter(path, vantor::ConsoleLogger::OwnStream))
        popupModalMessageWindow(nullptr, std::string(_conf.vendorName) + " " + _conf.productName,
                                "Can't create log file in " + path);
}

void SamplerVST::bindEngine() {
    using vantor::EngineBindFailure;
    // Failures are reported only through installFailure(); the constructor then tells success by
    // whether _session.entry() is set.
    _session.bindEngine(kBindPlan, [this](EngineBindFailure failure, const vantor::EngineBinding& binding) {
        if (failure == EngineBindFailure::NoEnginePath) {
            installFailure(vantor::engineBindLogText(failure), vantor::engineBindAlertText(failure));
            return;
        }
        // Nothing at the configured path: the engine's file is missing.
        // Something there that does not load or bind: the engine cannot be
        // connected.
        const std::string& path = binding.enginePath();
        struct stat st;
        if (path.empty() || stat(path.c_str(), &st) != 0) {
            installFailure(vantor::engineBindLogText(EngineBindFailure::EngineNotLoaded) + path,
                           vantor::engineBindAlertText(EngineBindFailure::EngineNotLoaded));
            return;
        }
        // The loader's own words first: why the symbol or the library is missing.
        KLOG_I(binding.loadError());
        installFailure(vantor::engineBindLogText(EngineBindFailure::NoEntryPoint),
                       vantor::engineBindAlertText(EngineBindFailure::NoEntryPoint));
    });
    _enginePath = _session.binding().enginePath();
}

void SamplerVST::sendAudioConfig() {
    EngineAudioConfig config{};
    config.version = 1;
    config.numInputs = _currentInputs;
    config.numOutputs = _currentOutputs;
    config.audioFlag = 1;
    // The fraction is dropped, so 44100.5 becomes 44100. Zero and negative rates become 0, since
    // converting a negative float to an unsigned type is undefined.
    config.sampleRate = sampleRate > 0 ? static_cast<unsigned long>(sampleRate) : 0;
    config.blockSize = blockSize;
    callEngine(QSE_AUDIO_CONFIG, &config);
}

void SamplerVST::forceInit() {
    if (!_initDone) init();
}

// Returns true on both paths, even when the engine instance could not be created, so callers must
// test the session's instance instead. _initDone is set either way, and forceInit() will not try
// again.
bool SamplerVST::init() {
    KLOG_I_OBJ(this, " init() in");
    if (_dataDir.empty()) {
        KLOG_E("Cant init, no datapath!");
        // Without a data folder a later attempt would fail the same way, so start-up counts as
        // done.
        _initDone = true;
        return true;
    }

    char vendor[256] = {0};
    getHostVendorString(vendor);
    // Ends the text even if the host filled the whole buffer, so that logging and comparing it
    // stay inside the array.
    vendor[sizeof vendor - 1] = 0;
    KLOG_I_OBJ(this, " Vendor:" << vendor);
    // Only the first six characters count, so longer vendor names with this beginning match too.
    if (std::strncmp(vendor, "FX-MAX", 6) == 0) _acceptAnyArrangement = true;
    char product[256] = {0};
    getHostProductString(product);
    product[sizeof product - 1] = 0;
    KLOG_I_OBJ(this, " Product:" << product << " version:" << getHostVendorVersion());
    // Tested before updateSampleRate() runs below, since the workaround concerns asking the host
    // for its rate.
    if (std::strncmp(product, "Cakewalk", 8) == 0) {
        _cakewalkRateWorkaround = true;
        _acceptAnyArrangement = true;
        KLOG_I_OBJ(this, " Cakewalk audioMasterGetSampleRate workaround enabled");
    }

    KLOG_I_OBJ(this, " sr1:" << sampleRate);
    // Rate and block size are brought up to date before the engine is set up, because
    // sendAudioConfig() passes on whatever the two members hold.
    updateSampleRate();
    KLOG_I_OBJ(this, " sr1a:" << sampleRate << " bs:" << blockSize);
    updateBlockSize();
    KLOG_I_OBJ(this, " sr2:" << sampleRate << " bs:" << blockSize);

    if (_session.entry()) {
        // An instance that already exists only gets the audio settings. The host callback is
        // registered just after a fresh create, with this object as its context; the destructor
        // removes the same pair.
        if (_session.instance()) {
            sendAudioConfig();
        } else if (_session.create(_currentInputs, _currentOutputs,
                                   vantor::EngineSession::isCompatibilityVersion(_engineVersion), _dataPath)) {
            sendAudioConfig();
            callEngine(QSE_HOSTCALLBACK_SET, reinterpret_cast<void*>(&hostOpcodeTrampoline), this, 48);
        }
    }
    KLOG_I_OBJ(this, " MaxBlockSize:" << blockSize);

    // Comes after updateSampleRate() because it takes the rate. Events queued before start-up are
    // dropped by the two clears that follow.
    vantor::clearTransportInfo(&_sync, sampleRate);
    _midiIn.clear();
    _midiOut.clear();
    // A writable array, because canHostDo() takes a non-const char pointer and a string literal
    // would not convert to it.
    char timeInfo[] = "sendVstTimeInfo";
    _hostSendsTimeInfo = canHostDo(timeInfo) != 0;
    KLOG_I_OBJ(this, " SamplerVST::init() out");
    _initDone = true;
    return true;
}

// The order matters: the editor goes while the engine instance still exists, the callback is
// removed before the instance is destroyed, so the engine holds no pointer to a dead object, and
// the log is left last so that the steps before can still write to it.
SamplerVST::~SamplerVST() {
    if (g_sharedLog.open()) {
        KLOG_I_OBJ(this, " SamplerVST::~SamplerVST() in");
        KLOG_I_OBJ(this, " g_pluginStream:" << static_cast<const void*>(g_pluginStream));
    }
    std::free(_vstEvents);
    _vstEvents = nullptr;
    std::free(_vstMidiEvents);
    _vstMidiEvents = nullptr;
    delete _editor;
    _editor = nullptr;
    // Clears the base class's copy of the pointer, which would otherwise still refer to the
    // deleted editor.
    setEditor(nullptr);
    if (haveEngine()) {
        callEngine(QSE_HOSTCALLBACK_REMOVE, reinterpret_cast<void*>(&hostOpcodeTrampoline), this);
        // The result of destroy() is handed to reportFailure() with its opcode, because it does
        // not go through callEngine().
        _session.reportFailure(_session.destroy(), QSE_INSTANCE_DESTROY);
    }
    deallocateArrangement(&_inputArrangement);
    deallocateArrangement(&_outputArrangement);
    if (g_sharedLog.open()) KLOG_I_OBJ(this, " SamplerVST::~SamplerVST() out");
    // Other instances in the process may still be writing, so this one gives up its count first
    // and the log is closed only if nobody is left. Nothing may be logged here after this point.
    g_sharedLog.leave();
    g_sharedLog.closeIfUnused();
    // The engine library stays loaded (the session never releases it).
}
