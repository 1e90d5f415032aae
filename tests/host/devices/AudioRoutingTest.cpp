// The audio device's routing and offered settings, without a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Context.h"
#include "DeviceStack.h"
#include "GraphManager.h"
#include "PortAudioDevice.h"

using namespace vantor;

TEST(AudioChannelMap, ThePairLandsOnItsChannelsAndTheRestIsSilent) {
    struct Case {
        unsigned outputs, pair;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {8, 2, {-1, -1, -1, -1, 0, 1}},
        {8, 0, {0, 1}},
        {8, 3, {-1, -1, -1, -1, -1, -1, 0, 1}},
        {2, 0, {0, 1}},
        {1, 0, {0}},  // mono: the left channel only
        {0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputChannelMap(c.outputs, c.pair), c.expected) << c.outputs << " outputs, pair " << c.pair;
}

TEST(AudioBufferSizes, PowersOfTwoWithinTheRange) {
    EXPECT_EQ(bufferSizesInRange(64, 4096), (std::vector<int>{64, 128, 256, 512, 1024, 2048, 4096}));
    EXPECT_EQ(bufferSizesInRange(0, 0), std::vector<int>{});
    EXPECT_EQ(bufferSizesInRange(100, 300), (std::vector<int>{128, 256}));
    EXPECT_EQ(bufferSizesInRange(1, 1e9).size(), 11u);  // 32 ... 32768
}

TEST(AudioHostApi, EveryOfferedHostApiHasAStableCode) {
    EXPECT_EQ(hostApiCode(paMME), 0);
    EXPECT_EQ(hostApiCode(paDirectSound), 1);
    EXPECT_EQ(hostApiCode(paASIO), 2);
    EXPECT_EQ(hostApiCode(paCoreAudio), 3);
    EXPECT_EQ(hostApiCode(paWASAPI), 4);
    EXPECT_EQ(hostApiCode(paALSA), 5);
    EXPECT_EQ(hostApiCode(paJACK), 6);
    EXPECT_EQ(hostApiCode(paOSS), -1);
}

TEST(AudioDevice, OneOutputDeviceRendersWithoutWritingPastItsRows) {
    // A mono device: the graph still writes two rows; the stream gets one
    // channel filled with the left row.
    PortAudioDevice device("AudioOutput_0", 0, 0, 1, DeviceIOOutput);
    DSPInfo dsp(48000, 64);
    ASSERT_TRUE(device.init(nullptr, &dsp));
    device.setDSPInfo(&dsp);
    std::vector<float> channel(64, 7.0f);
    float* out[1] = {channel.data()};
    device.render(out, 64);
    for (float v : channel) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(device.streamChannels(), 1u);
    EXPECT_FALSE(device.setOutputStereoPair(0));  // no pair on a mono device
}

TEST(AudioDevice, StereoPairIsRefusedBeyondTheOutputs) {
    PortAudioDevice device("AudioOutput_0", 0, 0, 8, DeviceIOOutput);
    EXPECT_FALSE(device.setOutputStereoPair(4));
    // Pairs whose channel numbers would wrap around are beyond the outputs too.
    EXPECT_FALSE(device.setOutputStereoPair(2147483647u));
    EXPECT_FALSE(device.setOutputStereoPair(4294967295u));
    EXPECT_TRUE(device.setOutputStereoPair(3));
    EXPECT_EQ(device.getOutputStereoPair(), 3u);
    double latency = 0;
    EXPECT_FALSE(device.getOutputLatency(latency));  // no stream
}

TEST(AudioDevice, AMonoDevicePlaysTheGraphsLeftChannel) {
    // The graph writes both of its channels into the device's rows: a mono
    // device keeps a second row for the right channel (a write past its
    // rows would show under the address sanitizer) and plays the left one,
    // sample for sample what a stereo device plays on its left channel.
    Instance context;
    context.init();
    context.resetDSP(48000, 64);
    // One block of a fresh graph (a tone of its own level per side) through
    // a device of the given outputs.
    auto play = [&](int outputs, std::vector<std::vector<float>>& channels) {
        GraphManager* graph = GraphManager::instance();
        graph->init(&context, context.getDSPInfo());
        ASSERT_TRUE(graph->addInstrument(0, new devtest::ToneModule(0.5f, 0.25f)));
        graph->start();
        PortAudioDevice device("AudioOutput_0", 0, 0, outputs, DeviceIOOutput);
        ASSERT_TRUE(device.init(&context, context.getDSPInfo()));
        device.setDSPInfo(context.getDSPInfo());  // routes as a start would
        channels.assign(device.streamChannels(), std::vector<float>(64, 7.0f));
        std::vector<float*> out;
        for (auto& c : channels) out.push_back(c.data());
        device.render(out.data(), 64);
        graph->stop();
        GraphManager::destroy();
    };
    std::vector<std::vector<float>> stereo, mono;
    ASSERT_NO_FATAL_FAILURE(play(2, stereo));
    ASSERT_NO_FATAL_FAILURE(play(1, mono));
    ASSERT_EQ(stereo.size(), 2u);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0], stereo[0]);
    EXPECT_NE(stereo[0], stereo[1]);
    EXPECT_GT(*std::max_element(mono[0].begin(), mono[0].end()), 0.0f);
}

