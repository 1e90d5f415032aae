// The MIDI input layer against a private JACK server: the product's virtual
// destination and other clients' sources deliver notes (played by
// jack_midiseq) with sensible frame offsets, and sources that come and go
// come and go as devices.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStack.h"
#include "JackFrameClock.h"
#include "JackServer.h"
#include "MIDIDeviceRegistry.h"
#include "MIDIInputDevice.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

// The record of the endpoint called name (its unique name), or null.
DMMIDIDeviceInfo* recordNamed(DeviceManager* devices, const std::string& name) {
    std::list<DMMIDIDeviceInfo*> records;
    devices->listMIDIDevices(records);
    for (DMMIDIDeviceInfo* r : records)
        if (r->uniqueName == name) return r;
    return nullptr;
}

// jack_midiseq looping every 24000 frames (0.5 s): note 60 at frame 0 and
// note 64 at frame 12000, 2000 frames each.
std::vector<std::string> sequencer(const std::string& name) {
    return {"jack_midiseq", name, "24000", "0", "60", "2000", "12000", "64", "2000"};
}

// Runs what the main loop would run: the queued endpoint notifications.
void runMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

class MIDIInputJack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "jackd did not start";
        stack = std::make_unique<devtest::DeviceStack>(virtualName);
    }
    void TearDown() override { stack.reset(); }

    devtest::JackServer server;
    testenv::ScopedHome home;
    std::string virtualName = devtest::uniqueName("kelt-midi");
    std::unique_ptr<devtest::DeviceStack> stack;
};

TEST_F(MIDIInputJack, VirtualDestinationDeliversNotesThroughTheGraph) {
    DMMIDIDeviceInfo* record = recordNamed(stack->devices, virtualName);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, "virtual");
    EXPECT_EQ(record->displayName, virtualName + "(in)");
    EXPECT_NE(server.ports().find(virtualName + ":" + virtualName), std::string::npos) << server.ports();

    // Audio runs the graph; the module in slot 0 keeps what reaches it.
    int audioId = -1;
    for (int id = 0; id < stack->devices->getNumAudioDevices(); ++id)
        if (stack->devices->getAudioDeviceInfo(id)->hostApiCode == 6) audioId = id;
    ASSERT_GE(audioId, 0);
    AudioDevice* audio = Factory::instance()->getAudioDeviceFactory()->newInstanceByID(&stack->context, audioId);
    ASSERT_NE(audio, nullptr);
    audio->init(&stack->context, stack->context.getDSPInfo());
    audio->acquire();
    stack->graph->setAudioDevice(audio);
    auto* module = new devtest::ToneModule(0.0f, 0.0f);
    ASSERT_TRUE(stack->graph->addInstrument(0, module));

    MIDIDevice* midi = MIDIDeviceFactory::instance()->newInstanceByID(&stack->context, record->id);
    ASSERT_NE(midi, nullptr);
    ASSERT_TRUE(midi->init(&stack->context, stack->context.getDSPInfo()));
    midi->acquire();
    EXPECT_EQ(record->free, 0);
    stack->graph->addMIDIDevice(record->id, midi);

    devtest::JackFrameClock clock(devtest::uniqueName("kelt-clock"));
    ASSERT_TRUE(clock.ok());
    stack->graph->start();
    ASSERT_TRUE(stack->devices->playStopReq(&stack->context, true));
    devtest::Child seq(sequencer("kelt-seq"));
    ASSERT_TRUE(devtest::waitUntil([&] { return server.ports().find("kelt-seq:out") != std::string::npos; }));
    const auto connected = testenv::run("jack_connect kelt-seq:out '" + virtualName + ":" + virtualName + "'");
    ASSERT_EQ(connected.status, 0) << connected.output;
    // Two loops of the sequence bring two of each note; a loaded machine may
    // take longer than the 1 s they last.
    EXPECT_TRUE(devtest::waitUntil([&] { return module->noteOns.load() >= 5; }, 15000));
    ASSERT_TRUE(stack->devices->playStopReq(&stack->context, false));
    stack->graph->stop();

    std::vector<MIDIEvent> on60, on64;
    for (const MIDIEvent& e : module->received) {
        EXPECT_GE(e.frameOffset, 0);
        EXPECT_LT(e.frameOffset, 512);
        EXPECT_EQ(e.zero, 0);
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) (e.data1 == 60 ? on60 : on64).push_back(e);
    }
    ASSERT_GE(on60.size(), 2u);
    ASSERT_GE(on64.size(), 2u);
    // Note 60 and note 64 alternate 12000 frames apart on the server's
    // clock. Each stamp maps back to its frame through the cycles the server
    // ran, however late a loaded machine ran them (real time between two
    // loops has exceeded 1 s under a sanitizer). The sequencer counts only
    // the cycles it is given: one it misses (a loaded machine) moves its
    // later notes by whole periods, never earlier and never by less.
    std::vector<const MIDIEvent*> ons;
    for (const MIDIEvent& e : module->received)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) ons.push_back(&e);
    for (size_t i = 1; i < ons.size(); ++i) {
        const double from = clock.frameOf(ons[i - 1]->timeStamp);
        const double to = clock.frameOf(ons[i]->timeStamp);
        ASSERT_GE(from, 0.0) << "a stamp off the server's clock: " << ons[i - 1]->timeStamp;
        ASSERT_GE(to, 0.0) << "a stamp off the server's clock: " << ons[i]->timeStamp;
        EXPECT_NE(ons[i]->data1, ons[i - 1]->data1) << "note " << int(ons[i]->data1) << " twice in a row";
        const double late = to - from - 12000.0;
        EXPECT_GE(late, -2.0) << "note " << int(ons[i]->data1) << " came early";
        EXPECT_NEAR(late - 512.0 * std::round(late / 512.0), 0.0, 2.0)
            << "note " << int(ons[i]->data1) << " " << late << " frames off its place";
    }
}

