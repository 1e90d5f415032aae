// The processing graph with probe modules and fake MIDI devices: event
// gathering and order, gain ramps, meters, slot and device bookkeeping, and
// the recorder tap.
#include "GraphManager.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "GatedFile.h"
#include "HostTestSupport.h"
#include "MIDIFilePlayer.h"
#include "testhosts/AllocationCounter.h"
#include "Sndfile.h"
#include "Streamer.h"
#include "TestEnv.h"

using namespace hosttest;
using vantor::GraphManager;

namespace {

class Graph : public testing::Test {
protected:
    void SetUp() override {
        ctx.init();
        graph = std::make_unique<GraphManager>();
        graph->init(&ctx, ctx.getDSPInfo());
        left.assign(512, 7.0f);
        right.assign(512, 7.0f);
    }
    // One block of the context's size into left/right.
    void block() {
        float* out[2] = {left.data(), right.data()};
        graph->runGraphStereo(out, 512);
    }
    ProbeModule* addProbe(long slot, float level) {
        auto* m = new ProbeModule(level);
        m->init(&ctx, ctx.getDSPInfo());
        EXPECT_TRUE(graph->addInstrument(slot, m));
        return m;
    }

    vantor::Instance ctx;
    std::unique_ptr<GraphManager> graph;
    std::vector<float> left, right;
};

std::vector<std::pair<int, int>> noteAndOffset(const vantor::MIDIEventList& events) {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : events) out.emplace_back(e.data1, e.frameOffset);
    return out;
}

TEST(MidiSort, IsStableByOffsetAndKeepsSourceOrderOnTies) {
    struct Case {
        std::vector<std::pair<int, int>> in;  // (note, offset) in arrival order
        std::vector<std::pair<int, int>> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{1, 0}}, {{1, 0}}},
        {{{1, 10}, {2, 5}, {3, 10}, {4, 5}}, {{2, 5}, {4, 5}, {1, 10}, {3, 10}}},
        {{{1, 30}, {2, 20}, {3, 10}}, {{3, 10}, {2, 20}, {1, 30}}},
        // A negative offset sorts first: offsets compare as signed.
        {{{1, 3}, {2, -1}}, {{2, -1}, {1, 3}}},
    };
    for (const auto& c : cases) {
        vantor::MIDIEventList list;
        for (auto [note, offset] : c.in) list.push_back(event(0x90, static_cast<uint8_t>(note), offset));
        vantor::midiSort(list);
        EXPECT_EQ(noteAndOffset(list), c.expected);
    }
}

TEST_F(Graph, DeviceEventsReachTheModuleSortedWithDevicesInIdOrderOnTies) {
    ProbeModule* probe = addProbe(0, 0.0f);
    auto* dev3 = new FakeMIDIDevice(3, vantor::DeviceIOInput);
    auto* dev1 = new FakeMIDIDevice(1, vantor::DeviceIOInput);
    graph->addMIDIDevice(3, dev3);
    graph->addMIDIDevice(1, dev1);
    dev3->pending = {event(0x90, 33, 10), event(0x90, 34, 2)};
    dev1->pending = {event(0x90, 11, 10), event(0x90, 12, 40)};
    block();
    block();
    ASSERT_EQ(probe->blocks.size(), 2u);
    EXPECT_EQ(noteAndOffset(probe->blocks[0]),
              (std::vector<std::pair<int, int>>{{34, 2}, {11, 10}, {33, 10}, {12, 40}}));
    // Each event is handed out once; the list is emptied between blocks.
    EXPECT_TRUE(probe->blocks[1].empty());
}

// Two instruments hear the same keyboard and the same file: the sources are
// drained once per block, not by the first slot alone.
TEST_F(Graph, EverySlotReceivesTheDevicesAndThePlayersEvents) {
    testenv::ScopedHome home;
    ProbeModule* first = addProbe(0, 0.0f);
    ProbeModule* second = addProbe(5, 0.0f);
    auto* keys = new FakeMIDIDevice(1, vantor::DeviceIOInput);
    graph->addMIDIDevice(1, keys);
    ASSERT_TRUE(writePhrase(home.path(), home / "phrase.mid"));
    ASSERT_TRUE(graph->setMIDIFile((home / "phrase.mid").c_str()));
    ASSERT_TRUE(graph->startMIDIFile());
    keys->pending = {event(0x90, 50, 7)};
    size_t phraseNotes = 0;
    for (int i = 0; i < 200; ++i) {  // the phrase lasts about 2.3 s
        block();
        for (const auto& e : first->blocks.back())
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0 && e.data1 >= 60) ++phraseNotes;
    }
    ASSERT_EQ(first->blocks.size(), second->blocks.size());
    for (size_t b = 0; b < first->blocks.size(); ++b)
        ASSERT_EQ(noteAndOffset(first->blocks[b]), noteAndOffset(second->blocks[b])) << "block " << b;
    const auto firstBlock = noteAndOffset(second->blocks[0]);
    EXPECT_NE(std::find(firstBlock.begin(), firstBlock.end(), std::make_pair(50, 7)), firstBlock.end());
    EXPECT_EQ(phraseNotes, 4u);  // each of the phrase's notes started once
}

