#include "SamplerApplication.h"

#include <algorithm>
#include <cstring>

#include "EngineManager.h"
#include "FileChoosers.h"
#include "HostOpcodeEntry.h"
#include "SamplerCocoaApplication.h"
#include "StateFiles.h"
#include "VTC/Config.h"
#include "VTC/PlatformFolders.h"
#include "VTC/PlatformMessages.h"
#include "VTC/System.h"
#include "VTC/ConsoleLoggerMacro.h"

namespace vantor::samplerapp {

const ProductConf& conf() { return EngineManager::product(); }

namespace {

std::string vendorName() { return conf().vendorName; }
std::string productName() { return conf().productName; }

std::string readString(std::string const& domain, std::string const& key, std::string value = {}) {
    readConfigStringValue(domain, key, value, CONFIG_LEVEL_USER);
    return value;
}

int readInt(std::string const& domain, std::string const& key, int value) {
    readConfigIntValue(domain, key, value, CONFIG_LEVEL_USER);
    return value;
}

bool hasKey(std::string const& domain, std::string const& key) {
    std::string value;
    if (readConfigStringValue(domain, key, value, CONFIG_LEVEL_USER)) return true;
    int number = 0;
    return readConfigIntValue(domain, key, number, CONFIG_LEVEL_USER);
}

// Values read from the preference file are outside input: each is checked
// before it reaches the host core, and one that could not have been saved
// from this program is replaced by the key's default with one "E:" line
// (the file keeps it until the preferences are saved at quit).

// More saved MIDI devices than this is not a list a user made: every saved
// entry enables one device and logs when it cannot.
constexpr int kMaxSavedMidiDevices = 256;
// Limits of a saved sample rate (Hz) and buffer size (frames) for a device
// that lists no values of its own; one that does takes only its own.
constexpr int kMinSavedSampleRate = 8000;
constexpr int kMaxSavedSampleRate = 384000;
constexpr int kMinSavedBufferSize = 16;
constexpr int kMaxSavedBufferSize = 8192;
// Most values a device list is read with.
constexpr int32_t kMaxListedValues = 4096;

void refuseSaved(std::string const& key, long long value, long long fallback) {
    KLOG_E("Preference " << key << " = " << value << " is out of range, using " << fallback);
}

// The values the device offers through a list opcode (the lists the
// Preferences dialog shows); empty when it gives none.
std::vector<int32_t> offeredValues(int32_t listOpcode) {
    int32_t count = 0;
    if (hostOpcode(listOpcode, nullptr, &count) != 0 || count <= 0) return {};
    count = std::min(count, kMaxListedValues);
    std::vector<int32_t> values(static_cast<size_t>(count), 0);
    int32_t listed = 0;
    if (hostOpcode(listOpcode, values.data(), &listed, count) != 0 || listed <= 0) return {};
    values.resize(static_cast<size_t>(std::min(listed, count)));
    return values;
}

// A saved device value: one the device lists, or within [low, high] when it
// lists none; else the default.
int savedDeviceValue(std::string const& domain, std::string const& key, int fallback, int32_t listOpcode, int low,
                     int high) {
    int value = fallback;
    if (!readConfigIntValue(domain, key, value, CONFIG_LEVEL_USER)) return fallback;
    const std::vector<int32_t> offered = offeredValues(listOpcode);
    const bool fits = offered.empty() ? value >= low && value <= high
                                      : std::find(offered.begin(), offered.end(), value) != offered.end();
    if (fits) return value;
    refuseSaved(key, value, fallback);
    return fallback;
}

// Why audio cannot start when no audio device was listed at all: every
// device of this build comes through the JACK server.
std::string noAudioDeviceCause() {
    return "No audio device was found: the JACK server is not running.\n"
           "Start one (QjackCtl, or from a terminal \"jackd -d alsa\" for the sound card, "
           "\"jackd -d dummy\" without one), then start " +
           productName() + " again.";
}

// A record's name, which the host NUL-terminates within the field.
template <size_t N>
std::string recordName(const char (&name)[N]) {
    return std::string(name, strnlen(name, N));
}

}  // namespace

SamplerApplication::SamplerApplication() : _prefsDomain("com." + vendorName() + "." + productName() + "SA") {}

SamplerApplication::~SamplerApplication() { delete _cocoaApplication; }

std::string SamplerApplication::midiDeviceKey(unsigned index) {
    return (index <= 9 ? "mididevice0" : "mididevice") + std::to_string(index);
}

std::string SamplerApplication::defaultDocumentPath() {
    return setUserPathVendorProduct(vendorName(), productName()) + "/default.kelt";
}

bool SamplerApplication::findAudioDeviceById(std::string& name, unsigned id) {
    for (uint32_t i = 0; i < _audioDeviceCount; ++i) {
        if (static_cast<unsigned>(_audioDevices[i].id) == id) {
            name = recordName(_audioDevices[i].name);
            return true;
        }
    }
    return false;
}

bool SamplerApplication::findMIDIDeviceById(std::string& name, unsigned id) {
    for (uint32_t i = 0; i < _midiDeviceCount; ++i) {
        if (static_cast<unsigned>(_midiDevices[i].id) == id) {
            name = recordName(_midiDevices[i].name);
            return true;
        }
    }
    return false;
}

bool SamplerApplication::findMIDIDeviceByName(std::string const& name, unsigned& id) {
    for (uint32_t i = 0; i < _midiDeviceCount; ++i) {
        if (recordName(_midiDevices[i].name) == name) {
            id = static_cast<unsigned>(_midiDevices[i].id);
            return true;
        }
    }
    return false;
}

bool SamplerApplication::findAudioDeviceByNameAndAPI(std::string const& name, int api, unsigned& id) {
    for (uint32_t i = 0; i < _audioDeviceCount; ++i) {
        if (_audioDevices[i].apiCode == api && recordName(_audioDevices[i].name) == name) {
            id = static_cast<unsigned>(_audioDevices[i].id);
            return true;
        }
    }
    return false;
}

void SamplerApplication::guardListing(const char* key, const char* warning, const char* text) {
    if (hasKey(_prefsDomain, key)) {
        KLOG_W(warning);
        popupModalMessageWindow(nullptr, productName(), text);
    } else {
        writeConfigStringValue(_prefsDomain, key, "listing", CONFIG_LEVEL_USER);
    }
}

void SamplerApplication::audioDeviceStep() {
    guardListing("listingaudiodevices", "Last audio devices listing failed or is not finished yet!",
                 "Last audio devices listing failed or is not finished yet.\n"
                 "Please update your drivers or try removing some audio devices.");
    uint32_t count = 0;
    hostOpcode(QE_ENGINE_AUDIODEVICE_LIST, nullptr, &count);
    if (count > 0) {
        _audioDevices.assign(count, QEAudioDeviceInfo{});
        _audioDeviceCount = count;
        if (hostOpcode(QE_ENGINE_AUDIODEVICE_LIST, _audioDevices.data(), &_audioDeviceCount, count) != 0) {
            KLOG_E("cannot list audio devices!");
        } else {
            if (_audioDeviceCount > count) _audioDeviceCount = count;
            unsigned id = static_cast<unsigned>(_audioDevices[0].id);
            const int api = readInt(_prefsDomain, "audiodeviceapi", -1);
            const std::string name = readString(_prefsDomain, "audiodevice");
            if (!name.empty() && !findAudioDeviceByNameAndAPI(name, api, id))
                KLOG_E("Device :" << name << " is gone from this system, using default");
            if (hostOpcode(QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, static_cast<long>(id)) == 0) {
                const int rate = savedDeviceValue(_prefsDomain, "samplerate", 44100,
                                                  QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, kMinSavedSampleRate,
                                                  kMaxSavedSampleRate);
                const int size = savedDeviceValue(_prefsDomain, "buffersize", 512,
                                                  QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, kMinSavedBufferSize,
                                                  kMaxSavedBufferSize);
                const int32_t settings = hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, size);
                // A pair the device's outputs make (the Preferences dialog's choices).
                int pairs = 0;
                for (uint32_t i = 0; i < _audioDeviceCount; ++i)
                    if (static_cast<unsigned>(_audioDevices[i].id) == id)
                        pairs = std::max(_audioDevices[i].maxOutputs, 0) / 2;
                int pair = readInt(_prefsDomain, "audiodevicestereopair", 0);
                if (pair != 0 && (pair < 0 || pair >= pairs)) {
                    refuseSaved("audiodevicestereopair", pair, 0);
                    pair = 0;
                }
                hostOpcode(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, pair);
                if (settings != 0) KLOG_E("cannot set this device to those settings");
            }
        }
    }
    deleteConfigValue(_prefsDomain, "listingaudiodevices", CONFIG_LEVEL_USER);
}

