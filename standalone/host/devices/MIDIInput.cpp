/*
 * Carries MIDI from JACK ports to the thread that renders audio, and keeps the table of endpoints
 * behind it. The table is built on the first request for ids or info, and later notifications add,
 * remove or rename entries and pass the change to the device manager. A driver's receive splits
 * each packet and pushes the messages into its ring, from which getMessage pops them; the started
 * flag decides whether anything is stored. The virtual endpoints have to be declared before the
 * table is first built, and MIDI_Terminate returns it to the unbuilt state.
 */
#include "MIDIInput.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "CoreLog.h"
#include "DeviceManager.h"

namespace vantor {

// ---------------------------------------------------------------- ring

// The indexes count messages ever written and read (wrapping at 2^32, a
// multiple of the ring's size); an entry's slot is its count modulo the
// size. Counts rather than slots tell a full ring from an empty one and
// tell whether the reader has already passed a flush mark.

bool MIDIRing::push(const DriverMIDIEvent& event) {
    const uint32_t w = _write.load(std::memory_order_relaxed);
    // The unsigned difference stays right across the wrap: write count 2 and read count 2^32 - 3
    // give 5 unread messages. At most 4095 are held. The acquire pairs with the reader's release,
    // so a slot is reused only after the reader has finished copying it.
    if (w - _read.load(std::memory_order_acquire) >= kEntries - 1) {
        _dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    _entries[w % kEntries] = event;
    // Published after the entry is written; in the other order the reader could copy a
    // half-written message.
    _write.store(w + 1, std::memory_order_release);
    return true;
}

bool MIDIRing::pop(DriverMIDIEvent& event) {
    if (_flushPending.exchange(false, std::memory_order_acq_rel)) {
        // The mark may lie behind the reader (the request raced with its
        // reads): the read index only ever moves forward.
        const uint32_t mark = _flushTo.load(std::memory_order_acquire);
        // The signed difference gives the direction even across the wrap: mark 10 with read count
        // 12 is -2 and is ignored, while mark 3 with read count 2^32 - 6 is 9 and moves the reader
        // on.
        if (static_cast<int32_t>(mark - _read.load(std::memory_order_relaxed)) > 0)
            _read.store(mark, std::memory_order_release);
    }
    const uint32_t r = _read.load(std::memory_order_relaxed);
    if (r == _write.load(std::memory_order_acquire)) return false;
    event = _entries[r % kEntries];
    _read.store(r + 1, std::memory_order_release);
    return true;
}

void MIDIRing::flush() {
    // An earlier request can be cancelled because the next line moves the reader to the current
    // write count, which is at or past that request's mark.
    _flushPending.store(false, std::memory_order_relaxed);
    _read.store(_write.load(std::memory_order_acquire), std::memory_order_release);
}

void MIDIRing::requestFlush() {
    // The mark is stored before the flag, so a reader that sees the flag also sees this mark. The
    // read index is left alone here, as only the reader may move it.
    _flushTo.store(_write.load(std::memory_order_acquire), std::memory_order_release);
    _flushPending.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- block arithmetic

int32_t midiFrameOffset(uint64_t stamp, uint64_t lastBlockTime, uint64_t elapsed, uint64_t blockSize,
                        bool reduceJitter, uint32_t index) {
    if (blockSize == 0) return 0;
    const uint64_t last = blockSize - 1;
    if (!reduceJitter) return static_cast<int32_t>(std::min<uint64_t>(index, last));
    if (stamp < lastBlockTime || elapsed == 0) return 0;
    // With a block of 480 samples and 10 ms elapsed, a stamp 5 ms into the span gives 240; one at
    // 12 ms gives 576 and is held at 479.
    const double offset =
        static_cast<double>(stamp - lastBlockTime) / static_cast<double>(elapsed) * static_cast<double>(blockSize);
    if (offset >= static_cast<double>(last)) return static_cast<int32_t>(last);
    return static_cast<int32_t>(offset);
}

uint32_t maxMIDIEventsPerBlock(double sampleRate, uint64_t blockSize) {
    if (sampleRate <= 0.0 || blockSize == 0) return 32;
    const double blocksPerSecond = sampleRate / static_cast<double>(blockSize);
    // At 48000 Hz a block of 4096 gives 11.72 blocks per second and 88 events; a block of 512
    // gives 11, which is raised to 32.
    const double n = std::trunc(1042.0 / blocksPerSecond);
    return n < 32.0 ? 32u : static_cast<uint32_t>(n);
}

// At 48000 Hz a block of 512 lasts 10.7 ms and is left alone, while one of 1024 lasts 21.3 ms and
// qualifies.
bool reduceMIDIJitter(double blockDurationSeconds) { return blockDurationSeconds >= 0.012; }

bool chooseVirtualIDPrefix(uint32_t& prefix, uint32_t offset, const std::function<bool(uint64_t)>& taken,
                           int maxTries) {
    for (int i = 0; i < maxTries; ++i) {
        if (!taken(static_cast<uint64_t>(prefix) + offset)) return true;
        // With prefix 100 and offset 1 the ids tried are 101, 133, 165 and so on. The last refusal
        // does not raise the prefix, so it still belongs to an id that was tried. The caller's
        // prefix is changed, so later endpoints start from the raised value.
        if (i + 1 < maxTries) prefix += 32;
    }
    return false;
}

// ---------------------------------------------------------------- the table

namespace {

// The maps share the endpoint key. An endpoint of another client appears in deviceInfos and
// endpointRefs, a virtual one in deviceInfos and the three virtual maps.
struct Table {
    platform::JackMIDIClient client;
    std::string clientName;
    std::vector<std::string> innames, outnames;
    uint32_t virtualIns = 0, virtualOuts = 0;
    uint32_t virtualIDPrefix = 0;
    // The next key for an endpoint that appears later; it counts those ever listed, not those
    // present.
    uint64_t endpointsCounter = 0;
    // True while the table still has to be built.
    bool fpass = true;
    std::map<int, std::unique_ptr<MIDIDeviceInfo>> deviceInfos;
    std::map<int, platform::MIDIEndpoint> endpointRefs;
    std::map<int, jack_port_t*> virtualEndpointRefs;
    // Owned here; MIDI_Terminate deletes them.
    std::map<unsigned long, MIDIDriver*> virtualDevices;
    std::map<int, uint64_t> virtualUniqueIDs;
};

Table& table() {
    static Table t;
    return t;
}

const char* direction(bool source) { return source ? " (src)" : " (dst)"; }

// A uuid of 0 counts as no id, so it never blocks a candidate. Ids already given to our own
// virtual endpoints are checked as well.
bool uniqueIDTaken(uint64_t id) {
    for (const auto& [key, endpoint] : table().endpointRefs)
        if (endpoint.uuid != 0 && endpoint.uuid == id) return true;
    for (const auto& [key, unique] : table().virtualUniqueIDs)
        if (unique == id) return true;
    return false;
}

// Lists an endpoint of another client under key, as a working device, and
// counts it.
void listEndpoint(Table& t, int key, const platform::MIDIEndpoint& endpoint) {
    t.endpointRefs[key] = endpoint;
    auto info = std::make_unique<MIDIDeviceInfo>();
    info->name = endpoint.name;
    info->input = endpoint.source ? 1 : 0;
    info->output = endpoint.source ? 0 : 1;
    info->key = static_cast<uint32_t>(key);
    info->working = 1;
    t.deviceInfos[key] = std::move(info);
    ++t.endpointsCounter;
}

void endpointAdded(const platform::MIDIEndpoint& endpoint) {
    Table& t = table();
    for (const auto& [key, known] : t.endpointRefs) {
        // Endpoints without a uuid cannot be recognised as duplicates and are always listed.
        if (endpoint.uuid != 0 && known.uuid == endpoint.uuid) {
            corelog::info(endpoint.name + direction(endpoint.source) + " already there!?!");
            return;
        }
    }
    const int key = static_cast<int>(t.endpointsCounter);
    // Listed before the device manager is told, so that looking the key up with MIDI_GetDeviceInfo
    // already finds the entry.
    listEndpoint(t, key, endpoint);
    if (DeviceManager::created()) DeviceManager::instance()->addMIDIDevice(key);
    corelog::info(endpoint.name + direction(endpoint.source) + " added");
}

// Endpoints whose port has gone: JACK reports a removed port by an id that
// can no longer be read, so every listed endpoint is checked by name.
void endpointsRemoved() {
    Table& t = table();
    // Keys are collected first because erasing inside the loop would invalidate its iterator.
    std::vector<int> gone;
    for (const auto& [key, endpoint] : t.endpointRefs)
        if (!t.client.portExists(endpoint.name)) gone.push_back(key);
    for (int key : gone) {
        // A copy, since the log line below needs the name after the map entry is erased.
        const platform::MIDIEndpoint endpoint = t.endpointRefs[key];
        // Told while the entry is still in the table, so the key can still be looked up during the
        // call.
        if (DeviceManager::created()) DeviceManager::instance()->removeMIDIDevice(key);
        t.deviceInfos.erase(key);
        t.endpointRefs.erase(key);
        corelog::info(endpoint.name + direction(endpoint.source) + " removed");
    }
}

// The endpoint keeps its key and its table name; the service's name is
// followed so that the endpoint is still found, and the device manager hears
// of the new name.
void endpointRenamed(const std::string& oldName, const std::string& newName) {
    corelog::info("kMIDIPropertyName changed on Destination or Source");
    for (auto& [key, endpoint] : table().endpointRefs) {
        if (endpoint.name != oldName) continue;
        endpoint.name = newName;
        if (!newName.empty() && DeviceManager::created()) DeviceManager::instance()->renameMIDIDevice(key, newName);
        return;
    }
}

void notifyProc(const platform::JackMIDIClient::Notification& n) {
    using Change = platform::JackMIDIClient::Change;
    switch (n.change) {
        case Change::PortAdded: {
            platform::MIDIEndpoint endpoint;
            if (table().client.endpointById(n.port, endpoint)) endpointAdded(endpoint);
            break;
        }
        case Change::PortRemoved:
        case Change::ClientRemoved: endpointsRemoved(); break;
        // For a rename, the client field carries the port's old full name.
        case Change::PortRenamed: endpointRenamed(n.client, n.newName); break;
        case Change::ServerShutdown: DeviceManager::reportServerShutdown(n.client); break;
    }
}

// The directions cross over: a virtual destination is where other clients send, so for us it is an
// input port with the driver as its receiver, and a virtual source is an output port.
void createVirtualEndpoint(Table& t, int key, uint32_t index, bool destination) {
    auto info = std::make_unique<MIDIDeviceInfo>();
    info->kind = "virtual";
    info->name = destination ? t.innames[index] : t.outnames[index];
    info->input = destination ? 1 : 0;
    info->output = destination ? 0 : 1;
    info->key = static_cast<uint32_t>(key);
    info->working = 1;
    auto* driver = new MIDIDriver(destination, std::string());
    jack_port_t* port = destination ? t.client.createInputPort(info->name, driver)
                                    : t.client.createOutputPort(info->name);
    // A failed endpoint stays in the table as not working, which keeps the keys of those after it
    // as planned.
    if (port == nullptr) {
        corelog::error(destination ? "Error creating virtual destination!" : "Error creating virtual source!");
        info->working = 0;
    }
    driver->setPort(port);
    // Destinations take the first offsets and sources follow: with two virtual destinations, the
    // first source has offset 2.
    const uint32_t offset = destination ? index : t.virtualIns + index;
    if (!chooseVirtualIDPrefix(t.virtualIDPrefix, offset, uniqueIDTaken))
        corelog::error("no free unique id for virtual endpoint " + info->name);
    t.virtualUniqueIDs[key] = static_cast<uint64_t>(t.virtualIDPrefix) + offset;
    t.virtualEndpointRefs[key] = port;
    t.virtualDevices[static_cast<unsigned long>(key)] = driver;
    t.deviceInfos[key] = std::move(info);
    ++t.endpointsCounter;
}

void populateDeviceInfos() {
    Table& t = table();
    // Cleared before the client is opened, so a failed open is not retried on each query; the
    // table stays empty until MIDI_Terminate sets the flag again.
    t.fpass = false;
    corelog::info("using MIDI Client name : " + t.clientName);
    if (!t.client.open(t.clientName, notifyProc)) {
        corelog::error("unable to create MIDIClient!!!");
        return;
    }
    const std::vector<platform::MIDIEndpoint> destinations = t.client.endpoints(false);
    const std::vector<platform::MIDIEndpoint> sources = t.client.endpoints(true);
    const int d = static_cast<int>(destinations.size());
    const int s = static_cast<int>(sources.size());
    // On a first build with 2 destinations, 3 sources and one virtual endpoint each way, the keys
    // are 0-1, 2-4, 5 and 6, and the next endpoint to appear gets 7.
    for (int i = 0; i < d; ++i) listEndpoint(t, i, destinations[static_cast<size_t>(i)]);
    for (int i = 0; i < s; ++i) listEndpoint(t, d + i, sources[static_cast<size_t>(i)]);
    for (uint32_t i = 0; i < t.virtualIns; ++i) createVirtualEndpoint(t, d + s + static_cast<int>(i), i, true);
    for (uint32_t i = 0; i < t.virtualOuts; ++i)
        createVirtualEndpoint(t, d + s + static_cast<int>(t.virtualIns + i), i, false);
}

void buildOnFirstUse() {
    if (table().fpass) populateDeviceInfos();
}

}  // namespace

void MIDI_CreateVirtualDevices(int idPrefix, const std::vector<std::string>& innames,
                               const std::vector<std::string>& outnames) {
    // This only records the wishes; the ports are made when the table is built. The names survive
    // MIDI_Terminate, so a rebuild creates the same endpoints again.
    Table& t = table();
    t.innames = innames;
    t.outnames = outnames;
    t.virtualIns = static_cast<uint32_t>(innames.size());
    t.virtualOuts = static_cast<uint32_t>(outnames.size());
    t.virtualIDPrefix = static_cast<uint32_t>(idPrefix);
    // The service needs a client name: the first virtual endpoint's (the
    // product's) when there is one.
    t.clientName = !innames.empty() ? innames.front() : !outnames.empty() ? outnames.front() : "MIDI";
}

void MIDI_GetDeviceIDs(std::vector<int>& ids) {
    buildOnFirstUse();
    for (const auto& [key, info] : table().deviceInfos) ids.push_back(key);
}

// The table keeps ownership: the pointer is valid until the endpoint is removed or MIDI_Terminate
// runs.
MIDIDeviceInfo* MIDI_GetDeviceInfo(int key) {
    buildOnFirstUse();
    auto it = table().deviceInfos.find(key);
    return it == table().deviceInfos.end() ? nullptr : it->second.get();
}

// Unlike the id and info queries this does not build the table, so before the first of those it
// finds nothing.
MIDIDriver* MIDI_GetMIDIDriverForVirtualDriver(unsigned long key) {
    auto it = table().virtualDevices.find(key);
    if (it == table().virtualDevices.end()) {
        corelog::error("couldn't find virtual device!?!?!!!");
        return nullptr;
    }
    return it->second;
}

int MIDI_Terminate() {
    Table& t = table();
    // The client goes first: once it is closed no process callback can
    // reach a driver that is about to be deleted.
    t.client.close();
    t.virtualEndpointRefs.clear();
    t.endpointRefs.clear();
    // Virtual drivers do not destroy their ports in their destructor, so deleting them after the
    // client has closed makes no call on it.
    for (auto& [key, driver] : t.virtualDevices) delete driver;
    t.virtualDevices.clear();
    t.virtualUniqueIDs.clear();
    t.deviceInfos.clear();
    t.fpass = true;
    return 1;
}

uint64_t MIDI_GetVirtualUniqueID(int key) {
    auto it = table().virtualUniqueIDs.find(key);
    return it == table().virtualUniqueIDs.end() ? 0 : it->second;
}

size_t MIDI_DispatchNotifications() { return table().client.dispatchNotifications(); }

uint64_t MIDI_NowNs() { return table().client.nowNs(); }

platform::JackMIDIClient* MIDI_GetClient() { return table().client.isOpen() ? &table().client : nullptr; }

// ---------------------------------------------------------------- driver

MIDIDriver::MIDIDriver(bool input, const std::string&) : _input(input), _virtual(true) {
    if (input) _ring = std::make_unique<MIDIRing>();
}

MIDIDriver::MIDIDriver(unsigned key) {
    Table& t = table();
    auto info = t.deviceInfos.find(static_cast<int>(key));
    auto endpoint = t.endpointRefs.find(static_cast<int>(key));
    if (info == t.deviceInfos.end() || endpoint == t.endpointRefs.end())
        throw std::runtime_error("no MIDI endpoint with key " + std::to_string(key));
    _input = info->second->input != 0;
    if (_input) {
        _ring = std::make_unique<MIDIRing>();
        _port = t.client.createInputPort("Input port" + std::to_string(key), this);
        if (_port == nullptr) throw std::runtime_error("cannot create the input port for " + endpoint->second.name);
        if (!t.client.connect(endpoint->second.name, _port)) {
            // A constructor that throws does not run its own destructor, so the port has to be
            // given back here; otherwise it would keep pointing at a driver that no longer exists.
            t.client.destroyPort(_port);
            _port = nullptr;
            throw std::runtime_error("cannot connect to " + endpoint->second.name);
        }
        _connectedSource = endpoint->second.name;
    } else {
        _port = t.client.createOutputPort("Output port" + std::to_string(key));
        if (_port == nullptr) throw std::runtime_error("cannot create the output port for " + endpoint->second.name);
        _destination = endpoint->second.name;
    }
}

MIDIDriver::~MIDIDriver() {
    // Stops receive from storing anything more before the port is taken down.
    _started.store(false, std::memory_order_release);
    if (!_virtual && _port != nullptr) {
        platform::JackMIDIClient& client = table().client;
        if (_input) client.disconnect(_connectedSource, _port);
        // Waits until the process thread no longer delivers to this driver.
        client.destroyPort(_port);
    }
}

void MIDIDriver::start(const Context* context) {
    setContext(context);
    // The flush is only requested, since the read index belongs to the reader. It comes before the
    // flag is raised, so messages stored after the start lie behind the mark and are kept.
    if (_ring) _ring->requestFlush();
    _started.store(true, std::memory_order_release);
}

void MIDIDriver::stop() { _started.store(false, std::memory_order_release); }

// False for an output driver, which has no ring, as well as for an empty ring.
bool MIDIDriver::getMessage(DriverMIDIEvent* event) { return _ring && event && _ring->pop(*event); }

void MIDIDriver::flushMessages() {
    if (_ring) _ring->flush();
}

void MIDIDriver::receive(const uint8_t* bytes, size_t size, uint64_t stampNs) {
    if (!_ring || !_started.load(std::memory_order_acquire)) return;
    // The bytes 90 3C 64 80 3C 00 (hex) become two messages, 90 3C 64 00 and 80 3C 00 00, both
    // with the packet's time stamp. If the ring is full, push counts the loss and the rest of the
    // packet is still tried.
    splitMIDIPacket(bytes, size, [&](const uint8_t* message) {
        DriverMIDIEvent event;
        for (int i = 0; i < 4; ++i) event.bytes[i] = message[i];
        event.timeStamp = stampNs;
        _ring->push(event);
    });
}

}  // namespace vantor