TEST_F(Graph, MasterGainFadesInOverTheFirstBlockThenHolds) {
    addProbe(0, 0.5f);
    block();
    // Slot and master gain both ramp from 0 over this block.
    for (int i : {0, 1, 255, 511}) {
        const float ramp = static_cast<float>(i) / 512.0f;
        EXPECT_NEAR(left[i], 0.5f * ramp * ramp, 1e-5) << i;
        EXPECT_NEAR(right[i], -0.5f * ramp * ramp, 1e-5) << i;
    }
    block();
    for (int i : {0, 300, 511}) EXPECT_NEAR(left[i], 0.5f, 1e-5);
}

TEST_F(Graph, DryGainChangeRampsOverOneBlockToItsLastSample) {
    addProbe(0, 1.0f);
    block();
    block();
    ASSERT_TRUE(graph->setInstrumentDryGain(0, 0.5f));
    float gain = 0.0f;
    ASSERT_TRUE(graph->getInstrumentDryGain(0, gain));
    EXPECT_EQ(gain, 0.5f);
    block();
    EXPECT_NEAR(left[0], 1.0f, 1e-6);
    EXPECT_NEAR(left[256], 0.75f, 1e-3);
    // The ramp steps (0.5 / 512) per sample, so the last sample is one step short.
    EXPECT_NEAR(left[511], 0.5f + 0.5f / 512.0f, 1e-5);
    block();
    for (int i : {0, 511}) EXPECT_NEAR(left[i], 0.5f, 1e-5);
}

TEST_F(Graph, SlotsAddUpThroughTheirOwnDryGains) {
    addProbe(0, 0.25f);
    addProbe(5, 0.5f);
    ASSERT_TRUE(graph->setInstrumentDryGain(5, 0.5f));
    block();
    block();
    EXPECT_NEAR(left[100], 0.25f + 0.25f, 1e-5);
}

TEST_F(Graph, SlotOperationsOnEmptySlotsAnswerFalse) {
    addProbe(0, 0.0f);
    auto* second = new ProbeModule();
    EXPECT_FALSE(graph->addInstrument(0, second));  // the first module stays
    delete second;
    EXPECT_NE(graph->getInstrument(0), nullptr);

    float gain = 0.0f;
    bool shown = true;
    unsigned char* data = nullptr;
    long size = 0;
    EXPECT_FALSE(graph->removeInstrument(3));
    EXPECT_FALSE(graph->setInstrumentDryGain(3, 1.0f));
    EXPECT_FALSE(graph->getInstrumentDryGain(3, gain));
    EXPECT_FALSE(graph->showInstrumentUI(3, nullptr));
    EXPECT_FALSE(graph->closeInstrumentUI(3));
    EXPECT_FALSE(graph->isInstrumentUIShown(3, shown));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(graph->saveInstrumentChunk(3, &data, size));
    EXPECT_FALSE(graph->saveInstrumentChunkEnd(3));
    EXPECT_FALSE(graph->loadInstrumentChunk(3, data, 4));
    EXPECT_TRUE(graph->removeInstrument(0));
    EXPECT_EQ(graph->getInstrument(0), nullptr);
    block();  // an empty graph renders silence
    EXPECT_EQ(left[10], 0.0f);
}

