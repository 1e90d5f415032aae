// The device manager with a stand-in device layer: factories and their
// module names, master device bookkeeping, play/stop serialisation, the
// clock around blocks and the offline render thread.
#include "DeviceManager.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "AudioDeviceFactory.h"
#include "GraphManager.h"
#include "HostTestSupport.h"
#include "MIDIDeviceFactory.h"

using namespace hosttest;
using namespace vantor;

namespace {

// Builds one enumerated device by hand. The record carries no id: its place in the list given to
// start() becomes its id, so the order of the calls matters in the tests below.
AudioDeviceInfo* audioRecord(const std::string& name, DeviceIOType type, int outputs, bool valid = true) {
    auto* info = new AudioDeviceInfo();
    info->displayName = name;
    info->ioType = type;
    info->maxOutputs = outputs;
    // An input or duplex record gets two inputs whatever its output count; only a pure output has
    // none.
    info->maxInputs = type == DeviceIOOutput ? 0 : 2;
    info->valid = valid ? 1 : 0;
    // Being listed takes both a working device and at least one output. A microphone with 0
    // outputs stays valid but unlisted, and a broken device is unlisted even if it claims outputs.
    info->listed = valid && outputs > 0 ? 1 : 0;
    info->defaultSampleRate = 44100.0;
    return info;
}

// Unlike an audio record, a MIDI record brings its own id. The direction is added to the display
// name only, so "Keys" as an input shows as "Keys(in)" while its unique name stays "Keys".
DMMIDIDeviceInfo* midiRecord(int id, const std::string& name, DeviceIOType type, const std::string& kind = "") {
    auto* info = new DMMIDIDeviceInfo();
    info->id = id;
    info->uniqueName = name;
    info->type = type;
    info->isInput = type == DeviceIOInput;
    info->isOutput = type == DeviceIOOutput;
    info->displayName = name + (type == DeviceIOInput ? "(in)" : "(out)");
    info->working = 1;
    info->kind = kind;
    return info;
}

// Installs a device layer for one test and brings the singletons down after.
class Devices : public testing::Test {
protected:
    void SetUp() override { ctx.init(); }
    // The singletons go first, while ctx is still alive: as a member of the fixture it is
    // destroyed only after this returns. The layer and the audio maker are static, so they are
    // cleared here to keep one test's fakes out of the next.
    void TearDown() override {
        GraphManager::destroy();
        MIDIDeviceFactory::destroy();
        DeviceManager::destroy();
        DeviceManager::setDeviceLayer({});
        AudioDeviceFactory::setDeviceMaker(nullptr);
    }
    // The layer has to be installed before init(), which does the enumerating. The lambdas hold
    // their own copies of the pointer lists, so they stay usable after this call returns.
    DeviceManager* start(std::vector<AudioDeviceInfo*> audio, std::vector<DMMIDIDeviceInfo*> midi = {}) {
        DeviceManager::DeviceLayer layer;
        layer.enumAudio = [audio](std::vector<AudioDeviceInfo*>& list) {
            list.insert(list.end(), audio.begin(), audio.end());
            return static_cast<int>(audio.size());
        };
        layer.enumMIDI = [midi](std::map<int32_t, DMMIDIDeviceInfo*>& map) {
            // The map sorts by id, so the order in which a test passes its records is lost. Two
            // records with the same id would leave only the later one.
            for (auto* m : midi) map[m->id] = m;
        };
        DeviceManager::setDeviceLayer(layer);
        DeviceManager* dm = DeviceManager::instance();
        dm->init();
        dm->addContext(&ctx);
        return dm;
    }
    Instance ctx;
};

// Two entries with the same name are equivalent whatever their descriptions. Names compare
// character by character, so "_10" comes before "_2" because '1' is less than '2'.
TEST(ModuleInfo, OrdersByModuleNameOnly) {
    ModuleInfo a{"AudioOutput_1", "One"}, b{"AudioOutput_1", "Other"}, c{"AudioOutput_10", "x"},
        d{"AudioOutput_2", "x"};
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(c < d);  // as strings
}

TEST_F(Devices, AudioFactoryListsUsableDevicesInModuleNameOrder) {
    std::vector<AudioDeviceInfo*> audio;
    audio.push_back(audioRecord("Built-in", DeviceIOOutput, 2));            // id 0: AudioOutput_0
    audio.push_back(audioRecord("Mic", DeviceIOInput, 0));                  // id 1: never listed
    audio.push_back(audioRecord("Broken(BAD)", DeviceIOOutput, 0, false));  // id 2
    for (int i = 0; i < 11; ++i) audio.push_back(audioRecord("Duplex " + std::to_string(i), DeviceIODuplex, 8));
    start(audio);
    AudioDeviceFactory factory;
    std::vector<std::string> names;
    for (const auto& m : factory.listModules()) names.push_back(m.name);
    // 14 records less the microphone and the broken device. Numbers are counted per type, so the
    // first duplex device, id 3, is AudioDuplex_0.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], "AudioDuplex_0");
    EXPECT_EQ(names[1], "AudioDuplex_1");
    EXPECT_EQ(names[2], "AudioDuplex_10");
    EXPECT_EQ(names[3], "AudioDuplex_2");
    EXPECT_EQ(names[11], "AudioOutput_0");
    // The ids follow the order of the module names, not their own: the third name is
    // AudioDuplex_10, which is id 3 + 10 = 13, and the only output, id 0, comes last.
    std::vector<int> ids;
    factory.listAudioDevicesID(ids);
    EXPECT_EQ(ids.front(), 3);
    EXPECT_EQ(ids[2], 13);
    EXPECT_EQ(ids.back(), 0);
}

TEST_F(Devices, StartUpNamesTheAudioApiBeforeListingDevices) {
    DeviceManager::DeviceLayer layer;
    layer.audioVersion = [] { return std::string("AudioAPI 1.2"); };
    // Prints a marker and reports no devices, so the captured text shows when enumeration ran
    // relative to the manager's own messages.
    layer.enumAudio = [](std::vector<AudioDeviceInfo*>&) {
        std::cout << "enumerating" << std::endl;
        return 0;
    };
    DeviceManager::setDeviceLayer(layer);
    testing::internal::CaptureStdout();
    DeviceManager::instance()->init();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t version = out.find(":Using AudioAPI 1.2\n");
    const size_t initialising = out.find(":Initialising Devices...\n");
    const size_t enumerating = out.find("enumerating");
    ASSERT_NE(version, std::string::npos) << out;
    ASSERT_NE(initialising, std::string::npos) << out;
    EXPECT_LT(version, initialising);
    EXPECT_LT(initialising, enumerating);
}

TEST_F(Devices, OneMasterAudioDevicePerContext) {
    // The ids are 0, 1 and 2 in this order; the third has no outputs and so can't become master.
    DeviceManager* dm = start({audioRecord("A", DeviceIOOutput, 2), audioRecord("B", DeviceIOOutput, 2),
                               audioRecord("Silent", DeviceIOOutput, 0)});
    AudioDeviceFactory factory;
    EXPECT_EQ(factory.newInstanceByID(&ctx, 0), nullptr);  // no device layer yet
    AudioDeviceFactory::setDeviceMaker(
        [](const std::string&, int id, const AudioDeviceInfo& info) { return new FakeAudioDevice(id, info.maxOutputs); });

    EXPECT_FALSE(dm->setAudioDeviceMaster(&ctx, 2));  // no outputs
    AudioDevice* a = factory.newInstanceByID(&ctx, 0);
    ASSERT_NE(a, nullptr);
    a->acquire();
    // While device 0 is held, the two refusals differ: asking for the same device again gives
    // null, asking for another one throws.
    dm->acquireAudioDevice(&ctx, 0);
    EXPECT_EQ(dm->getAudioDeviceInfo(0)->device, a);
    EXPECT_EQ(factory.newInstanceByID(&ctx, 0), nullptr);  // taken
    EXPECT_THROW(factory.newInstanceByID(&ctx, 1), InstantiationException);
    dm->releaseAudioDevice(&ctx, 1);  // not the master: changes nothing
    EXPECT_THROW(factory.newInstanceByID(&ctx, 1), InstantiationException);
    // Releasing the true master frees the context for another device. The test deletes the
    // instance itself, after the manager has let go of it.
    dm->releaseAudioDevice(&ctx, 0);
    delete a;
    AudioDevice* b = factory.newInstanceByID(&ctx, 1);
    ASSERT_NE(b, nullptr);
    dm->releaseAudioDevice(&ctx, 1);
    delete b;
}

TEST_F(Devices, PlayAndStopChangeStateOnce) {
    DeviceManager* dm = start({audioRecord("A", DeviceIOOutput, 2)});
    auto* device = new FakeAudioDevice(0, 2);
    dm->setAudioDevice(0, device);
    dm->acquireAudioDevice(&ctx, 0);

    struct Step {
        bool play;
        bool changed;
        bool playing;
    };
    // The result tells whether the request changed anything, not whether the context plays: the
    // third step asks to play while playing, gets false, and playback goes on.
    for (const Step& s : std::vector<Step>{{false, false, false}, {true, true, true}, {true, false, true},
                                           {false, true, false}, {false, false, false}}) {
        EXPECT_EQ(dm->playStopReq(&ctx, s.play), s.changed);
        EXPECT_EQ(dm->isPlaying(&ctx, true), s.playing);
        EXPECT_EQ(device->playing, s.playing);
    }
    // An unknown context never plays.
    Instance other;
    EXPECT_FALSE(dm->playStopReq(&other, true));
}

// One object can listen on both sides of the graph, since the flag sorts each position into its
// own list.
class TickRecorder : public ClockListener {
public:
    void clockTick(unsigned long long position, bool preGraph) override {
        (preGraph ? pre : post).push_back(position);
    }
    std::vector<unsigned long long> pre, post;
};

TEST_F(Devices, ClockTicksCountTheSamplesOfEveryBlock) {
    DeviceManager* dm = start({});
    TickRecorder ticks;
    ctx.addPreGraphClockListener(&ticks);
    ctx.addPostGraphClockListener(&ticks);
    for (int i = 0; i < 101; ++i) {
        dm->preGraph(&ctx);
        dm->postGraph(&ctx);
    }
    ASSERT_EQ(ticks.pre.size(), 101u);
    // Both ticks of a block carry the position of its first sample: block 100 starts at 100 * 512
    // = 51200. The counter has moved past that block by the end, to 101 * 512 = 51712.
    EXPECT_EQ(ticks.pre[100], 51200u);
    EXPECT_EQ(ticks.post[100], 51200u);
    EXPECT_EQ(dm->getSampleCounter(&ctx), 101u * 512u);
    // The recorder is local and ctx outlives it, so it must be taken off both lists before the
    // test returns.
    ctx.removePreGraphClockListener(&ticks);
    ctx.removePostGraphClockListener(&ticks);
}

TEST_F(Devices, MIDIFactoryNamesWorkingEndpoints) {
    auto* broken = midiRecord(9, "Dead", DeviceIOInput);
    broken->working = 0;
    // Keys is given before Pads but has the higher id, so Pads becomes MidiInput_0 and Keys
    // MidiInput_1. The virtual source is numbered under its own prefix.
    DeviceManager* dm = start({}, {midiRecord(5, "Keys", DeviceIOInput), midiRecord(3, "Pads", DeviceIOInput),
                                   midiRecord(7, "Synth", DeviceIOOutput), midiRecord(1, "blipforge", DeviceIOInput, "virtual"),
                                   broken});
    MIDIDeviceFactory* factory = MIDIDeviceFactory::instance();
    std::vector<std::string> names;
    for (const auto& m : factory->listModules()) names.push_back(m.name + "=" + m.description);
    // Modules are named in id order, listed in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"MIDIOutput_0=Synth(out)", "MidiInput_0=Pads(in)",
                                               "MidiInput_1=Keys(in)", "MidiVirtual_0=blipforge(in)"}));
    struct Case {
        int kind;
        std::vector<int> ids;
    };
    // Kind 0 gives the inputs with the virtual one among them, 1 the outputs, 2 both, and an
    // unknown kind an empty list. Ids come in module name order, where "MIDIOutput" precedes
    // "MidiInput" because capitals sort first.
    for (const Case& c : std::vector<Case>{{0, {3, 5, 1}}, {1, {7}}, {2, {7, 3, 5, 1}}, {3, {}}}) {
        std::vector<int> ids;
        factory->listMIDIDevicesID(ids, c.kind);
        EXPECT_EQ(ids, c.ids) << "kind " << c.kind;
    }
    EXPECT_EQ(factory->newInstanceByID(&ctx, 5), nullptr);  // no MIDI layer
    MIDIDeviceFactory::setDeviceMaker(
        [](const std::string&, const DMMIDIDeviceInfo& info) { return new FakeMIDIDevice(info.id, info.type); });
    MIDIDevice* keys = factory->newInstanceByID(&ctx, 5);
    ASSERT_NE(keys, nullptr);
    // The record points to the new instance as soon as it is made, before anything acquires it.
    EXPECT_EQ(dm->getMIDIDeviceInfo(5)->device, keys);
    dm->acquireMIDIDevice(&ctx, 5);
    EXPECT_EQ(factory->newInstanceByID(&ctx, 5), nullptr);  // taken
    dm->releaseMIDIDevice(&ctx, 42);                         // unknown: nothing
    dm->releaseMIDIDevice(&ctx, 5);
    EXPECT_EQ(dm->getMIDIDeviceInfo(5)->free, 1);
    delete keys;
    // TearDown resets only the audio maker, so the MIDI one has to be cleared here.
    MIDIDeviceFactory::setDeviceMaker(nullptr);
}

