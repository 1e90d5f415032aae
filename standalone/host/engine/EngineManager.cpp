/*
 * Carries out the host's numbered commands: each call enters through the C function engineOpcode,
 * goes to EngineManager::opcode, and ends either in a short case there or in one of the helpers
 * below it. The answer is a number, 0 for success in the commands that change or read something,
 * and results travel back through the two untyped pointers. QE_ENGINE_INITIALIZE builds the
 * context that the graph, the device manager and the instruments share, and the commands that need
 * this core are refused until it has run. Settings that a running stream depends on are refused
 * while audio plays. QE_ENGINE_SHUTDOWN takes the core down and then drops the manager itself.
 */
#include "EngineManager.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "AudioDevice.h"
#include "AudioDeviceFactory.h"
#include "CoreLog.h"
#include "DeviceManager.h"
#include "Factory.h"
#include "GraphManager.h"
#include "MIDIDevice.h"
#include "MIDIDeviceFactory.h"
#include "SMPLModule.h"
#include "Sndfile.h"
#include "Streamer.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformFolders.h"

namespace vantor {

namespace {

// One constant serves the data folder, the log name, the virtual MIDI port and each instrument
// module, so they agree on the product.
constexpr ProductConf kProduct = makeProductConf(false);

// The name each opcode logs first; null for the unnamed ones and the
// opcodes that are not logged.
const char* opcodeName(int32_t opcode) {
    // An opcode missing here is answered with 3 before it reaches the switch in opcode(), apart
    // from the two exempted there by number. A new opcode therefore needs a line here as well as
    // its case. listDeviceValues() also relies on its two opcodes having a name.
    switch (opcode) {
        case QE_ENGINE_VERSION: return "QE_ENGINE_VERSION";
        case QE_ENGINE_INITIALIZE: return "QE_ENGINE_INITIALIZE";
        case QE_ENGINE_SHUTDOWN: return "QE_ENGINE_SHUTDOWN";
        case QE_ENGINE_OFFLINE_SET: return "QE_ENGINE_OFFLINE_SET";
        case QE_ENGINE_AUDIODEVICE_LIST: return "QE_ENGINE_AUDIODEVICE_LIST";
        case QE_ENGINE_AUDIODEVICE_SET: return "QE_ENGINE_AUDIODEVICE_SET";
        case QE_ENGINE_AUDIODEVICE_GET: return "QE_ENGINE_AUDIODEVICE_GET";
        case QE_ENGINE_AUDIODEVICE_SHOWPANEL: return "QE_ENGINE_AUDIODEVICE_SHOWPANEL";
        case QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST: return "QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST";
        case QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST: return "QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST";
        case QE_ENGINE_AUDIODEVICE_SETTINGS: return "QE_ENGINE_AUDIODEVICE_SETTINGS";
        case QE_ENGINE_AUDIODEVICE_SETTINGS_GET: return "QE_ENGINE_AUDIODEVICE_SETTINGS_GET";
        case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET: return "QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET";
        case QE_ENGINE_AUDIODEVICE_LATENCY_GET: return "QE_ENGINE_AUDIODEVICE_LATENCY_GET";
        case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET: return "QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET";
        case QE_ENGINE_AUDIO_START: return "QE_ENGINE_AUDIO_START";
        case QE_ENGINE_AUDIO_STOP: return "QE_ENGINE_AUDIO_STOP";
        case QE_ENGINE_AUDIO_ISPLAYING: return "QE_ENGINE_AUDIO_ISPLAYING";
        case QE_ENGINE_MIDI_PLAY: return "QE_ENGINE_MIDI_PLAY";
        case QE_ENGINE_MIDI_STOP: return "QE_ENGINE_MIDI_STOP";
        case QE_ENGINE_MIDI_SEEK: return "QE_ENGINE_MIDI_SEEK";
        case QE_ENGINE_MIDI_LOAD: return "QE_ENGINE_MIDI_LOAD";
        case QE_ENGINE_INSTRUMENT_ADD: return "QE_ENGINE_INSTRUMENT_ADD";
        case QE_ENGINE_INSTRUMENT_REMOVE: return "QE_ENGINE_INSTRUMENT_REMOVE";
        case QE_ENGINE_INSTRUMENT_GUI_SHOW: return "QE_ENGINE_INSTRUMENT_GUI_SHOW";
        case QE_ENGINE_INSTRUMENT_GUI_CLOSE: return "QE_ENGINE_INSTRUMENT_GUI_CLOSE";
        case QE_ENGINE_INSTRUMENT_GUI_ISSHOWN: return "QE_ENGINE_INSTRUMENT_GUI_ISSHOWN";
        case QE_ENGINE_INSTRUMENT_GAINDRY_SET: return "QE_ENGINE_INSTRUMENT_GAINDRY_SET";
        case QE_ENGINE_INSTRUMENT_GAINDRY_GET: return "QE_ENGINE_INSTRUMENT_GAINDRY_GET";
        case QE_ENGINE_INSTRUMENT_CHUNK_SAVE: return "QE_ENGINE_INSTRUMENT_CHUNK_SAVE";
        case QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END: return "QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END";
        case QE_ENGINE_INSTRUMENT_CHUNK_LOAD: return "QE_ENGINE_INSTRUMENT_CHUNK_LOAD";
        case QE_ENGINE_MASTER_GAIN_SET: return "QE_ENGINE_MASTER_GAIN_SET";
        case QE_ENGINE_MASTER_GAIN_GET: return "QE_ENGINE_MASTER_GAIN_GET";
        case QE_ENGINE_AUDIOSTAT_GET: return "QE_ENGINE_AUDIOSTAT_GET";
        case QE_ENGINE_MIDIDEVICE_LIST: return "QE_ENGINE_MIDIDEVICE_LIST";
        case QE_ENGINE_MIDIDEVICE_GET: return "QE_ENGINE_MIDIDEVICE_GET";
        case QE_ENGINE_MIDIDEVICE_ENABLE: return "QE_ENGINE_MIDIDEVICE_ENABLE";
        case QE_ENGINE_MIDIDEVICE_GETUSED: return "QE_ENGINE_MIDIDEVICE_GETUSED";
        case QE_ENGINE_RECORDING_FILE_SET: return "QE_ENGINE_RECORDING_FILE_SET";
        case QE_ENGINE_RECORDING_START: return "QE_ENGINE_RECORDING_START";
        case QE_ENGINE_RECORDING_STOP: return "QE_ENGINE_RECORDING_STOP";
        case QE_ENGINE_APP_ARGUMENTS_SET: return "QE_ENGINE_APP_ARGUMENTS_SET";
        case QE_ENGINE_APP_ARGUMENTS_GET: return "QE_ENGINE_APP_ARGUMENTS_GET";
        default: return nullptr;
    }
}

// Opcodes that need the host core brought up by QE_ENGINE_INITIALIZE.
bool needsCore(int32_t opcode) {
    // The opcodes answered with false must work without a context or a graph. Unlisted opcodes
    // count as needing the core, so a new one is refused before start-up unless it is added here.
    switch (opcode) {
        case QE_ENGINE_VERSION:
        case QE_ENGINE_INITIALIZE:
        case QE_ENGINE_SHUTDOWN:
        case QE_ENGINE_IDLE_REPORT:
        case QE_ENGINE_AUDIODEVICE_SHOWPANEL:
        case QE_ENGINE_APP_ARGUMENTS_SET:
        case QE_ENGINE_APP_ARGUMENTS_GET:
            return false;
        default:
            return true;
    }
}

// The record's API code from the device manager's host API code.
int32_t apiCode(int32_t hostApiCode) {
    // The two numberings differ from 3 upwards: host code 3 becomes 10, while host code 4 becomes
    // 3. Any other value, -1 included, gives 0, the same as MME.
    switch (hostApiCode) {
        case 0: return 0;   // MME
        case 1: return 1;   // DirectSound
        case 2: return 2;   // ASIO
        case 3: return 10;  // Core Audio
        case 4: return 3;   // WASAPI
        case 5: return 11;  // ALSA
        case 6: return 12;  // JACK
        default: return 0;
    }
}

// Copies text into a fixed field, cut to leave room for the terminating NUL.
template <size_t N>
void copyName(char (&field)[N], const std::string& text) {
    // With a field of 8 bytes and a text of 10, 7 bytes are copied and the last one is NUL. A
    // shorter text has the whole rest of the field zeroed, so no old bytes stay in a record handed
    // to the caller.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

}  // namespace

const ProductConf& EngineManager::product() { return kProduct; }

// Sets up only the log and the MIDI hook; the core waits for initialize(), which is why opcodes
// sent before it can already be logged.
EngineManager::EngineManager() {
    _userDataFolder = setUserPathVendorProduct(VNGSConv(kProduct.vendorName), VNGSConv(kProduct.productName));
    const std::string logName = std::string(kProduct.productName) + " Standalone.log";
    // Without a data folder the log gets a bare file name, which puts it in the working directory.
    if (_userDataFolder.empty()) {
        std::cout << "can't get app support path" << std::endl;
        _logPath = logName;
    } else {
        _logPath = _userDataFolder + "/" + logName;
    }
    _logger = std::make_unique<ConsoleLogger>(ConsoleLogger::Capturing);
    _logger->init(_logPath);
    // A MIDI device unplugged while in use leaves the graph, and comes back
    // with its endpoint, through this opcode API.
    DeviceManager::setMIDIEnableHook([](int key, long mode) {
        // The hook captures nothing and goes through the C entry, so a hotplug event is logged
        // like any other command and cannot throw into the device manager. The key arrives as the
        // device id and the mode as long2: -1 takes the device out of the graph, other values put
        // it in.
        engineOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, key, mode, 0, 0.0f);
    });
}

EngineManager::~EngineManager() {
    // A manager dropped without QE_ENGINE_SHUTDOWN still brings the core down.
    if (_initialised) shutdown();
    // Cleared after the core is down and before the manager is gone, so that no later MIDI event
    // calls back into it.
    DeviceManager::setMIDIEnableHook(nullptr);
    _logger.reset();
}

// Reads _context, so it may be asked only after initialize(); the opcodes that use it have passed
// the needsCore() check first.
bool EngineManager::playing() { return DeviceManager::instance()->isPlaying(_context, true); }

// Three gates come before the switch: an unknown opcode gives 3, a known one is logged, and one
// that comes too early gives 1. QE_ENGINE_MASTER_GAIN_SET before start-up, for example, leaves its
// name and an error in the log and returns 1. What the pointers and numbers mean depends on the
// opcode; a required pointer is checked for null in its case or helper.
int32_t EngineManager::opcode(int32_t op, void* ptr1, void* ptr2, long long1, long long2, long long3, float fval) {
    const char* name = opcodeName(op);
    // These two are valid but have no name, which keeps them out of the log; without the exception
    // the null name would reject them.
    if (name == nullptr && op != QE_ENGINE_IDLE_REPORT && op != QE_ENGINE_MIDI_POSITION_GET) return 3;
    if (name != nullptr) corelog::info(name);
    if (needsCore(op) && !_initialised) {
        // The fallback text serves QE_ENGINE_MIDI_POSITION_GET, the one opcode that needs the core
        // and has no name.
        corelog::error(std::string(name ? name : "opcode") + " before QE_ENGINE_INITIALIZE");
        return 1;
    }
    // Null only before start-up, and the opcodes let through then do not use it. The cases below
    // can therefore use graph without a check.
    GraphManager* graph = _initialised ? GraphManager::instance() : nullptr;

    switch (op) {
        case QE_ENGINE_VERSION:
            if (ptr1 == nullptr) return 1;
            // The caller's buffer must hold at least 7 bytes: six characters and the NUL.
            std::strcpy(static_cast<char*>(ptr1), "v1.027");
            return 0;
        case QE_ENGINE_INITIALIZE: return initialize(ptr1, ptr2);
        case QE_ENGINE_SHUTDOWN: return shutdown();
        case QE_ENGINE_IDLE_REPORT: return idleReport();
        case QE_ENGINE_OFFLINE_SET: return setOffline(long1);

        case QE_ENGINE_AUDIODEVICE_LIST: return listAudioDevices(ptr1, ptr2, long1);
        case QE_ENGINE_AUDIODEVICE_SET: return setAudioDevice(long1);
        case QE_ENGINE_AUDIODEVICE_GET: {
            if (ptr1 == nullptr) return 1;
            // No device reads as -1, the same id that QE_ENGINE_AUDIODEVICE_SET takes to mean
            // none.
            AudioDevice* device = graph->getAudioDevice();
            *static_cast<int32_t*>(ptr1) = device ? device->getDeviceId() : -1;
            return 0;
        }
        case QE_ENGINE_AUDIODEVICE_SHOWPANEL: return 3;
        case QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST:
        case QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST: return listDeviceValues(op, ptr1, ptr2, long1);
        case QE_ENGINE_AUDIODEVICE_SETTINGS: return audioSettings(long1, long2);
        case QE_ENGINE_AUDIODEVICE_SETTINGS_GET: {
            if (ptr1 == nullptr || ptr2 == nullptr) return 1;
            const DSPInfo* dsp = _context->getDSPInfo();
            *static_cast<int32_t*>(ptr1) = static_cast<int32_t>(dsp->sampleRate);
            *static_cast<int32_t*>(ptr2) = static_cast<int32_t>(dsp->blockSize);
            return 0;
        }
        case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET: {
            AudioDevice* device = graph->getAudioDevice();
            // The pair decides how many channels a PortAudio stream opens, so it cannot change
            // under a running one: pair 1 on a device with enough outputs needs 2 x 1 + 2 = 4
            // channels, pair 0 needs two.
            if (device == nullptr || playing()) return 3;
            return device->setOutputStereoPair(static_cast<unsigned>(long1)) ? 0 : 1;
        }
        case QE_ENGINE_AUDIODEVICE_LATENCY_GET: {
            AudioDevice* device = graph->getAudioDevice();
            double ms = 0.0;
            // The device is asked last, once it is known to exist and to be playing, since the
            // latency is that of a running stream. On failure the caller's float stays as it was.
            if (ptr1 == nullptr || device == nullptr || !playing() || !device->getOutputLatency(ms)) return 1;
            *static_cast<float*>(ptr1) = static_cast<float>(ms);
            return 0;
        }
        case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET: {
            AudioDevice* device = graph->getAudioDevice();
            if (ptr1 == nullptr || device == nullptr) return 1;
            *static_cast<int32_t*>(ptr1) = static_cast<int32_t>(device->getOutputStereoPair());
            return 0;
        }

        case QE_ENGINE_AUDIO_START: return audioStart();
        case QE_ENGINE_AUDIO_STOP: return audioStop();
        case QE_ENGINE_AUDIO_ISPLAYING:
            if (ptr1 == nullptr) return 1;
            *static_cast<uint8_t*>(ptr1) = playing() ? 1 : 0;
            return 0;

        case QE_ENGINE_MIDI_PLAY: graph->startMIDIFile(); return 0;
        case QE_ENGINE_MIDI_STOP: graph->stopMIDIFile(); return 0;
        case QE_ENGINE_MIDI_SEEK: graph->seekMIDIFile(static_cast<int32_t>(long1)); return 0;
        case QE_ENGINE_MIDI_POSITION_GET:
            if (ptr1 == nullptr) return 1;
            *static_cast<double*>(ptr1) = graph->getMIDIFilePos();
            return 0;
        case QE_ENGINE_MIDI_LOAD:
            if (ptr1 == nullptr) return 3;
            // ptr2, when given, is a std::string that receives why a load failed,
            // or what was wrong in a damaged file that loaded in part.
            return graph->setMIDIFile(static_cast<const char*>(ptr1), static_cast<std::string*>(ptr2)) ? 0 : 1;

        case QE_ENGINE_INSTRUMENT_ADD: return addInstrument();
        case QE_ENGINE_INSTRUMENT_REMOVE: return graph->removeInstrument(long1) ? 0 : 1;
        case QE_ENGINE_INSTRUMENT_GUI_SHOW: return graph->showInstrumentUI(long1, ptr1) ? 0 : 1;
        case QE_ENGINE_INSTRUMENT_GUI_CLOSE: return graph->closeInstrumentUI(long1) ? 0 : 1;
        case QE_ENGINE_INSTRUMENT_GUI_ISSHOWN: {
            if (ptr1 == nullptr) return 1;
            bool shown = false;
            // The flag is written even when the instrument is not found: the caller then reads 0
            // together with the result 1.
            const bool found = graph->isInstrumentUIShown(long1, shown);
            *static_cast<uint8_t*>(ptr1) = shown ? 1 : 0;
            return found ? 0 : 1;
        }
        case QE_ENGINE_INSTRUMENT_GAINDRY_SET: return graph->setInstrumentDryGain(long1, fval) ? 0 : 1;
        case QE_ENGINE_INSTRUMENT_GAINDRY_GET: {
            if (ptr1 == nullptr) return 1;
            return graph->getInstrumentDryGain(long1, *static_cast<float*>(ptr1)) ? 0 : 1;
        }
        case QE_ENGINE_INSTRUMENT_CHUNK_SAVE: {
            if (ptr1 == nullptr || ptr2 == nullptr) return 1;
            long size = 0;
            // ptr1 receives a pointer to the chunk, not its bytes, and
            // QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END with the same id ends the save. The size passes
            // through a local because long is not 64 bits wide on every platform, while the
            // caller's field is.
            if (!graph->saveInstrumentChunk(long1, static_cast<unsigned char**>(ptr1), size)) return 1;
            *static_cast<int64_t*>(ptr2) = size;
            return 0;
        }
        case QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END: return graph->saveInstrumentChunkEnd(long1) ? 0 : 1;
        case QE_ENGINE_INSTRUMENT_CHUNK_LOAD:
            if (ptr1 == nullptr || long3 == 0) return 1;
            return graph->loadInstrumentChunk(long1, static_cast<unsigned char*>(ptr1), long3) ? 0 : 1;

        case QE_ENGINE_MASTER_GAIN_SET: graph->setMasterGain(fval); return 0;
        case QE_ENGINE_MASTER_GAIN_GET:
            if (ptr1 == nullptr) return 1;
            *static_cast<float*>(ptr1) = graph->getMasterGain();
            return 0;
        case QE_ENGINE_AUDIOSTAT_GET: {
            if (ptr1 == nullptr) return 1;
            bool clipped = false;
            // Collected in locals first, so that a channel the graph cannot answer for leaves the
            // caller's record untouched.
            float level = 0.0f, peak = 0.0f, peakSample = 0.0f;
            if (!graph->getAudioStatForChannel(static_cast<int>(long1), clipped, level, peak, peakSample)) return 1;
            auto* stat = static_cast<QEAudioStatInfo*>(ptr1);
            stat->clipped = clipped ? 1 : 0;
            stat->level = level;
            stat->peakHold = peak;
            stat->peakSample = peakSample;
            return 0;
        }

        case QE_ENGINE_MIDIDEVICE_LIST: return listMIDIDevices(ptr1, ptr2, long1, long2);
        case QE_ENGINE_MIDIDEVICE_GET:
            // Answers whether the graph uses this device: the id comes back if it does, -1 if not.
            if (ptr1 == nullptr) return 1;
            *static_cast<int32_t*>(ptr1) = graph->getMIDIDevice(long1) ? static_cast<int32_t>(long1) : -1;
            return 0;
        case QE_ENGINE_MIDIDEVICE_ENABLE: return enableMIDIDevice(long1, long2);
        case QE_ENGINE_MIDIDEVICE_GETUSED:
            if (ptr1 == nullptr) return 1;
            graph->getUsedMIDIDevice(*static_cast<QEIdList*>(ptr1), static_cast<int>(long1));
            return 0;

        case QE_ENGINE_RECORDING_FILE_SET:
            // The three recording opcodes answer 11 when the sound file layer is unavailable,
            // before they look at their arguments, so the caller can tell this from a bad path or
            // a failed start.
            if (!Sndfile::instance()->available()) return 11;
            if (ptr1 == nullptr) return 1;
            // The graph takes long3 ahead of long2 here, so the numbers do not follow the order of
            // the opcode's parameters.
            return graph->setRecordingFile(static_cast<const char*>(ptr1), static_cast<unsigned>(long1),
                                           static_cast<unsigned>(long3), static_cast<unsigned>(long2))
                       ? 0
                       : 1;
        case QE_ENGINE_RECORDING_START:
            if (!Sndfile::instance()->available()) return 11;
            return graph->startRecording() ? 0 : 1;
        case QE_ENGINE_RECORDING_STOP:
            if (!Sndfile::instance()->available()) return 11;
            return graph->stopRecording() ? 0 : 1;

        case QE_ENGINE_APP_ARGUMENTS_SET:
            if (ptr1 == nullptr) return 1;
            _arguments = *static_cast<const QEStringList*>(ptr1);
            return 0;
        case QE_ENGINE_APP_ARGUMENTS_GET:
            if (ptr1 == nullptr) return 1;
            *static_cast<QEStringList*>(ptr1) = _arguments;
            return 0;
        default: return 3;
    }
}

// ---------------------------------------------------------------- start-up and shutdown

int32_t EngineManager::initialize(void* callback, void* userData) {
    // A second call is refused without touching the running core or the callback it was given.
    if (_initialised) {
        corelog::error("QE_ENGINE_VERSION : ALREADY INIT??");
        return 1;
    }
    // May be null: the core works without it, and idleReport() then does nothing.
    _callback = reinterpret_cast<QEEngineCallback>(callback);
    _userData = userData;

    DeviceManager::createVirtualMIDIDevices(static_cast<int32_t>(kProduct.productCode), {kProduct.productName}, {});
    Sndfile::instance()->init("");

    // Owned here until shutdown() deletes it; the device manager, the graph, the devices and the
    // instruments only borrow the pointer. It is initialised before any of them sees it, since the
    // graph takes its DSP settings from it.
    _context = new Instance();
    _context->init();

    DeviceManager* devices = DeviceManager::instance();
    devices->init();
    devices->addContext(_context);
    Factory::instance();
    GraphManager::instance()->init(_context, _context->getDSPInfo());
    // The result is not needed here; shutdown() and idleReport() ask Streamer::created() before
    // they touch the streamer.
    Streamer::instance();

    // Set last, so that if a step above throws, the opcodes that need the core stay refused.
    _initialised = true;
    corelog::info("QE_ENGINE_INITIALIZE OK");
    return 0;
}

int32_t EngineManager::shutdown() {
    // Makes a repeated shutdown, or one without a start, a success that does nothing.
    if (!_initialised) return 0;
    // Has to come first, because stopping still uses the graph, the device manager and the context
    // that are destroyed below. The result is ignored: 7 only says here that there was nothing to
    // stop.
    opcode(QE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 0.0f);
    // From here on idleReport() returns before it calls out or touches the core.
    _callback = nullptr;
    _userData = nullptr;

    // The graph owns the MIDI devices: they go before the MIDI layer closes.
    GraphManager::destroy();
    DeviceManager::terminateMIDI();
    if (DeviceManager::created()) {
        // The device manager lets go of the context before the context is deleted further down.
        DeviceManager::instance()->removeContext(_context);
        DeviceManager::destroy();
    }
    if (Streamer::created()) {
        int done = 0;
        Streamer::instance()->die(&done);
        Streamer::forget();
    }
    Sndfile::destroy();
    // Deleted after the graph, the devices and the streamer, which may hold a pointer to it until
    // they are gone.
    delete _context;
    _context = nullptr;
    _initialised = false;
    return 0;
}

int32_t EngineManager::idleReport() {
    // Without a callback the context's idle handlers at the end do not run either, so a host that
    // wants them has to register one.
    if (_callback == nullptr || !_initialised) return 3;
    // Each idle call reports the CPU load first, then the disk load, and while recording also the
    // progress, with kilobytes in long1 and seconds in long2. The loads travel in the float
    // argument.
    _callback(QE_CALLBACK_CPU_LOAD, nullptr, nullptr, 0, 0, 0, DeviceManager::instance()->getCpuUsage(_context),
              _userData);
    GraphManager* graph = GraphManager::instance();
    if (graph->isRecording()) {
        const float disk = Streamer::created() ? Streamer::instance()->getDiskUsage() : 0.0f;
        _callback(QE_CALLBACK_DISK_LOAD, nullptr, nullptr, 0, 0, 0, disk, _userData);
        unsigned long kiloBytes = 0, seconds = 0;
        graph->getRecordingInfo(kiloBytes, seconds);
        _callback(QE_CALLBACK_RECORD_PROGRESS, nullptr, nullptr, static_cast<long>(kiloBytes),
                  static_cast<long>(seconds), 0, 0.0f, _userData);
    } else {
        // Outside a recording the load is sent as zero, so the last figure of a finished recording
        // does not linger at the receiver.
        _callback(QE_CALLBACK_DISK_LOAD, nullptr, nullptr, 0, 0, 0, 0.0f, _userData);
    }
    _context->fireGUIIdle();
    _context->fireNonGUIIdle();
    return 3;
}

// ---------------------------------------------------------------- audio

int32_t EngineManager::setOffline(long mode) {
    // The mode cannot change while audio plays. Only 1 means offline; 0 or any other number means
    // live.
    if (playing()) return 1;
    const bool offline = mode == 1;
    _context->setOffline(offline);
    // The graph reads the settings after the context has switched, so it gets the new mode and not
    // the old one.
    GraphManager::instance()->setDSPInfo(_context->getDSPInfo());
    DeviceManager::instance()->setOffline(_context, offline);
    return 0;
}

int32_t EngineManager::listAudioDevices(void* ptr1, void* ptr2, long capacity) {
    std::vector<int> ids;
    if (AudioDeviceFactory* factory = Factory::instance()->getAudioDeviceFactory()) factory->listAudioDevicesID(ids);
    auto* count = static_cast<uint32_t*>(ptr2);
    // Works in two calls: with ptr1 null it stores the number of devices in ptr2, and with ptr1
    // set it fills up to capacity records and stores how many it filled. Five devices and a
    // capacity of 3 give three records and a count of 3. ptr2 is required both times.
    if (ptr1 == nullptr) {
        if (count == nullptr) return 1;
        *count = static_cast<uint32_t>(ids.size());
        return 0;
    }
    // A negative capacity is raised to 0 before the cast; -1 would otherwise turn into a huge
    // unsigned number and lift the limit.
    const size_t n = std::min(ids.size(), static_cast<size_t>(std::max(capacity, 0L)));
    auto* records = static_cast<QEAudioDeviceInfo*>(ptr1);
    DeviceManager* devices = DeviceManager::instance();
    for (size_t i = 0; i < n; ++i) {
        QEAudioDeviceInfo& r = records[i];
        // Zeroed first, so a device the manager has no information on still gives a defined
        // record: its id, an empty name and zeros.
        std::memset(&r, 0, sizeof r);
        r.id = ids[i];
        if (const AudioDeviceInfo* info = devices->getAudioDeviceInfo(ids[i])) {
            r.apiCode = apiCode(info->hostApiCode);
            copyName(r.name, info->displayName);
            // Tests the converted code, in which 2 stands for ASIO just as it does in the host
            // numbering.
            r.asioDevice = r.apiCode == 2 ? 1 : 0;
            r.defaultSampleRate = static_cast<int32_t>(info->defaultSampleRate);
            r.maxOutputs = info->maxOutputs;
        }
    }
    if (count == nullptr) return 1;
    *count = static_cast<uint32_t>(n);
    return 0;
}

int32_t EngineManager::setAudioDevice(long id) {
    if (playing()) return 1;
    GraphManager* graph = GraphManager::instance();
    // The old device leaves the graph before the new one is made, so a failed choice leaves the
    // graph with none. audioStart() then answers 7 unless the context is offline.
    graph->setAudioDevice(nullptr);
    if (id == -1) return 0;
    AudioDeviceFactory* factory = Factory::instance()->getAudioDeviceFactory();
    AudioDevice* device = nullptr;
    // A device that cannot be built is logged and then treated like an unknown id: both end in the
    // result 1.
    try {
        device = factory ? factory->newInstanceByID(_context, static_cast<int>(id)) : nullptr;
    } catch (const InstantiationException& e) {
        corelog::error(e.what());
        device = nullptr;
    }
    if (device == nullptr) return 1;
    // The graph gets the device only once it is initialised and acquired, so getAudioDevice() does
    // not hand out a half-prepared one.
    device->init(_context, _context->getDSPInfo());
    device->acquire();
    graph->setAudioDevice(device);
    return 0;
}

int32_t EngineManager::listDeviceValues(int32_t op, void* ptr1, void* ptr2, long capacity) {
    // Safe to build from the pointer only because both opcodes that lead here have a name; a null
    // would be undefined behaviour.
    const std::string name = opcodeName(op);
    AudioDevice* device = GraphManager::instance()->getAudioDevice();
    auto* count = static_cast<int32_t*>(ptr2);
    std::vector<int> values;
    // Uses device without a check, so both branches below test it for null before they call this.
    auto list = [&]() {
        return op == QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST ? device->listAvailableSampleRates(values)
                                                           : device->listAvailableBufferSizes(values);
    };
    if (ptr1 == nullptr) {
        if (count == nullptr || device == nullptr) return 1;
        if (!list()) {
            // The digit in the log tells the two forms apart: 1 for the call that asks for the
            // count, 2 for the one that fetches the values.
            corelog::error(name + " failed1");
            return 1;
        }
        *count = static_cast<int32_t>(values.size());
        return 0;
    }
    if (device == nullptr) return 1;
    if (!list()) {
        corelog::error(name + " failed2");
        return 1;
    }
    // Cut to the caller's capacity as in listAudioDevices(), with a negative one counting as 0.
    const size_t n = std::min(values.size(), static_cast<size_t>(std::max(capacity, 0L)));
    std::copy_n(values.begin(), n, static_cast<int32_t*>(ptr1));
    if (count == nullptr) return 1;
    *count = static_cast<int32_t>(n);
    return 0;
}

int32_t EngineManager::audioSettings(long sampleRate, long blockSize) {
    if (playing()) return 1;
    // With no device chosen there is no list to check against, and the requested rate is taken as
    // it is.
    if (AudioDevice* device = GraphManager::instance()->getAudioDevice()) {
        std::vector<int> rates;
        if (!device->listAvailableSampleRates(rates) || rates.empty()) {
            corelog::error("QE_ENGINE_AUDIODEVICE_SETTINGS, SEVERE DEVICE ERROR");
            return 1;
        }
        // An unsupported rate is replaced, not refused. If the device lists 44100 and 48000 in
        // that order and 96000 is asked for, 44100 is set and the result is still 0, so the caller
        // learns the real rate from QE_ENGINE_AUDIODEVICE_SETTINGS_GET.
        if (std::find(rates.begin(), rates.end(), sampleRate) == rates.end()) {
            corelog::error("QE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support " +
                           std::to_string(sampleRate) + "Hz, reverting to " + std::to_string(rates.front()));
            sampleRate = rates.front();
        }
    }
    // Read before resetDSP(), because the mode is part of the settings about to be reset.
    const bool offline = _context->getDSPInfo() != nullptr && _context->getDSPInfo()->offline;
    _context->resetDSP(sampleRate, blockSize);
    // The new settings keep the mode the context is in.
    _context->setOffline(offline);
    GraphManager::instance()->setDSPInfo(_context->getDSPInfo());
    return 0;
}

int32_t EngineManager::audioStart() {
    GraphManager* graph = GraphManager::instance();
    const bool offline = _context->getDSPInfo()->offline != 0;
    // Offline work needs no device. This refusal, audio that already plays and a failed play
    // request share the answer 7.
    if (graph->getAudioDevice() == nullptr && !offline) return 7;
    if (playing()) return 7;
    // The graph starts before the device does: a PortAudio device runs the graph from its first
    // callback, and that can come before the play request returns.
    graph->start();
    return DeviceManager::instance()->playStopReq(_context, true) ? 0 : 7;
}

int32_t EngineManager::audioStop() {
    GraphManager* graph = GraphManager::instance();
    const bool offline = _context->getDSPInfo()->offline != 0;
    if (graph->getAudioDevice() == nullptr && !offline) return 7;
    if (!playing()) return 7;
    // The reverse of audioStart(): the device stops asking for blocks before the graph stops. The
    // graph is stopped even if the request reports a failure, which only shows in the result.
    const bool changed = DeviceManager::instance()->playStopReq(_context, false);
    graph->stop();
    return changed ? 0 : 7;
}

int32_t EngineManager::addInstrument() {
    auto* module = new SMPLModule(kProduct);
    // The module is initialised and started before the graph sees it, so it is ready for the first
    // block the graph may run it in.
    module->init(_context, _context->getDSPInfo());
    module->start();
    if (GraphManager::instance()->addInstrument(0, module)) return 0;
    // On refusal the module still belongs to this function and is undone in reverse order; on
    // success it stays with the graph, and removal goes through QE_ENGINE_INSTRUMENT_REMOVE.
    module->stop();
    delete module;
    return 1;
}

// ---------------------------------------------------------------- MIDI devices

int32_t EngineManager::listMIDIDevices(void* ptr1, void* ptr2, long capacity, long kind) {
    std::vector<int> ids;
    // Without a factory the list stays empty and the call still succeeds with a count of 0. The
    // answer follows the same two-call form as listAudioDevices().
    if (MIDIDeviceFactory::created()) MIDIDeviceFactory::instance()->listMIDIDevicesID(ids, static_cast<int>(kind));
    auto* count = static_cast<uint32_t*>(ptr2);
    if (ptr1 == nullptr) {
        if (count == nullptr) return 1;
        *count = static_cast<uint32_t>(ids.size());
        return 0;
    }
    const size_t n = std::min(ids.size(), static_cast<size_t>(std::max(capacity, 0L)));
    auto* records = static_cast<QEMIDIDeviceInfo*>(ptr1);
    DeviceManager* devices = DeviceManager::instance();
    for (size_t i = 0; i < n; ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].id = ids[i];
        // A device without information keeps its id and an empty name.
        if (const DMMIDIDeviceInfo* info = devices->getMIDIDeviceInfo(ids[i])) copyName(records[i].name, info->displayName);
    }
    if (count == nullptr) return 1;
    *count = static_cast<uint32_t>(n);
    return 0;
}