TEST_F(Graph, MIDIDeviceListsFollowKindAndId) {
    std::atomic<int> deleted{0};
    graph->addMIDIDevice(7, new FakeMIDIDevice(7, vantor::DeviceIOInput, &deleted));
    graph->addMIDIDevice(4, new FakeMIDIDevice(4, vantor::DeviceIOInput, &deleted));
    graph->addMIDIDevice(2, new FakeMIDIDevice(2, vantor::DeviceIOOutput, &deleted));

    struct Case {
        int kind;
        std::vector<long> expected;
    };
    for (const Case& c : std::vector<Case>{{0, {4, 7}}, {1, {2}}, {2, {4, 7, 2}}, {3, {}}}) {
        std::vector<long> ids;
        graph->getUsedMIDIDevice(ids, c.kind);
        EXPECT_EQ(ids, c.expected) << "kind " << c.kind;
    }
    graph->removeMIDIDevice(99);
    EXPECT_EQ(deleted.load(), 0);
    graph->removeMIDIDevice(2);
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(graph->getMIDIDevice(2), nullptr);
    ASSERT_NE(graph->getMIDIDevice(4), nullptr);
    graph.reset();  // the graph deletes the devices it holds
    EXPECT_EQ(deleted.load(), 3);
}

TEST_F(Graph, MetersReportTheBlockAndDecay) {
    addProbe(0, 0.8f);
    block();
    block();
    bool clipped = true;
    float level = 0, peak = 0, sample = 0;
    ASSERT_TRUE(graph->getAudioStatForChannel(0, clipped, level, peak, sample));
    EXPECT_FALSE(clipped);
    EXPECT_NEAR(level, 0.8f, 1e-6);
    EXPECT_NEAR(peak, 0.8f, 1e-6);
    EXPECT_NEAR(sample, 0.8f, 1e-6);
    ASSERT_TRUE(graph->getAudioStatForChannel(1, clipped, level, peak, sample));
    EXPECT_NEAR(sample, -0.8f, 1e-6);
    // No new block since the last read.
    EXPECT_FALSE(graph->getAudioStatForChannel(0, clipped, level, peak, sample));
    EXPECT_FALSE(graph->getAudioStatForChannel(2, clipped, level, peak, sample));
}

TEST(AudioStatKeeper, MeasuresOneBlock) {
    struct Case {
        std::vector<float> samples;
        float peakSample, level;
        bool clipped;
    };
    const std::vector<Case> cases = {
        {{0.2f, -0.9f, 0.9f}, -0.9f, 0.9f, false},  // the first largest magnitude
        {{0.0f, 0.0f}, 0.0f, 0.0f, false},
        {{1.00005f}, 1.00005f, 1.00005f, false},
        {{0.1f, 1.0002f}, 1.0002f, 1.0002f, true},
        {{-1.5f}, -1.5f, 1.5f, true},
    };
    for (const auto& c : cases) {
        vantor::AudioStatKeeper meter;
        meter.process(c.samples.data(), static_cast<long>(c.samples.size()), 44100.0, 512.0 / 44100.0);
        bool clipped = false;
        float level = 0, peak = 0, sample = 0;
        ASSERT_TRUE(meter.getStats(clipped, level, peak, sample));
        EXPECT_EQ(sample, c.peakSample);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(clipped, c.clipped);
        // Clipping is sticky only until read.
        meter.process(c.samples.data(), 0, 44100.0, 512.0 / 44100.0);
        ASSERT_TRUE(meter.getStats(clipped, level, peak, sample));
        EXPECT_FALSE(clipped);
    }
}

TEST(AudioStatKeeper, LevelHalvesEveryTenthOfASecondAndPeakHoldsOneSecond) {
    vantor::AudioStatKeeper meter;
    const double duration = 512.0 / 44100.0;
    std::vector<float> loud(512, 0.8f), silence(512, 0.0f);
    meter.process(loud.data(), 512, 44100.0, duration);
    meter.process(silence.data(), 512, 44100.0, duration);
    EXPECT_NEAR(meter.currentLevel() / 0.8f, 0.92268, 1e-5);

    // 86 blocks make 0.9985 s: the peak still holds; the 87th passes 1 s.
    for (int i = 2; i < 86; ++i) meter.process(silence.data(), 512, 44100.0, duration);
    bool clipped;
    float level, peak = 0, sample;
    ASSERT_TRUE(meter.getStats(clipped, level, peak, sample));
    EXPECT_NEAR(peak, 0.8f, 1e-6);
    meter.process(silence.data(), 512, 44100.0, duration);
    ASSERT_TRUE(meter.getStats(clipped, level, peak, sample));
    EXPECT_EQ(peak, 0.0f);
    meter.reinit();
    EXPECT_FALSE(meter.getStats(clipped, level, peak, sample));
}