namespace {

// An audio device that takes its time to go: its deletion, which the graph
// does holding "Graph", waits until the test lets it go.
class SlowToGoDevice : public AudioDevice {
public:
    SlowToGoDevice(std::promise<void>& going, std::shared_future<void> gone) : _going(going), _gone(gone) {}
    ~SlowToGoDevice() override {
        _going.set_value();
        _gone.wait();
    }
    void acquire() override {}
    bool onPlay() override { return false; }
    bool onStop() override { return false; }
    int getDeviceId() const override { return 0; }
    bool setOutputStereoPair(unsigned) override { return false; }
    unsigned getOutputStereoPair() const override { return 0; }
    bool getOutputLatency(double&) override { return false; }
    bool listAvailableSampleRates(std::vector<int>&) override { return false; }
    bool listAvailableBufferSizes(std::vector<int>&) override { return false; }

private:
    std::promise<void>& _going;
    std::shared_future<void> _gone;
};

}  // namespace

// While the main thread holds "Graph" for a structural change, an audio
// block neither waits for it nor writes anything: the graph leaves the
// caller's buffers as they were, the device's stream gets the silence it
// cleared, and the block counts as skipped. Once the change is done the
// next block plays.
TEST(AudioDevice, ABlockThatCannotTakeTheGraphWritesNothingAndDoesNotWait) {
    Instance context;
    context.init();
    context.resetDSP(48000, 64);
    GraphManager* graph = GraphManager::instance();
    graph->init(&context, context.getDSPInfo());
    ASSERT_TRUE(graph->addInstrument(0, new devtest::ToneModule(0.5f, 0.25f)));
    graph->start();
    PortAudioDevice device("AudioOutput_0", 0, 0, 2, DeviceIOOutput);
    ASSERT_TRUE(device.init(&context, context.getDSPInfo()));
    device.setDSPInfo(context.getDSPInfo());

    std::promise<void> going, gone;
    std::shared_future<void> goneFuture = gone.get_future().share();
    graph->setAudioDevice(new SlowToGoDevice(going, goneFuture));
    std::thread change([&] { graph->setAudioDevice(nullptr); });  // holds "Graph" until the device is gone
    going.get_future().wait();

    struct Block {
        std::vector<std::vector<float>> graphRows, stream;
    };
    auto runBlock = [&] {
        Block b;
        b.graphRows.assign(2, std::vector<float>(64, 7.0f));
        float* rows[2] = {b.graphRows[0].data(), b.graphRows[1].data()};
        graph->runGraphStereo(rows, 64);
        b.stream.assign(device.streamChannels(), std::vector<float>(64, 7.0f));
        std::vector<float*> out;
        for (auto& c : b.stream) out.push_back(c.data());
        device.render(out.data(), 64);
        return b;
    };
    const uint64_t skipped = graph->skippedBlocks();
    auto held = std::async(std::launch::async, runBlock);
    const bool waited = held.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    gone.set_value();
    change.join();
    ASSERT_FALSE(waited) << "the block waited for the graph";
    const Block b = held.get();
    EXPECT_EQ(graph->skippedBlocks(), skipped + 2);
    for (const auto& row : b.graphRows) EXPECT_EQ(row, std::vector<float>(64, 7.0f)) << "the graph wrote";
    ASSERT_EQ(b.stream.size(), 2u);
    for (const auto& channel : b.stream) EXPECT_EQ(channel, std::vector<float>(64, 0.0f)) << "not silence";

    const Block after = runBlock();
    EXPECT_EQ(graph->skippedBlocks(), skipped + 2);
    EXPECT_GT(*std::max_element(after.stream[0].begin(), after.stream[0].end()), 0.0f);
    graph->stop();
    GraphManager::destroy();
}
