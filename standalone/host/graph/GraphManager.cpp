/*
 * Renders the stereo output by collecting MIDI events, letting each slot's module play them,
 * summing the slots through their dry gains and applying the master gain; the recorder and the
 * meters then read the finished output. Structural changes to the slots and devices hold the same
 * mutex that runGraphStereo only tries to take, so a block is skipped rather than made to wait.
 * init has to run before blocks are rendered, since it creates the gain, recorder, player and
 * meters. Objects handed to the graph belong to it and are deleted by it.
 */
#include "GraphManager.h"

#include <algorithm>
#include <cstring>

#include "AudioDevice.h"
#include "CoreLog.h"
#include "MIDIDevice.h"
#include "MIDIFilePlayer.h"
#include "VTC/Alloc.h"

namespace vantor {

// Insertion sort in place, so nothing is allocated during a block, and a list that is already in
// order costs one pass. The strict comparison keeps events with equal offsets in the order they
// were collected: offsets 0, 64, 32, 64 become 0, 32, 64, 64 with the two 64s unswapped, which
// matters when a note-off and a note-on share a frame.
void midiSort(MIDIEventList& events) {
    const size_t n = events.size();
    for (size_t i = 1; i < n; ++i) {
        if (events[i - 1].frameOffset <= events[i].frameOffset) continue;
        const MIDIEvent moving = events[i];
        size_t j = i;
        while (j > 0 && events[j - 1].frameOffset > moving.frameOffset) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = moving;
    }
}

namespace {

// Holds "Graph" for a structural change on the main thread.
class GraphLock {
public:
    // Waits for a running block to finish. The destructor releases the mutex on early returns too,
    // which removeInstrument relies on when the slot is empty.
    explicit GraphLock(MutexOLD& m) : _m(m) { _m.lock(); }
    ~GraphLock() { _m.unlock(); }
    GraphLock(const GraphLock&) = delete;
    GraphLock& operator=(const GraphLock&) = delete;

private:
    MutexOLD& _m;
};

void clear(float* buffer, unsigned long frames) { std::memset(buffer, 0, frames * sizeof(float)); }

}  // namespace

// Reserves room up front so that collecting events during a block does not allocate while they fit
// in kReservedEvents.
GraphManager::GraphManager() { _blockEvents.reserve(kReservedEvents); }

GraphManager::~GraphManager() {
    // No processing thread starts another block on a graph being deleted.
    BlockRenderer::withdraw(this);
    // Ends a running recording the safe way before the recorder goes.
    if (_recorder != nullptr) stopRecording();
    delete _audioDevice;
    _audioDevice = nullptr;
    // Modules and devices were created by the callers of addInstrument, addMIDIDevice and
    // setAudioDevice, but the graph has owned them since; the gains, recorder, player and meters
    // it made itself.
    for (auto& [slot, module] : _slots) delete module;
    _slots.clear();
    for (auto& [slot, gain] : _dryGains) delete gain;
    _dryGains.clear();
    for (auto& [id, device] : _inputDevices) delete device;
    _inputDevices.clear();
    for (auto& [id, device] : _outputDevices) delete device;
    _outputDevices.clear();
    delete _masterGain;
    delete _recorder;
    delete _player;
    delete _leftMeter;
    delete _rightMeter;
    freeBuffers();
}

// Replaces both work buffers to match the current block size. It takes no lock, so it must not
// overlap a running block.
void GraphManager::allocateBuffers() {
    freeBuffers();
    // Without settings or with a zero block size the buffers stay null, and runGraphStereo then
    // returns before it uses _dsp.
    if (_dsp == nullptr || _dsp->blockSize == 0) return;
    _slotBuffer = alloc_2d<float>(2, _dsp->blockSize, nullptr);
    _mixBuffer = alloc_2d<float>(2, _dsp->blockSize, nullptr);
    if (_slotBuffer == nullptr || _mixBuffer == nullptr) {
        corelog::error("GraphManager: cannot allocate the block buffers");
        // One of the two allocations may have succeeded. Releasing both keeps them null together,
        // so the check of _mixBuffer alone in runGraphStereo also covers _slotBuffer.
        freeBuffers();
        return;
    }
    // Nonzero whenever the buffers exist; the loop in runGraphStereo advances by at most this many
    // frames and would never end with zero.
    _bufferFrames = _dsp->blockSize;
}

void GraphManager::freeBuffers() {
    if (_slotBuffer != nullptr) free_2d(_slotBuffer, nullptr);
    if (_mixBuffer != nullptr) free_2d(_mixBuffer, nullptr);
    _slotBuffer = nullptr;
    _mixBuffer = nullptr;
    _bufferFrames = 0;
}

void GraphManager::init(const Context* context, const DSPInfo* dsp) {
    _context = context;
    _dsp = dsp;
    allocateBuffers();
    _masterGain = new StereoGainModule();
    _masterGain->init(context, dsp);
    _masterGain->setGain(1.0f);
    _recorder = new StereoFileOutputModule();
    _recorder->init(context, dsp);
    _player = new MIDIFilePlayer(1);
    _player->init(context, dsp);
    _leftMeter = new AudioStatKeeper();
    _rightMeter = new AudioStatKeeper();
    // Comes last because a block uses the recorder and both meters without checking them for null.
    BlockRenderer::install(this);
}

void GraphManager::start() {
    for (auto& [slot, module] : _slots) module->start();
    // Clears the level and hold of the previous run; getStats then answers false until the first
    // new block has been measured.
    if (_leftMeter) _leftMeter->reinit();
    if (_rightMeter) _rightMeter->reinit();
    for (auto& [id, device] : _inputDevices) device->start();
    for (auto& [id, device] : _outputDevices) device->start();
}

void GraphManager::stop() {
    for (auto& [slot, module] : _slots) module->stop();
    for (auto& [id, device] : _inputDevices) device->stop();
    for (auto& [id, device] : _outputDevices) device->stop();
}

// Keeps the pointer, not a copy: each runGraphStereo call reads the sample rate and block duration
// through it, so the settings must stay alive until they are replaced or the graph is gone.
void GraphManager::setDSPInfo(const DSPInfo* dsp) {
    _dsp = dsp;
    if (_audioDevice) _audioDevice->setDSPInfo(dsp);
    if (_player) _player->setDSPInfo(dsp);
    for (auto& [id, device] : _inputDevices) device->setDSPInfo(dsp);
    for (auto& [id, device] : _outputDevices) device->setDSPInfo(dsp);
    for (auto& [slot, module] : _slots) module->setDSPInfo(dsp);
    for (auto& [slot, gain] : _dryGains) gain->setDSPInfo(dsp);
    if (_masterGain) _masterGain->setDSPInfo(dsp);
    if (_recorder) _recorder->setDSPInfo(dsp);
    allocateBuffers();
}

// ---------------------------------------------------------------- slots

Module* GraphManager::slotModule(long slot, const char* operation) {
    // An empty slot is logged under the caller's operation name. getInstrument is the silent
    // lookup for callers to whom an empty slot is no error.
    auto it = _slots.find(slot);
    if (it == _slots.end()) {
        corelog::error(std::string("GraphManager::") + operation + ", no instrument in slot: " + std::to_string(slot));
        return nullptr;
    }
    return it->second;
}

Module* GraphManager::getInstrument(long slot) {
    auto it = _slots.find(slot);
    return it == _slots.end() ? nullptr : it->second;
}

// Takes ownership of the module only when it answers true; after a refusal the caller still has to
// delete it. The module is neither initialised nor started here.
bool GraphManager::addInstrument(long slot, Module* module) {
    if (_slots.count(slot) != 0) {
        corelog::error("GraphManager::addInstrument, already an instrument in slot: " + std::to_string(slot));
        return false;
    }
    // Built before the lock is taken, so that blocks are held off only for the two map insertions.
    auto* gain = new StereoGainModule();
    gain->init(_context, _dsp);
    GraphLock lock(_mutex);
    _slots[slot] = module;
    _dryGains[slot] = gain;
    return true;
}

bool GraphManager::removeInstrument(long slot) {
    Module* module = nullptr;
    StereoGainModule* gain = nullptr;
    {
        GraphLock lock(_mutex);
        module = slotModule(slot, "removeInstrument");
        if (module == nullptr) return false;
        _slots.erase(slot);
        auto g = _dryGains.find(slot);
        if (g != _dryGains.end()) {
            gain = g->second;
            _dryGains.erase(g);
        }
    }
    // Deleted outside the lock: the engine's teardown may take a while.
    delete module;
    delete gain;
    return true;
}

bool GraphManager::showInstrumentUI(long slot, void* parent) {
    Module* m = slotModule(slot, "showInstrumentUI");
    return m != nullptr && m->showUI(parent) != 0;
}

bool GraphManager::closeInstrumentUI(long slot) {
    Module* m = slotModule(slot, "closeInstrumentUI");
    return m != nullptr && m->closeUI(true) != 0;
}

bool GraphManager::isInstrumentUIShown(long slot, bool& shown) {
    Module* m = slotModule(slot, "isInstrumentUIShown");
    shown = m != nullptr && m->isUIShown();
    return m != nullptr;
}

bool GraphManager::saveInstrumentChunk(long slot, unsigned char** data, long& size) {
    Module* m = slotModule(slot, "saveInstrumentChunk");
    return m != nullptr && m->saveChunk(data, size);
}

bool GraphManager::saveInstrumentChunkEnd(long slot) {
    Module* m = slotModule(slot, "saveInstrumentChunkEnd");
    return m != nullptr && m->saveChunkEnd() != 0;
}

bool GraphManager::loadInstrumentChunk(long slot, unsigned char* data, long size) {
    Module* m = slotModule(slot, "loadInstrumentChunk");
    return m != nullptr && m->loadChunk(data, size);
}

bool GraphManager::getInstrumentDryGain(long slot, float& gain) {
    if (slotModule(slot, "getInstrumentDryGain") == nullptr) return false;
    // at() would throw on a missing entry, but addInstrument and removeInstrument change _slots
    // and _dryGains together, so a filled slot also has a gain.
    gain = _dryGains.at(slot)->getGain();
    return true;
}

bool GraphManager::setInstrumentDryGain(long slot, float gain) {
    if (slotModule(slot, "setInstrumentDryGain") == nullptr) return false;
    _dryGains.at(slot)->setGain(gain);
    return true;
}

// ---------------------------------------------------------------- gains, meters, devices

float GraphManager::getMasterGain() { return _masterGain ? _masterGain->getGain() : 0.0f; }

void GraphManager::setMasterGain(float gain) {
    if (_masterGain) _masterGain->setGain(gain);
}

bool GraphManager::getAudioStatForChannel(int channel, bool& clipped, float& level, float& peak, float& peakSample) {
    AudioStatKeeper* meter = channel == 0 ? _leftMeter : channel == 1 ? _rightMeter : nullptr;
    if (channel != 0 && channel != 1) {
        corelog::error("GraphManager::getAudioStatForChannel bad channel number : " + std::to_string(channel));
        return false;
    }
    // Also false when no block has been measured since the last read, which is not logged, unlike
    // a bad channel number.
    return meter != nullptr && meter->getStats(clipped, level, peak, peakSample);
}

void GraphManager::setAudioDevice(AudioDevice* device) {
    GraphLock lock(_mutex);
    // The old device is deleted with the mutex held, so a block that arrives meanwhile is skipped,
    // not blocked. Passing null just removes the device.
    delete _audioDevice;
    _audioDevice = device;
}

void GraphManager::addMIDIDevice(long id, MIDIDevice* device) {
    GraphLock lock(_mutex);
    auto& map = device->getDeviceType() == DeviceIOInput ? _inputDevices : _outputDevices;
    auto it = map.find(id);
    // A different device under the same id is replaced and deleted; adding the same pointer again
    // must not delete it, as it goes straight back into the map.
    if (it != map.end() && it->second != device) delete it->second;
    map[id] = device;
}

void GraphManager::removeMIDIDevice(long id) {
    MIDIDevice* gone = nullptr;
    {
        GraphLock lock(_mutex);
        // Inputs are searched first, so if an input and an output share an id, one call removes
        // only the input. getMIDIDevice uses the same order.
        auto in = _inputDevices.find(id);
        if (in != _inputDevices.end()) {
            gone = in->second;
            _inputDevices.erase(in);
        } else {
            auto out = _outputDevices.find(id);
            if (out != _outputDevices.end()) {
                gone = out->second;
                _outputDevices.erase(out);
            }
        }
    }
    // Deleted after the lock is released, so a slow close does not cost blocks; for an unknown id
    // this deletes null, which does nothing.
    delete gone;
}

MIDIDevice* GraphManager::getMIDIDevice(long id) {
    auto in = _inputDevices.find(id);
    if (in != _inputDevices.end()) return in->second;
    auto out = _outputDevices.find(id);
    return out != _outputDevices.end() ? out->second : nullptr;
}

// Appends to ids without clearing it. Kind 0 adds the inputs, 1 the outputs and 2 both, inputs
// first; other values add nothing.
void GraphManager::getUsedMIDIDevice(std::vector<long>& ids, int kind) {
    if (kind == 0 || kind == 2)
        for (auto& [id, device] : _inputDevices) ids.push_back(device->getDeviceId());
    if (kind == 1 || kind == 2)
        for (auto& [id, device] : _outputDevices) ids.push_back(device->getDeviceId());
}

// ---------------------------------------------------------------- MIDI file

bool GraphManager::setMIDIFile(const char* path, std::string* reason) {
    return _player != nullptr && _player->setMIDIFile(path, reason);
}

double GraphManager::getMIDIFilePos() { return _player ? _player->getNormalisedPos() : 0.0; }

bool GraphManager::seekMIDIFile(int percent) {
    // Dividing by 100.0 keeps the fraction: 25 becomes 0.25, where an integer division would give
    // 0.
    if (_player) _player->seek(percent / 100.0);
    return true;
}

bool GraphManager::startMIDIFile() { return _player != nullptr && _player->Play() != 0; }

bool GraphManager::stopMIDIFile() { return _player != nullptr && _player->Stop() != 0; }

// ---------------------------------------------------------------- recording

bool GraphManager::setRecordingFile(const std::string& path, unsigned fileType, unsigned extended, unsigned bits) {
    return _recorder != nullptr && _recorder->setRecordingFile(path, static_cast<int>(fileType),
                                                               static_cast<int>(extended), static_cast<int>(bits));
}

bool GraphManager::startRecording() { return _recorder != nullptr && _recorder->startRecording(); }

bool GraphManager::stopRecording() {
    if (_recorder == nullptr) return false;
    StreamedAudioFileWrite* file = nullptr;
    {
        // Once this returns no block writes into the file any more.
        GraphLock lock(_mutex);
        file = _recorder->endRecording();
    }
    if (file == nullptr) return false;
    // The file is already detached from the recorder, so closing it needs no lock and rendering
    // goes on meanwhile.
    _recorder->closeRecordingFile(file);
    return true;
}

bool GraphManager::isRecording() { return _recorder != nullptr && _recorder->isRecording(); }

void GraphManager::getRecordingInfo(unsigned long& kiloBytes, unsigned long& seconds) {
    if (_recorder) _recorder->getRecordingInfo(kiloBytes, seconds);
}

// ---------------------------------------------------------------- the block

void GraphManager::runGraphStereo(float** out, unsigned long frames) {
    // The processing thread must not wait for the main thread. A skipped call is counted and
    // leaves out unwritten.
    if (!_mutex.tryLock()) {
        _skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (_mixBuffer == nullptr || _masterGain == nullptr) {
        _mutex.unlock();
        return;
    }
    const double sampleRate = _dsp->sampleRate;
    const double blockDuration = _dsp->blockDuration;
    unsigned long done = 0;
    // A caller's block longer than the graph's block size runs as several.
    while (done < frames) {
        // With 512 buffer frames, a call for 1200 frames runs as 512, 512 and 176, each piece
        // collecting its own MIDI events.
        const unsigned long n = std::min<unsigned long>(frames - done, _bufferFrames);
        float* dest[2] = {out[0] + done, out[1] + done};
        clear(_mixBuffer[0], n);
        clear(_mixBuffer[1], n);

        // The sources are drained once per block; every slot reads the same
        // list (a module only reads it).
        _blockEvents.clear();
        for (auto& [id, device] : _inputDevices) device->getMIDIEvents(_blockEvents);
        if (_player != nullptr) {
            _player->fireSyncInfo();
            _player->getMIDIEvents(_blockEvents);
        }
        midiSort(_blockEvents);

        for (auto& [slot, module] : _slots) {
            // Cleared for each slot, so a module that writes nothing adds silence instead of the
            // previous slot's sound.
            clear(_slotBuffer[0], n);
            clear(_slotBuffer[1], n);
            module->processMIDIStereo(_blockEvents, nullptr, _slotBuffer, n, false);
            auto gain = _dryGains.find(slot);
            // The final true adds to the mix; overwriting would leave only the last slot audible.
            if (gain != _dryGains.end()) gain->second->processStereo(_slotBuffer, _mixBuffer, n, true);
        }
        _blockEvents.clear();

        _masterGain->processStereo(_mixBuffer, dest, n, false);
        // Placed after the master gain, so the recording and the meters follow the master volume
        // and see the same samples as the output.
        _recorder->processStereo(dest, nullptr, n, false);
        _leftMeter->process(dest[0], static_cast<long>(n), sampleRate, blockDuration);
        _rightMeter->process(dest[1], static_cast<long>(n), sampleRate, blockDuration);
        done += n;
    }
    _mutex.unlock();
}

}  // namespace vantor
