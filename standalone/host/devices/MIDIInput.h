#pragma once
// The standalone's MIDI input layer over the system MIDI service (JACK MIDI,
// platform/JackMIDIClient.h):
//
// - a process-wide table of every MIDI endpoint: other clients' MIDI input
//   ports (destinations) and output ports (sources), then the application's
//   own virtual endpoints, each under a key that is its device id elsewhere;
// - MIDIDriver: one port of ours (or one virtual endpoint) with a 4096-entry
//   ring of received messages;
// - the notification handler that follows endpoints coming and going and
//   tells the device manager (DeviceManager::addMIDIDevice / removeMIDIDevice).
//
// Keys: destination i is i, source i is D + i, virtual destination i is
// D + S + i, virtual source i is D + S + (number of virtual destinations) + i;
// endpoints that appear later take the next key of a counter that is never
// reset.
//
// Threads: the table, the drivers' construction and destruction and the
// notifications belong to the main thread. MIDIDriver::receive runs on the
// MIDI service's process thread and is the ring's only writer;
// MIDIDriver::getMessage runs on the audio or offline render thread and is
// its only reader. Neither side waits for the other.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module.h"
#include "platform/JackMIDIClient.h"

namespace vantor {

// One received message: up to four bytes (status first) and its time stamp
// in nanoseconds of the MIDI service's clock.
struct DriverMIDIEvent {
    uint8_t bytes[4];
    uint64_t timeStamp;
};

// Splits one packet of raw MIDI bytes into 4-byte messages. A 0xF0 byte ends
// the scan (system exclusive data is not delivered); every status byte but
// the first starts a new message; a message keeps its first four bytes and
// drops the running-status data that follows a complete message. store is
// called with each message's four bytes (unused bytes 0).
template <class Store>
void splitMIDIPacket(const uint8_t* data, size_t size, Store&& store) {
    uint8_t message[4] = {0, 0, 0, 0};
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte == 0xF0) break;
        if ((byte & 0x80) != 0 && i != 0) {
            store(message);
            message[0] = message[1] = message[2] = message[3] = 0;
            used = 0;
        }
        if (used < 4) message[used++] = byte;
    }
    if (message[0] != 0) store(message);
}

// The ring between the MIDI service's process thread (push) and the audio
// thread (pop). Full: the newest message is dropped and counted, so the
// ring never wraps into looking empty.
class MIDIRing {
public:
    static constexpr uint32_t kEntries = 4096;

    // Writer side.
    bool push(const DriverMIDIEvent& event);
    // Reader side: the oldest message; false when empty. Applies a pending
    // flush request first.
    bool pop(DriverMIDIEvent& event);
    // Reader side: drops everything unread.
    void flush();
    // Any thread: drops, at the reader's next pop, everything written so far.
    void requestFlush();

    uint64_t dropped() const { return _dropped.load(std::memory_order_relaxed); }

private:
    // Counts of messages written and read; the slot is the count modulo
    // kEntries, which must divide 2^32.
    static_assert((kEntries & (kEntries - 1)) == 0, "the counts wrap at 2^32");
    DriverMIDIEvent _entries[kEntries] = {};
    std::atomic<uint32_t> _write{0};
    std::atomic<uint32_t> _read{0};
    std::atomic<uint32_t> _flushTo{0};
    std::atomic<bool> _flushPending{false};
    std::atomic<uint64_t> _dropped{0};
};

// An incoming message's sample offset in the block. With reduceJitter the
// previous block's span of time (lastBlockTime, lastBlockTime + elapsed) is
// mapped onto the block: offset = (stamp - lastBlockTime) / elapsed *
// blockSize, truncated, at most blockSize - 1, 0 for a stamp before the span
// or an empty span. Without it the index-th message of the block lands on
// min(index, blockSize - 1).
int32_t midiFrameOffset(uint64_t stamp, uint64_t lastBlockTime, uint64_t elapsed, uint64_t blockSize,
                        bool reduceJitter, uint32_t index);
