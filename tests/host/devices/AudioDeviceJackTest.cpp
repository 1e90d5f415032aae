// The PortAudio audio device against a private JACK server on its dummy back
// end: listing, playing through the graph onto a chosen stereo pair (judged
// by jack_rec and sox), settings, and the start time-out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceStack.h"
#include "JackServer.h"
#include "PortAudioDevice.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

// The id of the JACK device (PortAudio names it after the server's
// "system" client).
int jackDeviceId(DeviceManager* devices) {
    for (int id = 0; id < devices->getNumAudioDevices(); ++id) {
        const AudioDeviceInfo* info = devices->getAudioDeviceInfo(id);
        if (info && info->valid && info->hostApiCode == 6) return id;
    }
    return -1;
}

double soxRms(const std::string& file, int channel) {
    const auto r = testenv::run("sox '" + file + "' -n remix " + std::to_string(channel) + " stat");
    const size_t at = r.output.find("RMS     amplitude:");
    if (at == std::string::npos) return -1.0;
    return std::strtod(r.output.c_str() + at + std::strlen("RMS     amplitude:"), nullptr);
}

// Holds back the report of the first callback, as a stream that never
// starts would.
class NeverStartingDevice : public PortAudioDevice {
public:
    using PortAudioDevice::PortAudioDevice;

protected:
    void signalStarted() override {}
};

}  // namespace

class AudioDeviceJack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "jackd did not start";
        stack = std::make_unique<devtest::DeviceStack>(program);
    }
    // The program's audio client: its name and "-audio".
    std::string port(int n) const { return "'" + program + "-audio:out_" + std::to_string(n) + "'"; }
    void TearDown() override { stack.reset(); }
    // The JACK device, made, initialised and set as the graph's output.
    AudioDevice* jackDeviceOnTheGraph() {
        const int id = jackDeviceId(stack->devices);
        if (id < 0) return nullptr;
        AudioDevice* device = Factory::instance()->getAudioDeviceFactory()->newInstanceByID(&stack->context, id);
        if (device == nullptr || !device->init(&stack->context, stack->context.getDSPInfo())) return nullptr;
        device->acquire();
        stack->graph->setAudioDevice(device);
        return device;
    }

    devtest::JackServer server{4};
    const std::string program = devtest::uniqueName("kelt-audio");
    testenv::ScopedHome home;
    std::unique_ptr<devtest::DeviceStack> stack;
};

TEST_F(AudioDeviceJack, ListsTheJackDevice) {
    const int id = jackDeviceId(stack->devices);
    ASSERT_GE(id, 0);
    const AudioDeviceInfo* info = stack->devices->getAudioDeviceInfo(id);
    EXPECT_EQ(info->displayName, "system");
    EXPECT_EQ(info->maxOutputs, 4);
    EXPECT_EQ(info->ioType, DeviceIODuplex);
    EXPECT_EQ(info->outputIndex, id);
    EXPECT_EQ(info->defaultSampleRate, 48000.0);

    std::vector<int> ids;
    Factory::instance()->getAudioDeviceFactory()->listAudioDevicesID(ids);
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
}

TEST_F(AudioDeviceJack, PlaysTheGraphOnTheChosenPairWithSilenceElsewhere) {
    AudioDevice* device = jackDeviceOnTheGraph();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->setOutputStereoPair(1));
    ASSERT_TRUE(stack->graph->addInstrument(0, new devtest::ToneModule(0.5f, 0.25f)));

    std::vector<int> rates, sizes;
    ASSERT_TRUE(device->listAvailableSampleRates(rates));
    EXPECT_EQ(rates, std::vector<int>{48000});  // the server's rate only
    ASSERT_TRUE(device->listAvailableBufferSizes(sizes));
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 512), sizes.end());

    stack->graph->start();
    ASSERT_TRUE(stack->devices->playStopReq(&stack->context, true));
    EXPECT_FALSE(device->setOutputStereoPair(0));  // refused while playing
    double latency = 0;
    ASSERT_TRUE(device->getOutputLatency(latency));
    EXPECT_GE(latency, 512.0 / 48.0);

    const std::string wav = home / "capture.wav";
    const auto rec = testenv::run("jack_rec -f '" + wav +
                                  "' -d 1 -b 16 " + port(0) + " " + port(1) + " " + port(2) + " " + port(3));
    ASSERT_EQ(rec.status, 0) << rec.output;
    EXPECT_TRUE(stack->devices->playStopReq(&stack->context, false));
    EXPECT_GT(stack->devices->getSampleCounter(&stack->context), 0u);

    EXPECT_NEAR(soxRms(wav, 1), 0.0, 1e-4);
    EXPECT_NEAR(soxRms(wav, 2), 0.0, 1e-4);
    EXPECT_NEAR(soxRms(wav, 3), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(soxRms(wav, 4), 0.25 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioDeviceJack, StartTimeOutClosesTheStream) {
    const int id = jackDeviceId(stack->devices);
    ASSERT_GE(id, 0);
    NeverStartingDevice device("AudioDuplex_0", id, 2, 4, DeviceIODuplex);
    ASSERT_TRUE(device.init(&stack->context, stack->context.getDSPInfo()));
    device.setStartTimeout(300);
    EXPECT_FALSE(device.onPlay());
    EXPECT_FALSE(device.isPlaying());
    EXPECT_FALSE(device.hasStream());
    EXPECT_TRUE(devtest::waitUntil([&] { return server.ports().find(program + "-audio:out_") == std::string::npos; }))
        << server.ports();
    EXPECT_FALSE(device.onStop());  // nothing to stop
}

// The audio shows in JACK under the program's name, with no client named
// after the audio library, and its ports keep their names across a restart.
TEST_F(AudioDeviceJack, TheAudioClientCarriesTheProgramsName) {
    AudioDevice* device = jackDeviceOnTheGraph();
    ASSERT_NE(device, nullptr);
    stack->graph->start();
    ASSERT_TRUE(stack->devices->playStopReq(&stack->context, true));
    const std::string ports = server.ports();
    EXPECT_NE(ports.find(program + "-audio:out_0\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find(program + "-audio:out_1\n"), std::string::npos) << ports;
    EXPECT_EQ(ports.find("PortAudio"), std::string::npos) << ports;
    EXPECT_TRUE(stack->devices->playStopReq(&stack->context, false));

    // A restart (a new buffer size from the Preferences) brings the same
    // port names back, and the stream plays.
    stack->graph->stop();
    stack->context.resetDSP(48000, 1024);
    stack->graph->setDSPInfo(stack->context.getDSPInfo());
    stack->graph->start();
    const uint64_t before = stack->devices->getSampleCounter(&stack->context);
    ASSERT_TRUE(stack->devices->playStopReq(&stack->context, true));
    const std::string again = server.ports();
    EXPECT_NE(again.find(program + "-audio:out_0\n"), std::string::npos) << again;
    EXPECT_NE(again.find(program + "-audio:out_1\n"), std::string::npos) << again;
    EXPECT_EQ(again.find(program + "-audio:out_2"), std::string::npos) << again;
    EXPECT_TRUE(devtest::waitUntil([&] { return stack->devices->getSampleCounter(&stack->context) > before; }));
    EXPECT_TRUE(stack->devices->playStopReq(&stack->context, false));
}
