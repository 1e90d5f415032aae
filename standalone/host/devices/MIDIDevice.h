#pragma once
// What the host core asks of a MIDI device held by the graph: its events of
// every block and its identity. The MIDI input layer derives its device from
// this class and is created by MIDIDeviceFactory's device maker
// (MIDIDeviceFactory.h).
//
// Threads: init, acquire, start, stop and destruction on the main thread;
// getMIDIEvents on the audio or offline render thread, where it must not
// allocate beyond the list's reserved room, block or log.
#include "DeviceIOType.h"
#include "Module.h"

namespace vantor {

class MIDIDevice : public Module {
public:
    ~MIDIDevice() override = default;

    // Marks the endpoint taken in the device manager.
    virtual void acquire() = 0;
    // Appends the events received since the previous call, each once.
    virtual void getMIDIEvents(MIDIEventList& events) = 0;
    virtual int getDeviceId() const = 0;
    virtual DeviceIOType getDeviceType() const = 0;
};

}  // namespace vantor