// trunc(1042 / (sampleRate / blockSize)), at least 32.
uint32_t maxMIDIEventsPerBlock(double sampleRate, uint64_t blockSize);
// Jitter reduction pays off only for blocks of 12 ms and longer.
bool reduceMIDIJitter(double blockDurationSeconds);
// The base of the virtual endpoints' unique ids: prefix + offset, or, while
// taken(id) refuses it, the prefix raised by 32, at most maxTries times.
// False when every try was refused (prefix keeps its last value).
bool chooseVirtualIDPrefix(uint32_t& prefix, uint32_t offset, const std::function<bool(uint64_t)>& taken,
                           int maxTries = 64);

// One endpoint of the table.
struct MIDIDeviceInfo {
    std::string kind;      // "virtual" for the application's own endpoints
    std::string name;      // the port's "client:port", "Non working" or the virtual name
    uint32_t input = 0;    // brings MIDI in: a source or a virtual destination
    uint32_t output = 0;   // a destination or a virtual source
    uint32_t key = 0;
    uint8_t working = 0;
};

// A port of ours with its ring.
class MIDIDriver : public Contextual, public platform::MIDIReceiver {
public:
    // The driver of a virtual endpoint; receiving ones get a ring.
    MIDIDriver(bool input, const std::string& unused);
    // The driver of a listed endpoint: for a source an input port named
    // "Input port<key>" connected to it, for a destination an output port
    // named "Output port<key>". Throws std::runtime_error when the endpoint
    // is unknown or the port cannot be made.
    explicit MIDIDriver(unsigned key);
    ~MIDIDriver() override;

    MIDIDriver(const MIDIDriver&) = delete;
    MIDIDriver& operator=(const MIDIDriver&) = delete;

    // Starts storing messages; what was left from an earlier run is dropped.
    void start(const Context* context);
    void stop();
    bool isStarted() const { return _started.load(std::memory_order_acquire); }
    // Reader side.
    bool getMessage(DriverMIDIEvent* event);
    void flushMessages();

    // The process thread's entry: one event of the port.
    void receive(const uint8_t* bytes, size_t size, uint64_t stampNs) override;

    bool isInput() const { return _input; }
    bool isVirtual() const { return _virtual; }
    jack_port_t* port() const { return _port; }
    void setPort(jack_port_t* port) { _port = port; }
    MIDIRing* ring() const { return _ring.get(); }

private:
    std::atomic<bool> _started{false};
    bool _input = false;
    bool _virtual = false;
    jack_port_t* _port = nullptr;   // our port (the virtual endpoint's port for a virtual driver)
    std::string _connectedSource;   // the source our input port listens to
    std::string _destination;       // the destination of an output driver
    std::unique_ptr<MIDIRing> _ring;
};

// Declares the virtual endpoints to create when the table is built.
void MIDI_CreateVirtualDevices(int idPrefix, const std::vector<std::string>& innames,
                               const std::vector<std::string>& outnames);
// Builds the table on first use, then appends every key in ascending order.
void MIDI_GetDeviceIDs(std::vector<int>& ids);
MIDIDeviceInfo* MIDI_GetDeviceInfo(int key);
MIDIDriver* MIDI_GetMIDIDriverForVirtualDriver(unsigned long key);
// Closes the client, deletes the virtual drivers and empties the table,
// which can be built again afterwards. Answers 1.
int MIDI_Terminate();
// The unique id given to a virtual endpoint (0 for any other key).
uint64_t MIDI_GetVirtualUniqueID(int key);

// Runs the queued endpoint notifications now (main thread); the application's
// main loop runs them by itself. Answers how many ran.
size_t MIDI_DispatchNotifications();
// Nanoseconds on the MIDI service's clock.
uint64_t MIDI_NowNs();
// The MIDI client, or null before the table is built or without a server.
platform::JackMIDIClient* MIDI_GetClient();

}  // namespace vantor