void SamplerApplication::listMIDIDevices() {
    _midiDevices.clear();
    _midiDeviceCount = 0;
    uint32_t count = 0;
    hostOpcode(QE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, 0);
    if (count == 0) return;
    _midiDevices.assign(count, QEMIDIDeviceInfo{});
    _midiDeviceCount = count;
}

void SamplerApplication::midiDeviceStep() {
    guardListing("listingmididevices", "Last MIDI devices listing failed or is not finished yet!",
                 "Last MIDI devices listing failed or is not finished yet.\n"
                 "Please update your drivers or try removing some MIDI devices.");
    listMIDIDevices();
    const uint32_t capacity = _midiDeviceCount;
    if (capacity > 0) {
        if (hostOpcode(QE_ENGINE_MIDIDEVICE_LIST, _midiDevices.data(), &_midiDeviceCount, capacity, 0) != 0) {
            KLOG_E("cannot list MIDI devices!");
        } else {
            if (_midiDeviceCount > capacity) _midiDeviceCount = capacity;
            _startupMidiDeviceCount = _midiDeviceCount;
            unsigned id = static_cast<unsigned>(_midiDevices[0].id);
            int count = 0;
            bool saved = readConfigIntValue(_prefsDomain, "nbmididevice", count, CONFIG_LEVEL_USER);
            if (saved && count > kMaxSavedMidiDevices) {
                KLOG_E("Preference nbmididevice = " << count << " is out of range (at most " << kMaxSavedMidiDevices
                                                    << "), using the default MIDI devices");
                saved = false;
            }
            if (!saved) {
                // No saved choice: every device named after the product.
                const std::string product = productName();
                bool matched = false;
                for (uint32_t i = 0; i < _midiDeviceCount; ++i) {
                    std::string name = recordName(_midiDevices[i].name);
                    std::string plain = name;
                    for (char& c : plain)
                        if (c == '-' || c == '_') c = ' ';
                    if (plain.find(product) == std::string::npos) continue;
                    matched = true;
                    const long deviceId = _midiDevices[i].id;
                    if (hostOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, deviceId, 1) != 0)
                        KLOG_E("cannot set midi device:" << deviceId);
                    KLOG_I("found a driver whose name matches the KELT product: " << name);
                }
                if (!matched) {
                    KLOG_I("did not find a driver whose name matches the KELT product: " << product
                                                                                       << " reverting to first available");
                    if (hostOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, static_cast<long>(id), 1) != 0)
                        KLOG_E("cannot set MIDI device: " << id);
                }
            } else if (count > 0) {
                std::string name;
                // Only devices the preferences name are enabled: a saved
                // device that has gone falls back to the device of the
                // previous index, never to a listed device no entry names
                // (which would connect another program's MIDI to ours).
                bool named = false;
                for (int i = 0; i < count; ++i) {
                    // A missing key leaves the previous index's name in place.
                    readConfigStringValue(_prefsDomain, midiDeviceKey(static_cast<unsigned>(i)), name,
                                          CONFIG_LEVEL_USER);
                    if (!name.empty()) {
                        if (findMIDIDeviceByName(name, id))
                            named = true;
                        else if (named)
                            KLOG_E("Device :" << name << " is gone from this system, using default");
                        else
                            KLOG_E("Device :" << name << " is gone from this system, no MIDI device enabled for "
                                              << midiDeviceKey(static_cast<unsigned>(i)));
                    }
                    if (!named) continue;
                    if (hostOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, static_cast<long>(id), 1) != 0)
                        KLOG_E("cannot set midi device:" << id << "  it is probably already in use.");
                }
            }
        }
    }
    deleteConfigValue(_prefsDomain, "listingmididevices", CONFIG_LEVEL_USER);
}