TEST_F(MIDIInputJack, OffsetsFollowTheTimeStampsForLongBlocks) {
    // 1024 frames at 48000 Hz: jitter reduction maps the previous block's
    // span of time onto this block. The span's ends are read inside
    // getMIDIEvents; the test brackets each read with clock reads of its
    // own, so the expected offsets are exact bounds whatever the load.
    DMMIDIDeviceInfo* record = recordNamed(stack->devices, virtualName);
    ASSERT_NE(record, nullptr);
    DSPInfo dsp(48000, 1024);
    MIDIInputDevice device("MidiVirtual_0", record->id, 1, 0, DeviceIOInput, record->displayName);
    ASSERT_TRUE(device.init(&stack->context, &dsp));
    EXPECT_TRUE(device.reduceJitter());
    EXPECT_EQ(device.maxEventsPerBlock(), 32u);
    MIDIDriver* driver = device.driver();
    device.start();

    MIDIEventList events;
    events.reserve(1024);
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    device.getMIDIEvents(events);
    for (int round = 0; round < 5; ++round) {
        events.clear();
        const uint64_t a = MIDI_NowNs();
        device.getMIDIEvents(events);  // the span starts in [a, b]
        const uint64_t b = MIDI_NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 4 * round));
        const uint64_t stamp = b + (MIDI_NowNs() - b) / 2;
        driver->receive(note, sizeof note, a - 1000);  // before the span: frame 0
        driver->receive(note, sizeof note, stamp);
        events.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t c = MIDI_NowNs();
        device.getMIDIEvents(events);  // the span ends in [c, d]
        const uint64_t d = MIDI_NowNs();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].frameOffset, 0);
        const double lo = static_cast<double>(stamp - b) / static_cast<double>(d - b) * 1024.0;
        const double hi = static_cast<double>(stamp - a) / static_cast<double>(c - a) * 1024.0;
        EXPECT_GE(events[1].frameOffset, static_cast<int32_t>(lo)) << "round " << round;
        EXPECT_LE(events[1].frameOffset, static_cast<int32_t>(std::min(hi, 1023.0))) << "round " << round;
        EXPECT_EQ(events[1].timeStamp, static_cast<int64_t>(stamp));
    }

    // Real input from a sequencer lands inside the block, in order.
    devtest::Child seq(sequencer("kelt-seq-long"));
    ASSERT_TRUE(devtest::waitUntil([&] { return server.ports().find("kelt-seq-long:out") != std::string::npos; }));
    ASSERT_EQ(testenv::run("jack_connect kelt-seq-long:out '" + virtualName + ":" + virtualName + "'").status, 0);
    // Blocks of about 1024 frames until four notes came (two loops of the
    // sequence), with room for a loaded machine.
    int notes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (notes < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(21333));
        events.clear();
        device.getMIDIEvents(events);
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_GE(events[i].frameOffset, 0);
            EXPECT_LT(events[i].frameOffset, 1024);
            if (i > 0) {
                EXPECT_GE(events[i].frameOffset, events[i - 1].frameOffset);
            }
            if ((events[i].status & 0xF0) == 0x90) ++notes;
        }
    }
    device.stop();
    EXPECT_GE(notes, 4);
}