// The recorder tap offline: samples beyond full scale are clamped and the
// recording's length and seconds follow the blocks recorded.
TEST_F(Graph, RecorderClampsAndCountsFrames) {
    testenv::ScopedHome home;
    ASSERT_TRUE(vantor::Sndfile::instance()->init(""));
    ctx.setOffline(true);
    graph->setDSPInfo(ctx.getDSPInfo());
    addProbe(0, 1.5f);
    block();
    block();  // gains have arrived at 1

    const std::string path = home / "clamp.wav";
    ASSERT_TRUE(graph->setRecordingFile(path, 0, 0, 32));
    EXPECT_FALSE(graph->setRecordingFile(path, 0, 0, 32));  // a file is set already
    ASSERT_TRUE(graph->startRecording());
    EXPECT_FALSE(graph->startRecording());
    for (int i = 0; i < 173; ++i) block();  // 88576 frames
    unsigned long kiloBytes = 0, seconds = 0;
    graph->getRecordingInfo(kiloBytes, seconds);
    EXPECT_EQ(seconds, 2u);
    EXPECT_GT(kiloBytes, 600u);  // 88576 stereo float frames
    ASSERT_TRUE(graph->stopRecording());
    EXPECT_FALSE(graph->stopRecording());
    block();  // no longer recorded

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 173 * 512);
    std::vector<float> frames(4);
    ASSERT_EQ(sf_readf_float(f, frames.data(), 2), 2);
    sf_close(f);
    EXPECT_EQ(frames[0], 1.0f);
    EXPECT_EQ(frames[1], -1.0f);

    graph.reset();
    int done = 0;
    vantor::Streamer::instance()->die(&done);
    vantor::Streamer::forget();
    vantor::Sndfile::destroy();
}

// A block size whose interleave buffer cannot be sized leaves the recorder
// tap without a buffer, so it records nothing instead of writing past a short
// one; the next sane settings give it a buffer again.
TEST(RecorderTap, UnsizableBlockRecordsNothingUntilSaneSettings) {
    testenv::ScopedHome home;
    ASSERT_TRUE(vantor::Sndfile::instance()->init(""));
    vantor::Instance ctx;
    ctx.init();
    vantor::DSPInfo huge(44100, 1L << 62), sane(44100, 512);  // 2 x 2^62 floats wrap to 0 bytes
    huge.offline = sane.offline = 1;
    const std::string path = home / "tap.wav";
    {
        vantor::StereoFileOutputModule tap;
        tap.init(&ctx, &huge);
        ASSERT_TRUE(tap.setRecordingFile(path, 0, 0, 16));
        ASSERT_TRUE(tap.startRecording());
        std::vector<float> left(512, 0.25f), right(512, -0.25f);
        float* in[2] = {left.data(), right.data()};
        tap.processStereo(in, nullptr, 512, false);
        tap.setDSPInfo(&sane);
        tap.processStereo(in, nullptr, 512, false);
        EXPECT_TRUE(tap.stopRecording());
    }
    int done = 0;
    vantor::Streamer::instance()->die(&done);
    vantor::Streamer::forget();
    vantor::Sndfile::destroy();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.frames, 512);
}

// In real time, recordings stopped while the processing thread runs block
// after block end on a whole block: no block writes into a file that is
// being closed, and every take keeps what was recorded.
TEST_F(Graph, RecordingStoppedWhileBlocksRunEndsOnAWholeBlock) {
    testenv::ScopedHome home;
    ASSERT_TRUE(vantor::Sndfile::instance()->init(""));
    addProbe(0, 0.5f);
    std::atomic<bool> running{true};
    std::atomic<uint64_t> blocks{0};
    std::thread processing([&] {
        while (running.load()) {
            block();
            blocks.fetch_add(1);
        }
    });
    constexpr int kTakes = 4;
    for (int take = 0; take < kTakes; ++take) {
        const std::string path = home / ("take" + std::to_string(take) + ".wav");
        if (!graph->setRecordingFile(path, 0, 0, 16) || !graph->startRecording()) {
            ADD_FAILURE() << "take " << take << " did not start";
            break;
        }
        const uint64_t at = blocks.load();
        while (blocks.load() < at + 10) std::this_thread::yield();
        EXPECT_TRUE(graph->stopRecording());
        EXPECT_FALSE(graph->isRecording());
    }
    running = false;
    processing.join();
    graph.reset();
    int done = 0;
    vantor::Streamer::instance()->die(&done);  // every queued write and close is done
    vantor::Streamer::forget();
    vantor::Sndfile::destroy();

    for (int take = 0; take < kTakes; ++take) {
        const std::string path = home / ("take" + std::to_string(take) + ".wav");
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(info.frames % 512, 0) << path;
        EXPECT_GE(info.frames, 9 * 512) << path;
        std::vector<float> last(2);
        ASSERT_TRUE(sf_seek(f, info.frames - 1, SEEK_SET) >= 0);
        ASSERT_EQ(sf_readf_float(f, last.data(), 1), 1);
        sf_close(f);
        EXPECT_EQ(last[0], 0.5f) << path;
        EXPECT_EQ(last[1], -0.5f) << path;
    }
}

