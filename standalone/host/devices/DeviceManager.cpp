/*
 * Keeps the lists of audio and MIDI devices and the playback state of the registered contexts, and
 * sends play and stop either to the held audio devices or to a context's offline thread. The
 * platform's functions and the MIDI hooks sit in static slots shared by the whole program, and a
 * slot left empty is skipped. init() fills the lists through them; later calls find a device by id
 * or key and a context by its pointer, and an unknown one gives a null, false or zero answer or no
 * effect. The processing thread shares two atomics with the main thread, the sample counter and
 * the CPU load.
 */
#include "DeviceManager.h"

#include <string>

#include "AudioDevice.h"
#include "CoreLog.h"
#include "MIDIDevice.h"
#include "OfflineThread.h"
#include "VTC/PlatformMessages.h"

namespace vantor {

namespace {

// Being a function-local static, the table is built on first use, so it can be set before a
// DeviceManager exists. Its slots start empty, and calling an empty std::function throws, hence
// the test before a slot is called.
DeviceManager::DeviceLayer& deviceLayer() {
    static DeviceManager::DeviceLayer layer;
    return layer;
}

DeviceManager::MIDIEnableHook& midiEnableHook() {
    static DeviceManager::MIDIEnableHook hook;
    return hook;
}

DeviceManager::MIDIRecordListener& midiRecordListener() {
    static DeviceManager::MIDIRecordListener listener;
    return listener;
}

const std::string kRule(79, '-');

}  // namespace

void DeviceManager::setDeviceLayer(const DeviceLayer& layer) { deviceLayer() = layer; }

void DeviceManager::setMIDIEnableHook(const MIDIEnableHook& hook) { midiEnableHook() = hook; }

// Setting an empty function here or in setMIDIEnableHook switches the notification off again, as
// the callers test it first.
void DeviceManager::setMIDIRecordListener(const MIDIRecordListener& listener) { midiRecordListener() = listener; }

void DeviceManager::createVirtualMIDIDevices(int32_t idPrefix, const std::vector<std::string>& inputNames,
                                             const std::vector<std::string>& outputNames) {
    if (deviceLayer().createVirtualMIDI) deviceLayer().createVirtualMIDI(idPrefix, inputNames, outputNames);
}

void DeviceManager::terminateMIDI() {
    if (deviceLayer().terminateMIDI) deviceLayer().terminateMIDI();
}

void DeviceManager::reportServerShutdown(const std::string& reason) {
    corelog::error("The JACK server has shut down (" + reason + "): audio and MIDI have stopped");
    // The audio layer hears of it before the window opens, so whatever runs while the message is
    // up finds the layer already informed.
    if (deviceLayer().serverGone) deviceLayer().serverGone();
    popupModalMessageWindow(nullptr, "Audio Device",
                            "The JACK server has shut down (" + reason +
                                "), so audio and MIDI have stopped.\n\nStart the server again, then choose the "
                                "audio device in Preferences to play.");
}

DeviceManager::~DeviceManager() {
    // Offline threads end first: they were built with a reference to this manager, so the contexts
    // and device lists must outlive them.
    for (auto& [context, data] : _contexts) {
        if (data->offlineThread != nullptr) endOfflineThread(data->offlineThread);
        data->offlineThread = nullptr;
    }
    _contexts.clear();
    close();
    // close() frees the audio list but leaves the MIDI records, which are owned by this map and
    // end here.
    for (auto& [id, info] : _midiDevices) delete info;
    _midiDevices.clear();
}

void DeviceManager::init() {
    if (deviceLayer().audioVersion) corelog::info("Using " + deviceLayer().audioVersion());
    corelog::info("Initialising Devices...");
    corelog::info(kRule);
    _numAudioDevices = 0;
    if (deviceLayer().enumAudio) {
        const int n = deviceLayer().enumAudio(_audioDevices);
        // A negative count from the layer becomes 0, for example -1. This number is just for
        // reporting: lookups by id check the size of the list itself.
        _numAudioDevices = n > 0 ? n : 0;
    } else {
        corelog::info("No audio device layer: offline rendering only");
    }
    corelog::info("Now enumerating MIDI Devices...");
    if (deviceLayer().enumMIDI) deviceLayer().enumMIDI(_midiDevices);
    // Claims the names found at start-up, so that makeMIDIRecord sees them as taken when a later
    // endpoint needs a unique name. An endpoint with both directions enters both sets.
    for (auto& [id, info] : _midiDevices) {
        if (info->isInput) _inputNames.insert(info->uniqueName);
        if (info->isOutput) _outputNames.insert(info->uniqueName);
    }
    corelog::info(kRule);
}

void DeviceManager::close() {
    // An explicit close() may come before the destructor's own call; the flag, set before any
    // work, turns the second one into a no-op.
    if (_closed) return;
    _closed = true;
    corelog::info("DeviceManager::close() in");
    if (deviceLayer().closeAudio) deviceLayer().closeAudio();
    for (AudioDeviceInfo* info : _audioDevices) {
        // Deletes just the devices still held at this point. releaseAudioDevice sets free and
        // clears the pointer, so a device given back earlier is not deleted here.
        if (info != nullptr && info->free == 0 && info->valid != 0 && info->device != nullptr) delete info->device;
        delete info;
    }
    _audioDevices.clear();
    _numAudioDevices = 0;
    corelog::info("DeviceManager::close() out");
}

// ---------------------------------------------------------------- contexts

DMContextualData* DeviceManager::find(const Context* context) {
    // The pointer returned is borrowed: it stays good until removeContext or the destructor drops
    // the entry.
    auto it = _contexts.find(context);
    return it == _contexts.end() ? nullptr : it->second.get();
}

void DeviceManager::addContext(Instance* context) {
    // Adding a known context again keeps its state, so its sample counter and playing flag are not
    // reset.
    if (context == nullptr || find(context) != nullptr) return;
    auto data = std::make_unique<DMContextualData>();
    data->context = context;
    _contexts[context] = std::move(data);
}

void DeviceManager::removeContext(Instance* context) {
    auto it = _contexts.find(context);
    if (it == _contexts.end()) return;
    // The thread must have ended before the entry goes, because erasing it destroys the state and
    // the mutex of this context.
    if (it->second->offlineThread != nullptr) endOfflineThread(it->second->offlineThread);
    _contexts.erase(it);
}

void DeviceManager::endOfflineThread(OfflineThread* thread) {
    thread->stop();
    thread->die();
}

bool DeviceManager::playStopReq(const Context* context, bool play) {
    DMContextualData* data = find(context);
    if (data == nullptr) return false;
    // psr stays locked over the check of the playing flag and the switch itself, so setOffline
    // cannot replace the offline thread in between. A request for the state already in force logs
    // an error and returns false.
    data->psr.lock();
    corelog::info("###### PSR LOCK ACQUIRED ######");
    bool changed = false;
    if (play) {
        if (data->playing) {
            corelog::error("no play when playing");
        } else {
            corelog::info("playReq 1");
            corelog::info("playReq 2");
            changed = privPlay(*data);
            corelog::info("playReq 3");
        }
    } else {
        if (!data->playing) {
            corelog::error("no stop when not playing");
        } else {
            corelog::info("stopReq 1");
            changed = privStop(*data);
            corelog::info("stopReq 2");
            corelog::info("stopReq 3");
        }
    }
    corelog::info(std::string("###### PSR LOCK RELEASED ###### sc:") + (changed ? "1" : "0"));
    data->psr.unlock();
    return changed;
}

bool DeviceManager::privPlay(DMContextualData& data) {
    corelog::info("DeviceManager::privPlay()");
    const DSPInfo* dsp = data.context->getDSPInfo();
    bool result = false;
    // Without DSP info the context counts as online. When offline with no thread, or online with
    // no held and valid device, result stays false and the context stays stopped.
    if (dsp != nullptr && dsp->offline) {
        if (data.offlineThread != nullptr) result = data.offlineThread->start(data.context);
    } else {
        for (AudioDeviceInfo* info : _audioDevices)
            if (info->free == 0 && info->valid != 0 && info->device != nullptr) result = info->device->onPlay();
    }
    data.playing = result ? 1 : 0;
    return result;
}

bool DeviceManager::privStop(DMContextualData& data) {
    corelog::info("DeviceManager::privStop()");
    const DSPInfo* dsp = data.context->getDSPInfo();
    bool result = false;
    if (dsp != nullptr && dsp->offline) {
        // A thread that was not started has nothing to stop, so this reports no change.
        if (data.offlineThread != nullptr && data.offlineThread->isStarted()) result = data.offlineThread->stop();
    } else {
        for (AudioDeviceInfo* info : _audioDevices)
            if (info->free == 0 && info->valid != 0 && info->device != nullptr) result = info->device->onStop();
    }
    // Without this reset getCpuUsage would go on showing the load stored before the stop.
    if (result) data.cpuLoad.store(0.0f, std::memory_order_relaxed);
    // A stop that fails leaves the flag at 1, so another stop request is still accepted.
    data.playing = result ? 0 : 1;
    corelog::info(std::string("DeviceManager::privStop(), exiting, stateChanged:") + (result ? "1" : "0"));
    return result;
}

bool DeviceManager::isPlaying(const Context* context, bool lock) {
    DMContextualData* data = find(context);
    if (data == nullptr) return false;
    // Without the lock the flag is read at once, even in the middle of a switch. With it the call
    // waits for a running play, stop or offline switch and reports the state that results.
    if (!lock) return data->playing != 0;
    data->psr.lock();
    const bool playing = data->playing != 0;
    data->psr.unlock();
    return playing;
}

void DeviceManager::setOffline(const Context* context, bool offline) {
    DMContextualData* data = find(context);
    if (data == nullptr) return;
    data->psr.lock();
    corelog::info("###### PSR LOCK ACQUIRED for setOffline ######");
    corelog::info(std::string("DeviceManager::setOffline(") + (offline ? "1" : "0") + ")");
    // An existing thread is ended whichever way the switch goes, so turning offline mode on twice
    // gives a fresh thread and not two.
    if (data->offlineThread != nullptr) {
        endOfflineThread(data->offlineThread);
        data->offlineThread = nullptr;
    }
    if (offline) {
        auto* thread = new OfflineThread(*this);
        // If the thread did not come up, offlineThread stays null and a later offline play request
        // answers false.
        if (thread->running()) {
            data->offlineThread = thread;
        } else {
            corelog::error("DeviceManager::setOffline cannot start the offline render thread");
            delete thread;
        }
    }
    corelog::info("###### PSR LOCK RELEASED for setOffline ######");
    data->psr.unlock();
}

void DeviceManager::preGraph(const Context* context) {
    DMContextualData* data = find(context);
    if (data == nullptr) return;
    data->context->firePreGraphClockTick(data->sampleCounter.load(std::memory_order_relaxed));
}

void DeviceManager::postGraph(const Context* context) {
    DMContextualData* data = find(context);
    if (data == nullptr) return;
    // Both ticks of a block carry the position of its first sample, because the counter moves on
    // after the post tick. With a block size of 512 and a counter of 1024, preGraph and postGraph
    // both fire with 1024, then the counter becomes 1536.
    const uint64_t position = data->sampleCounter.load(std::memory_order_relaxed);
    data->context->firePostGraphClockTick(position);
    const DSPInfo* dsp = data->context->getDSPInfo();
    // Load and store are separate steps, so one thread at a time may process a context. Without
    // DSP info the position stands still.
    data->sampleCounter.store(position + (dsp ? dsp->blockSize : 0), std::memory_order_relaxed);
}

float DeviceManager::getCpuUsage(const Context* context) {
    DMContextualData* data = find(context);
    return data ? data->cpuLoad.load(std::memory_order_relaxed) : 0.0f;
}

void DeviceManager::setCpuUsage(const Context* context, float load) {
    // Relaxed order is enough, since the load is a lone value that announces no other data.
    if (DMContextualData* data = find(context)) data->cpuLoad.store(load, std::memory_order_relaxed);
}

uint64_t DeviceManager::getSampleCounter(const Context* context) {
    DMContextualData* data = find(context);
    return data ? data->sampleCounter.load(std::memory_order_relaxed) : 0;
}

// ---------------------------------------------------------------- audio devices

AudioDeviceInfo* DeviceManager::getAudioDeviceInfo(int id) {
    // With three devices in the list, ids 0 to 2 are valid while -1 and 3 give null.
    if (id < 0 || static_cast<size_t>(id) >= _audioDevices.size()) return nullptr;
    return _audioDevices[static_cast<size_t>(id)];
}

void DeviceManager::setAudioDevice(int id, AudioDevice* device) {
    // Storing the pointer does not mark the device as held. privPlay uses it once
    // acquireAudioDevice has also set free to 0 and the entry is valid.
    if (AudioDeviceInfo* info = getAudioDeviceInfo(id)) info->device = device;
}

void DeviceManager::acquireAudioDevice(const Context*, int id) {
    if (AudioDeviceInfo* info = getAudioDeviceInfo(id)) info->free = 0;
}

void DeviceManager::releaseAudioDevice(const Context* context, int id) {
    if (AudioDeviceInfo* info = getAudioDeviceInfo(id)) {
        info->free = 1;
        info->device = nullptr;
    }
    DMContextualData* data = find(context);
    // Frees the master role if this context had given it to the released device. The old id stays
    // in masterDevice and counts for nothing while hasMasterDevice is 0.
    if (data != nullptr && data->hasMasterDevice && data->masterDevice == id) data->hasMasterDevice = 0;
}

bool DeviceManager::setAudioDeviceMaster(const Context* context, int id) {
    DMContextualData* data = find(context);
    AudioDeviceInfo* info = getAudioDeviceInfo(id);
    // The first master stays until it is released: a second call is refused, even for the same id.
    // So is a device without outputs.
    if (data == nullptr || info == nullptr || data->hasMasterDevice || info->maxOutputs < 1) return false;
    data->masterDevice = id;
    data->hasMasterDevice = 1;
    return true;
}

// ---------------------------------------------------------------- MIDI devices

DMMIDIDeviceInfo* DeviceManager::getMIDIDeviceInfo(int id) {
    auto it = _midiDevices.find(id);
    return it == _midiDevices.end() ? nullptr : it->second;
}

void DeviceManager::listMIDIDevices(std::list<DMMIDIDeviceInfo*>& devices) {
    // Appends to the caller's list without clearing it. The records remain owned by the manager,
    // and removeMIDIDevice deletes them.
    for (auto& [id, info] : _midiDevices) devices.push_back(info);
}

void DeviceManager::setMIDIDevice(int id, MIDIDevice* device) {
    if (DMMIDIDeviceInfo* info = getMIDIDeviceInfo(id)) info->device = device;
}

void DeviceManager::acquireMIDIDevice(const Context*, int id) {
    if (DMMIDIDeviceInfo* info = getMIDIDeviceInfo(id)) info->free = 0;
}

void DeviceManager::releaseMIDIDevice(const Context*, int id) {
    DMMIDIDeviceInfo* info = getMIDIDeviceInfo(id);
    if (info == nullptr) return;
    corelog::info("DeviceManager : " + info->displayName + " was deallocated");
    info->free = 1;
    info->device = nullptr;
}

void DeviceManager::renameMIDIDevice(int id, const std::string& name) {
    corelog::info("TODO renaming :" + std::to_string(id) + " with " + name);
}

// ---------------------------------------------------------------- hot-plug

void DeviceManager::addMIDIDevice(int key) {
    // A key already listed is left as it is, so a repeated notification neither replaces nor leaks
    // a record.
    if (_midiDevices.count(key) != 0) return;
    if (!deviceLayer().makeMIDIRecord) return;
    DMMIDIDeviceInfo* record = deviceLayer().makeMIDIRecord(key, _inputNames, _outputNames);
    if (record == nullptr) return;
    _midiDevices[key] = record;
    if (midiRecordListener()) midiRecordListener()(key, true);

    // Unplugged devices are remembered as a direction and a unique name, not by key, as the
    // endpoint may return under another key. An input "Keys" is stored as (1, "Keys") and matches
    // a new input record of that name.
    const int direction = record->isInput ? 1 : 0;
    for (auto it = _disconnected.begin(); it != _disconnected.end(); ++it) {
        if (it->first != direction || it->second != record->uniqueName) continue;
        const std::string name = record->uniqueName;
        if (midiEnableHook()) midiEnableHook()(key, 1);
        corelog::info("newly connected device is re-enabled : " + name);
        // The hook may change the record, so it is looked up again, and the device is started if
        // it is now held and working.
        DMMIDIDeviceInfo* now = getMIDIDeviceInfo(key);
        if (now != nullptr && now->free == 0 && now->working && now->device != nullptr) now->device->start();
        // Erasing invalidates the iterator, so the loop must end here. One returning endpoint uses
        // up one remembered entry.
        _disconnected.erase(it);
        break;
    }
}

void DeviceManager::removeMIDIDevice(int key) {
    DMMIDIDeviceInfo* record = getMIDIDeviceInfo(key);
    // Just a device in use is remembered for re-enabling; an idle one leaves without a trace.
    if (record != nullptr && record->free == 0 && record->working) {
        corelog::info("removed MIDI Device is used : " + record->uniqueName);
        if (midiEnableHook()) midiEnableHook()(key, -1);
        _disconnected.emplace_back(record->isInput ? 1 : 0, record->uniqueName);
    }
    if (midiRecordListener()) midiRecordListener()(key, false);
    // The hook and the listener run outside code that may have dropped the record, so the earlier
    // pointer is not trusted.
    record = getMIDIDeviceInfo(key);
    if (record == nullptr) return;
    // Giving the name back lets the returning endpoint claim the same unique name, which
    // addMIDIDevice needs to find it among the disconnected ones.
    if (record->isInput)
        _inputNames.erase(record->uniqueName);
    else
        _outputNames.erase(record->uniqueName);
    delete record;
    _midiDevices.erase(key);
}

}  // namespace vantor