TEST_F(MIDIInputJack, SourcesComingAndGoingAreDevices) {
    const std::string name = devtest::uniqueName("kelt-src");
    auto seq = std::make_unique<devtest::Child>(sequencer(name));
    DMMIDIDeviceInfo* record = nullptr;
    ASSERT_TRUE(devtest::waitUntil([&] {
        runMainLoop();
        return (record = recordNamed(stack->devices, name + ":out")) != nullptr;
    })) << server.ports();
    EXPECT_EQ(record->type, DeviceIOInput);
    EXPECT_EQ(record->displayName, name + ":out(in)");
    EXPECT_EQ(record->working, 1);
    std::vector<int> inputs;
    MIDIDeviceFactory::instance()->listMIDIDevicesID(inputs, 0);
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), record->id), inputs.end());
    const int key = record->id;

    seq.reset();  // the client quits
    ASSERT_TRUE(devtest::waitUntil([&] {
        runMainLoop();
        return recordNamed(stack->devices, name + ":out") == nullptr;
    }));
    inputs.clear();
    MIDIDeviceFactory::instance()->listMIDIDevicesID(inputs, 0);
    EXPECT_EQ(std::find(inputs.begin(), inputs.end(), key), inputs.end());
    EXPECT_EQ(MIDI_GetDeviceInfo(key), nullptr);

    // The same source again: a new key, the same name.
    seq = std::make_unique<devtest::Child>(sequencer(name));
    ASSERT_TRUE(devtest::waitUntil([&] {
        MIDI_DispatchNotifications();
        return (record = recordNamed(stack->devices, name + ":out")) != nullptr;
    }));
    EXPECT_GT(record->id, key);
}

TEST_F(MIDIInputJack, BlockEventsRespectStartStopOfflineAndTheBlockLimit) {
    DMMIDIDeviceInfo* record = recordNamed(stack->devices, virtualName);
    ASSERT_NE(record, nullptr);
    DSPInfo live(44100, 512);
    DSPInfo offline(44100, 512);
    offline.offline = 1;
    MIDIInputDevice device("MidiVirtual_0", record->id, 1, 0, DeviceIOInput, record->displayName);
    ASSERT_TRUE(device.init(&stack->context, &live));
    MIDIDriver* driver = device.driver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver, MIDI_GetMIDIDriverForVirtualDriver(static_cast<unsigned long>(record->id)));

    const uint8_t note[] = {0x90, 0x3C, 0x40};
    MIDIEventList events;
    events.reserve(1024);
    auto pull = [&] {
        events.clear();
        device.getMIDIEvents(events);
        return events.size();
    };

    driver->receive(note, sizeof note, MIDI_NowNs());  // not started: ignored
    device.start();
    EXPECT_EQ(pull(), 0u);
    driver->receive(note, sizeof note, MIDI_NowNs());
    ASSERT_EQ(pull(), 1u);
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 0x3C);
    EXPECT_EQ(events[0].data2, 0x40);
    EXPECT_EQ(events[0].frameOffset, 0);  // 512 frames at 44100 Hz: no jitter reduction

    // Notes left unread when a device stops are not played when it starts again.
    driver->receive(note, sizeof note, MIDI_NowNs());
    device.stop();
    device.start();
    EXPECT_EQ(pull(), 0u);

    // More than a block may take stays for the next block, in order, on
    // frames 0, 1, 2 ...
    for (int i = 0; i < 40; ++i) {
        const uint8_t cc[] = {0xB0, 7, static_cast<uint8_t>(i)};
        driver->receive(cc, sizeof cc, MIDI_NowNs());
    }
    ASSERT_EQ(pull(), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(events[static_cast<size_t>(i)].data2, i);
        EXPECT_EQ(events[static_cast<size_t>(i)].frameOffset, i);
    }
    ASSERT_EQ(pull(), 8u);
    EXPECT_EQ(events[0].data2, 32);

    // Offline rendering hears no live MIDI.
    device.setDSPInfo(&offline);
    driver->receive(note, sizeof note, MIDI_NowNs());
    EXPECT_EQ(pull(), 0u);
    device.setDSPInfo(&live);
    EXPECT_EQ(pull(), 0u);
    device.stop();
}