// Writes a constant and keeps nothing: a module that itself never allocates.
class QuietModule : public vantor::Module {
public:
    void processMIDIStereo(const vantor::MIDIEventList& events, float**, float** outputs, unsigned long frames,
                           bool) override {
        eventsSeen += events.size();
        for (unsigned long i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 0.1f;
    }
    size_t eventsSeen = 0;
};

// The graph's block path, with input devices, the MIDI file player and a
// real-time recording running, makes no heap allocation.
TEST_F(Graph, BlockPathAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    testenv::ScopedHome home;
    ASSERT_TRUE(vantor::Sndfile::instance()->init(""));
    auto* module = new QuietModule();
    module->init(&ctx, ctx.getDSPInfo());
    ASSERT_TRUE(graph->addInstrument(0, module));
    auto* device = new FakeMIDIDevice(2, vantor::DeviceIOInput);
    device->pending.reserve(64);
    graph->addMIDIDevice(2, device);
    ASSERT_TRUE(writePhrase(home.path(), home / "phrase.mid"));
    ASSERT_TRUE(graph->setMIDIFile((home / "phrase.mid").c_str()));
    ASSERT_TRUE(graph->startMIDIFile());
    ASSERT_TRUE(graph->setRecordingFile(home / "rt.wav", 0, 0, 16));
    ASSERT_TRUE(graph->startRecording());
    block();  // the first block may set things up

    size_t allocations = 0;
    for (int i = 0; i < 300; ++i) {  // the phrase's notes start and end, then it plays on past its end
        for (int k = 0; k < 20; ++k) device->pending.push_back(event(0x90, static_cast<uint8_t>(k), 500 - k));
        kelt_alloc_counter_begin();
        block();
        allocations += kelt_alloc_counter_end();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(module->eventsSeen, 300u * 20u);  // the device's events and the player's
    ASSERT_TRUE(graph->stopRecording());

    graph.reset();
    int done = 0;
    vantor::Streamer::instance()->die(&done);
    vantor::Streamer::forget();
    vantor::Sndfile::destroy();
}

// A recording whose writer is held up: the graph's file uses its spare
// requests, then finds none and drops blocks; no block allocates, none waits.
TEST_F(Graph, BlockPathAllocatesNothingWhenTheWriterFallsBehind) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    testenv::ScopedHome home;
    ASSERT_TRUE(vantor::Sndfile::instance()->init(""));
    auto* module = new QuietModule();
    module->init(&ctx, ctx.getDSPInfo());
    ASSERT_TRUE(graph->addInstrument(0, module));

    // Another file's first request holds the writer inside its work.
    auto* held = new testenv::GatedFile(home / "held.wav", 44100);
    std::vector<float> silence(2 * 2 * 44100 + 2 * 512, 0.0f);
    held->writeSamples(reinterpret_cast<const uint8_t*>(silence.data()), 2 * 2 * 44100, false);
    held->writeSamples(reinterpret_cast<const uint8_t*>(silence.data()), 2 * 512, false);
    held->waitUntilHeld();

    ASSERT_TRUE(graph->setRecordingFile(home / "rt.wav", 0, 0, 16));
    ASSERT_TRUE(graph->startRecording());
    block();
    const uint64_t missedBefore = vantor::IORequest::missedWriteRequests();
    size_t allocations = 0;
    for (int i = 0; i < 1300; ++i) {  // about 15 seconds: more than the file's five requests
        kelt_alloc_counter_begin();
        block();
        allocations += kelt_alloc_counter_end();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(vantor::IORequest::missedWriteRequests() - missedBefore, 100u);
    held->open();
    ASSERT_TRUE(graph->stopRecording());
    vantor::Streamer::instance()->closeFile(held, false);

    graph.reset();
    int done = 0;
    vantor::Streamer::instance()->die(&done);
    vantor::Streamer::forget();
    vantor::Sndfile::destroy();
}

}  // namespace