// Offline mode: the render thread runs the graph block after block while
// playing; stop returns only once no block runs any more.
TEST_F(Devices, OfflineThreadRendersUntilStopped) {
    DeviceManager* dm = start({});
    GraphManager* graph = GraphManager::instance();
    graph->init(&ctx, ctx.getDSPInfo());
    auto* probe = new ProbeModule(0.25f);
    probe->init(&ctx, ctx.getDSPInfo());
    ASSERT_TRUE(graph->addInstrument(0, probe));

    // The context's flag and the manager's render thread are switched separately, and this test
    // needs both.
    ctx.setOffline(true);
    dm->setOffline(&ctx, true);
    dm->setOffline(&ctx, true);  // the first thread ends, a second one takes over
    // The thread idles until a play request, so no samples have been counted yet.
    EXPECT_EQ(dm->getSampleCounter(&ctx), 0u);

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(dm->playStopReq(&ctx, true));
        // Each round waits for 20 more blocks, 10240 samples, which proves the thread picks up
        // again after a stop.
        const uint64_t before = dm->getSampleCounter(&ctx);
        while (dm->getSampleCounter(&ctx) < before + 20 * 512) std::this_thread::yield();
        ASSERT_TRUE(dm->playStopReq(&ctx, false));
        const uint64_t stopped = dm->getSampleCounter(&ctx);
        // Gives a thread that was still rendering time to move the counter and fail the next
        // check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(dm->getSampleCounter(&ctx), stopped);
        // A stop never cuts a block short: the count stays a whole number of 512-sample blocks.
        EXPECT_EQ(stopped % 512, 0u);
    }
    // Ends the thread but leaves the context's own offline flag set, so the play request below
    // finds nothing to drive the graph.
    dm->setOffline(&ctx, false);
    EXPECT_FALSE(dm->playStopReq(&ctx, true));  // offline without a thread, no device
}

}  // namespace