bool SamplerApplication::initialize() {
    // Without a display there is no window to run: nothing is started.
    if (!Application::initialize()) return false;
    hostOpcode(QE_ENGINE_INITIALIZE);
    audioDeviceStep();
    midiDeviceStep();
    _cocoaApplication = new SamplerCocoaApplication(this);
    _cocoaApplication->addMenus();
    initEngine();
    // Documents opened from the desktop arrive as the first argument
    // (loaded by the engine window); no open-documents event exists here.
    return true;
}

bool SamplerApplication::initEngine() {
    if (_engineInitialized) {
        KLOG_I("already init");
        return true;
    }
    if (hostOpcode(QE_ENGINE_AUDIO_START) != 0) {
        if (_audioDeviceCount == 0) {
            const std::string cause = noAudioDeviceCause();
            KLOG_E("init: Audio Engine Start Error: " << cause);
            popupModalMessageWindow(nullptr, "init: Audio Engine Start Error", "Please check sample rate\n\n" + cause);
        } else {
            popupModalMessageWindow(nullptr, "init: Audio Engine Start Error", "Please check sample rate");
        }
    }
    hostOpcode(QE_ENGINE_INSTRUMENT_ADD);
    hostOpcode(QE_ENGINE_INSTRUMENT_GUI_SHOW);
    _engineInitialized = true;
    return true;
}