TEST_F(MIDIInputJack, TheTableIsBuiltAgainAfterTerminate) {
    const std::string port = virtualName + ":" + virtualName;
    ASSERT_NE(server.ports().find(port), std::string::npos);
    std::vector<int> before;
    MIDI_GetDeviceIDs(before);
    EXPECT_EQ(MIDI_Terminate(), 1);
    EXPECT_TRUE(devtest::waitUntil([&] { return server.ports().find(port) == std::string::npos; }));
    EXPECT_EQ(MIDI_GetClient(), nullptr);

    std::vector<int> after;
    MIDI_GetDeviceIDs(after);  // built again
    EXPECT_EQ(after, before);  // listed endpoints are keyed by position
    EXPECT_NE(MIDI_GetClient(), nullptr);
    EXPECT_NE(server.ports().find(port), std::string::npos);
}

TEST_F(MIDIInputJack, DestinationsAreOutputsWhosePortsSendNothing) {
    // jack_midi_dump's input is a destination that appears while we run.
    devtest::Child dump({"jack_midi_dump"});
    DMMIDIDeviceInfo* record = nullptr;
    ASSERT_TRUE(devtest::waitUntil([&] {
        MIDI_DispatchNotifications();
        return (record = recordNamed(stack->devices, "midi-monitor:input")) != nullptr;
    })) << server.ports();
    EXPECT_EQ(record->type, DeviceIOOutput);
    EXPECT_EQ(record->displayName, "midi-monitor:input(out)");
    std::vector<int> outputs;
    MIDIDeviceFactory::instance()->listMIDIDevicesID(outputs, 1);
    ASSERT_EQ(outputs, std::vector<int>{record->id});

    MIDIDevice* device = MIDIDeviceFactory::instance()->newInstanceByID(&stack->context, record->id);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->init(&stack->context, stack->context.getDSPInfo()));
    const std::string port = virtualName + ":Output port" + std::to_string(record->id);
    EXPECT_NE(server.ports().find(port), std::string::npos) << server.ports();
    MIDIEventList events;
    events.reserve(16);
    device->getMIDIEvents(events);  // an output brings nothing in
    EXPECT_TRUE(events.empty());
    delete device;  // frees the record and the port
    EXPECT_EQ(record->free, 1);
    EXPECT_TRUE(devtest::waitUntil([&] { return server.ports().find(port) == std::string::npos; }));
}

TEST_F(MIDIInputJack, ARenamedSourceStaysListedUnderItsOldName) {
    const std::string clientName = devtest::uniqueName("kelt-ren");
    jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(client, nullptr);
    jack_port_t* keys = jack_port_register(client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_t* spare = jack_port_register(client, "spare", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_TRUE(keys && spare);
    ASSERT_EQ(jack_activate(client), 0);
    ASSERT_TRUE(devtest::waitUntil([&] {
        MIDI_DispatchNotifications();
        return recordNamed(stack->devices, clientName + ":keys") && recordNamed(stack->devices, clientName + ":spare");
    })) << server.ports();
    const int key = recordNamed(stack->devices, clientName + ":keys")->id;

    ASSERT_EQ(jack_port_rename(client, keys, (clientName + ":pads").c_str()), 0);
    // Another port going away makes the layer check which endpoints are
    // left: the renamed one must not count as gone.
    jack_port_unregister(client, spare);
    ASSERT_TRUE(devtest::waitUntil([&] {
        MIDI_DispatchNotifications();
        return recordNamed(stack->devices, clientName + ":spare") == nullptr;
    }));
    DMMIDIDeviceInfo* renamed = recordNamed(stack->devices, clientName + ":keys");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->id, key);

    // And it can still be opened under its new name.
    MIDIDevice* device = MIDIDeviceFactory::instance()->newInstanceByID(&stack->context, key);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->init(&stack->context, stack->context.getDSPInfo()));
    delete device;
    jack_client_close(client);
}