int32_t EngineManager::enableMIDIDevice(long id, long mode) {
    GraphManager* graph = GraphManager::instance();
    // Removal answers 0 without checking whether the device was in the graph, so repeating it does
    // no harm to the caller. Any other mode adds the device.
    if (mode == -1) {
        graph->removeMIDIDevice(id);
        return 0;
    }
    MIDIDevice* device = MIDIDeviceFactory::instance()->newInstanceByID(_context, static_cast<int>(id));
    if (device == nullptr) return 1;
    // A device that exists but does not initialise gives 9, apart from the 1 for an id the factory
    // cannot make. The graph has not seen it yet, so it is deleted here.
    if (!device->init(_context, _context->getDSPInfo())) {
        corelog::error("MIDIDevice can't be loaded!, choose another");
        delete device;
        return 9;
    }
    device->acquire();
    // From here the graph owns the device and keeps it under this id, which
    // QE_ENGINE_MIDIDEVICE_GET and the removal above look it up by.
    graph->addMIDIDevice(id, device);
    return 0;
}

}  // namespace vantor

int32_t engineOpcode(int32_t opcode, void* ptr1, void* ptr2, long long1, long long2, long long3, float fval) {
    using vantor::EngineManager;
    // Stays 1 if something is thrown, so the caller sees an ordinary failure and the log holds the
    // opcode's number and the reason.
    int32_t result = 1;
    // Nothing thrown inside the host core crosses this C boundary.
    try {
        result = EngineManager::instance()->opcode(opcode, ptr1, ptr2, long1, long2, long3, fval);
    } catch (const std::exception& e) {
        vantor::corelog::error(std::string("engineOpcode ") + std::to_string(opcode) + ": " + e.what());
    } catch (...) {
        vantor::corelog::error(std::string("engineOpcode ") + std::to_string(opcode) + ": unknown exception");
    }
    // Done here and not inside shutdown(), because the manager cannot be destroyed while one of
    // its own methods is still running. The result was copied out before.
    if (opcode == QE_ENGINE_SHUTDOWN) EngineManager::destroy();
    return result;
}