bool SamplerApplication::terminate() {
    unsigned deviceId = 0;
    int rate = 0, size = 0, pair = 0;
    hostOpcode(QE_ENGINE_AUDIODEVICE_GET, &deviceId);
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size);
    hostOpcode(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair);

    // Every preference of the quit goes into the file in one save.
    ConfigBatch prefs(_prefsDomain);
    // A start-up list that held no audio device at all (no JACK server)
    // gave the user nothing to choose: the saved device, pair, rate and
    // buffer size stay as the file has them. A saved device missing from a
    // list that held others is replaced, as it always was.
    const bool keepAudio = _audioDeviceCount == 0;
    if (keepAudio) {
        KLOG_I("no audio device was listed at start: the saved audio device settings are kept");
    } else {
        std::string deviceName;
        int api = -1;
        if (!findAudioDeviceById(deviceName, deviceId)) {
            KLOG_E("Cannot find audio device name:" << deviceId);
        } else {
            for (uint32_t i = 0; i < _audioDeviceCount; ++i)
                if (static_cast<unsigned>(_audioDevices[i].id) == deviceId) api = _audioDevices[i].apiCode;
        }
        prefs.writeString("audiodevice", deviceName);
        prefs.writeInt("audiodeviceapi", api);
        prefs.writeInt("audiodevicestereopair", pair);
    }

    listMIDIDevices();
    if (_midiDeviceCount > 0) {
        const uint32_t capacity = _midiDeviceCount;
        if (hostOpcode(QE_ENGINE_MIDIDEVICE_LIST, _midiDevices.data(), &_midiDeviceCount, capacity, 0) != 0)
            KLOG_E("error trying to get the MIDI Devices list before saving Preferences");
        if (_midiDeviceCount > capacity) _midiDeviceCount = capacity;
    }
    QEIdList used;
    hostOpcode(QE_ENGINE_MIDIDEVICE_GETUSED, &used);
    // The same for MIDI: nothing was listed at start and nothing is in use.
    if (_startupMidiDeviceCount == 0 && used.empty()) {
        KLOG_I("no MIDI device was listed at start: the saved MIDI devices are kept");
    } else {
        prefs.writeInt("nbmididevice", static_cast<int>(used.size()));
        std::string name;
        for (size_t i = 0; i < used.size(); ++i) {
            const unsigned id = static_cast<unsigned>(used[i]);
            if (!findMIDIDeviceById(name, id)) KLOG_E("Cannot find midi device name:" << id);
            prefs.writeString(midiDeviceKey(static_cast<unsigned>(i)), name);
        }
    }
    if (!keepAudio) {
        prefs.writeInt("samplerate", rate);
        prefs.writeInt("buffersize", size);
    }
    if (!prefs.commit()) KLOG_E("cannot save the preferences into " << _prefsDomain);

    hostOpcode(QE_ENGINE_AUDIO_STOP);
    hostOpcode(QE_ENGINE_SHUTDOWN);
    return Application::terminate();
}

