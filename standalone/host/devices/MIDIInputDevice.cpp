/*
 * Turns the messages a MIDI driver has collected into timed events for each audio block. init
 * binds the driver and derives the event limit and the jitter setting from the DSP info; until it
 * succeeds, getMIDIEvents returns without touching the list. The main thread reaches the audio
 * thread's time span only through an atomic flag: start raises it, and the next getMIDIEvents
 * lowers it and restarts the span.
 */
#include "MIDIInputDevice.h"

#include <exception>

#include "CoreLog.h"
#include "DeviceManager.h"

namespace vantor {

MIDIInputDevice::MIDIInputDevice(const std::string& moduleName, int id, uint32_t inputs, uint32_t outputs,
                                 DeviceIOType type, const std::string& displayName)
    : _deviceId(static_cast<uint32_t>(id)),
      _numInputs(inputs),
      _numOutputs(outputs),
      _moduleName(moduleName),
      _displayName(displayName),
      _deviceType(type) {
    corelog::info("MIDIDevice:  id:" + std::to_string(id) + " ins:" + std::to_string(inputs) +
                  " outs:" + std::to_string(outputs) + " name:" + displayName + " allocated!");
}

// The branch repeats init's choice: a driver made with new there is deleted here, a borrowed one
// is only stopped. The device manager is told last, when the driver pointer is already null.
MIDIInputDevice::~MIDIInputDevice() {
    if (!isVirtual()) {
        try {
            delete _driver;
        } catch (const std::exception& e) {
            corelog::error(std::string("MIDIDevice:") + e.what());
        } catch (...) {
            corelog::error("unknown exception on MIDIDevice dtor " + _displayName);
        }
    } else if (_driver != nullptr) {
        // The shared driver outlives this device; it only stops hearing.
        _driver->stop();
    }
    _driver = nullptr;
    if (DeviceManager::created()) DeviceManager::instance()->releaseMIDIDevice(getContext(), getDeviceId());
}

bool MIDIInputDevice::isVirtual() const { return _moduleName.find("MidiVirtual") != std::string::npos; }

bool MIDIInputDevice::init(const Context* context, const DSPInfo* dsp) {
    setContext(context);
    _dsp = dsp;
    try {
        _driver = isVirtual() ? MIDI_GetMIDIDriverForVirtualDriver(_deviceId) : new MIDIDriver(_deviceId);
    } catch (const std::exception& e) {
        corelog::error(std::string("MIDIDevice::init()") + e.what());
        return false;
    } catch (...) {
        corelog::error("ERROR: init Of MIDIDevice " + _displayName);
        return false;
    }
    if (_driver == nullptr) return false;
    // Without DSP info the defaults stay: 32 events a block and jitter reduction on.
    if (dsp != nullptr) {
        _maxEvents = maxMIDIEventsPerBlock(dsp->sampleRate, dsp->blockSize);
        _reduceJitter = reduceMIDIJitter(dsp->blockDuration);
    }
    corelog::info("MIDI Dev:" + std::to_string(_deviceId) + " init reduceJitter:" + (_reduceJitter ? "1" : "0"));
    return true;
}

void MIDIInputDevice::setDSPInfo(const DSPInfo* dsp) {
    Module::setDSPInfo(dsp);
    if (dsp != nullptr) _reduceJitter = reduceMIDIJitter(dsp->blockDuration);
    corelog::info("MIDI Dev:" + std::to_string(_deviceId) + " setDSPInfo reduceJitter:" + (_reduceJitter ? "1" : "0"));
}

void MIDIInputDevice::start() {
    corelog::info("MIDIDevice::start()");
    try {
        if (_driver != nullptr) _driver->start(getContext());
    } catch (...) {
        corelog::error("MidiDevice: " + _moduleName + " unknown exception in start");
    }
    // Raised even when the driver is missing or its start throws. The audio thread owns
    // _lastBlockTime, so the reset is asked for here rather than written.
    _startPending.store(true, std::memory_order_release);
}

void MIDIInputDevice::stop() {
    corelog::info("MIDIDevice::stop()");
    try {
        if (_driver != nullptr) _driver->stop();
    } catch (...) {
        corelog::error("MidiDevice: " + _moduleName + " unknown exception in stop");
    }
}

void MIDIInputDevice::acquire() {
    if (DeviceManager::created()) DeviceManager::instance()->acquireMIDIDevice(getContext(), getDeviceId());
    corelog::info("MIDIDevice: " + _moduleName + " is acquired");
}

void MIDIInputDevice::getMIDIEvents(MIDIEventList& events) {
    if (_numInputs != 1 || _driver == nullptr || _dsp == nullptr) return;
    if (_startPending.exchange(false, std::memory_order_acq_rel)) _lastBlockTime = 0;
    const uint64_t blockSize = _dsp->blockSize;
    const uint64_t now = MIDI_NowNs();
    // A clock reading at or before the last block's end gives 0; the unsigned subtraction would
    // otherwise wrap to a huge span.
    const uint64_t elapsed = now > _lastBlockTime ? now - _lastBlockTime : 0;
    if (_dsp->offline) _driver->flushMessages();
    DriverMIDIEvent message;
    // Both limits are tested before a message is taken, so one that finds no room stays with the
    // driver. With room for 64 events and 60 present, at most 4 are added and push_back never
    // reallocates.
    for (uint32_t i = 0; i < _maxEvents && events.size() < events.capacity(); ++i) {
        if (!_driver->getMessage(&message)) break;
        MIDIEvent event{};
        event.status = message.bytes[0];
        event.data1 = message.bytes[1];
        event.data2 = message.bytes[2];
        event.zero = 0;
        event.timeStamp = static_cast<int64_t>(message.timeStamp);
        event.detune = 0.0f;
        event.frameOffset = midiFrameOffset(message.timeStamp, _lastBlockTime, elapsed, blockSize, _reduceJitter, i);
        events.push_back(event);
    }
    // Read again rather than reusing now, so the next span starts where this call's reading of the
    // driver ended.
    _lastBlockTime = MIDI_NowNs();
}

}  // namespace vantor
