#pragma once
// The graph's MIDI device for one endpoint of the MIDI input table
// (MIDIInput.h): it owns a driver for a listed endpoint, or borrows the
// shared driver of a virtual one ("MidiVirtual" module names), and turns the
// driver's messages into the events of each block.
//
// Threads: construction, init, setDSPInfo, start, stop, acquire and
// destruction run on the main thread; getMIDIEvents on the audio or offline
// render thread, where it reads the ring, never allocates beyond the list's
// reserved room, never blocks and never logs.
#include <atomic>
#include <cstdint>
#include <string>

#include "MIDIDevice.h"
#include "MIDIInput.h"

namespace vantor {

class MIDIInputDevice : public MIDIDevice {
public:
    MIDIInputDevice(const std::string& moduleName, int id, uint32_t inputs, uint32_t outputs, DeviceIOType type,
                    const std::string& displayName);
    ~MIDIInputDevice() override;

    // Binds the driver; false (the device cannot be used) when there is none.
    bool init(const Context* context, const DSPInfo* dsp) override;
    void setDSPInfo(const DSPInfo* dsp) override;
    void start() override;
    void stop() override;
    void acquire() override;
    void getMIDIEvents(MIDIEventList& events) override;
    int getDeviceId() const override { return static_cast<int>(_deviceId); }
    DeviceIOType getDeviceType() const override { return _deviceType; }

    uint32_t maxEventsPerBlock() const { return _maxEvents; }
    bool reduceJitter() const { return _reduceJitter; }
    MIDIDriver* driver() const { return _driver; }

private:
    bool isVirtual() const;

    uint32_t _deviceId;
    uint32_t _numInputs;
    uint32_t _numOutputs;
    std::string _moduleName;
    std::string _displayName;
    DeviceIOType _deviceType;
    uint32_t _maxEvents = 32;
    MIDIDriver* _driver = nullptr;
    bool _reduceJitter = true;
    // Audio thread: ns at the end of the previous block, 0 after start.
    uint64_t _lastBlockTime = 0;
    // Set by start (main thread), which may run while the graph already
    // pulls this device's events; the audio thread then restarts its span.
    std::atomic<bool> _startPending{false};
};

}  // namespace vantor