void SamplerApplication::innerLoadChunk(std::string const& path) {
    if (!_engineInitialized) {
        KLOG_I("innerLoadChunk init Engine");
        initEngine();
    }
    std::vector<unsigned char> bytes;
    int error = 0;
    const StateRead read = readStateFile(path, bytes, &error);
    switch (read) {
        case StateRead::CannotOpen: KLOG_E("load chunk cannot open file : " << path); break;
        case StateRead::Empty: KLOG_E("load chunk cannot read file : " << path); break;
        case StateRead::TooLarge: KLOG_E("load chunk failed for file : " << path); break;
        case StateRead::Ok: break;
    }
    if (read != StateRead::Ok) return showDocumentNotOpened(path, stateReadReason(read, error));
    // Loading the chosen document into the engine is the job.
    if (hostOpcode(QE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes.data(), nullptr, 0, 0, static_cast<long>(bytes.size())) != 0) {
        KLOG_E("load chunk failed for file : " << path);
        showDocumentNotOpened(path, kRefusedDocumentReason);
    }
}

void SamplerApplication::onLoadChunk() {
    const std::string path = selectFile("Load kelt file", "kelt", true);
    if (!path.empty()) innerLoadChunk(path);
}

namespace {

// Asks the engine for its state and hands it to `save`; answers whether the
// engine gave one. The bytes stay the engine's until the end opcode.
template <typename Save>
bool withEngineState(Save&& save) {
    void* data = nullptr;
    int64_t size = 0;
    if (hostOpcode(QE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size) != 0) return false;
    save(static_cast<const unsigned char*>(data), size < 0 ? 0 : static_cast<size_t>(size));
    hostOpcode(QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END);
    return true;
}

}  // namespace

void SamplerApplication::onSaveChunk() {
    const std::string path = selectFile("Save kelt file", "kelt", false);
    if (!path.empty()) saveChunk(path);
}

void SamplerApplication::saveChunk(std::string const& path) {
    withEngineState([&](const unsigned char* data, size_t size) {
        switch (writeStateFile(path, data, size)) {
            case StateWrite::CannotCreate: KLOG_E("failed to create file : " << path); break;
            case StateWrite::CannotWrite: KLOG_E("failed to save chunk to : " << path); break;
            case StateWrite::NotOwner:
                KLOG_E("failed to save chunk to : " << path << " (it belongs to " << stateFileOwner(path)
                                                     << "; it is left as it is)");
                break;
            case StateWrite::Ok: break;
        }
    });
}

void SamplerApplication::saveDefaultChunk() {
    const std::string path = defaultDocumentPath();
    withEngineState([&](const unsigned char* data, size_t size) {
        const StateWrite written = writeStateFile(path, data, size);
        if (written == StateWrite::NotOwner)
            KLOG_E("failed to save chunk to : " << path << " (it belongs to " << stateFileOwner(path)
                                                 << "; it is left as it is)");
        else if (written != StateWrite::Ok)
            KLOG_E("failed to save chunk to : " << path);
    });
}

}  // namespace vantor::samplerapp
