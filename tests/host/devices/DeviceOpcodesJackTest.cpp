// The device layers driven end to end through the host opcodes against a
// private JACK server: audio device list, choice and settings, MIDI device
// list and enabling, play and stop, a source in use unplugged and plugged in
// again, and shutdown with devices enabled.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceLayers.h"
#include "DeviceStack.h"
#include "EngineOpcodes.h"
#include "GraphManager.h"
#include "JackServer.h"
#include "TestEnv.h"

namespace {

int32_t op(int32_t code, void* p1 = nullptr, void* p2 = nullptr, long a = 0, long b = 0) {
    return engineOpcode(code, p1, p2, a, b, 0, 0.0f);
}

std::vector<QEMIDIDeviceInfo> midiDevices(long kind) {
    uint32_t count = 0;
    if (op(QE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, kind) != 0) return {};
    std::vector<QEMIDIDeviceInfo> records(count);
    if (op(QE_ENGINE_MIDIDEVICE_LIST, records.data(), &count, static_cast<long>(count), kind) != 0) return {};
    records.resize(count);
    return records;
}

int midiId(const std::string& displayName) {
    for (const QEMIDIDeviceInfo& r : midiDevices(2))
        if (displayName == r.name) return r.id;
    return -1;
}

int32_t enabledId(int id) {
    int32_t got = -2;
    op(QE_ENGINE_MIDIDEVICE_GET, &got, nullptr, id);
    return got;
}

void runMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

TEST(DeviceOpcodesJack, PlaysWithDevicesAndFollowsASourceUnpluggedWhileInUse) {
    devtest::JackServer server;
    ASSERT_TRUE(server.ready());
    testenv::ScopedHome home;
    vantor::installDeviceLayers();
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);

    // Audio: the JACK device is listed with its own API code and chosen.
    uint32_t count = 0;
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), 0);
    std::vector<QEAudioDeviceInfo> audio(count);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LIST, audio.data(), &count, static_cast<long>(count)), 0);
    auto jack = std::find_if(audio.begin(), audio.end(), [](const QEAudioDeviceInfo& r) { return r.apiCode == 12; });
    ASSERT_NE(jack, audio.end());
    EXPECT_STREQ(jack->name, "system");
    EXPECT_EQ(jack->defaultSampleRate, 48000);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jack->id), 0);
    // 44100 is not the server's rate: the device's first rate is taken.
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 512), 0);
    int32_t rate = 0, block = 0;
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block), 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(block, 512);

    int32_t n = 0;
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &n), 0);
    std::vector<int32_t> values(static_cast<size_t>(n));
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, values.data(), &n, n), 0);
    EXPECT_EQ(values, std::vector<int32_t>{48000});
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, nullptr, &n), 0);
    values.assign(static_cast<size_t>(n), 0);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, values.data(), &n, n), 0);
    EXPECT_NE(std::find(values.begin(), values.end(), 512), values.end());
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 1), 1);  // two outputs: pair 0 only
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0), 0);
    int32_t pair = -1;
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair), 0);
    EXPECT_EQ(pair, 0);

    auto* module = new devtest::ToneModule(0.1f, 0.1f);
    ASSERT_TRUE(vantor::GraphManager::instance()->addInstrument(0, module));

    // MIDI: the product's virtual destination and a sequencer's source.
    EXPECT_GE(midiId("blipforge(in)"), 0);
    const std::string source = devtest::uniqueName("kelt-keys");
    auto seq = std::make_unique<devtest::Child>(
        std::vector<std::string>{"jack_midiseq", source, "24000", "0", "60", "2000", "12000", "64", "2000"});
    int id = -1;
    ASSERT_TRUE(devtest::waitUntil([&] {
        runMainLoop();
        return (id = midiId(source + ":out(in)")) >= 0;
    }));
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1), 0);
    EXPECT_EQ(enabledId(id), id);

    ASSERT_EQ(op(QE_ENGINE_AUDIO_START), 0);
    float latency = 0;
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), 0);
    EXPECT_GT(latency, 0.0f);

    // Unplugged while in use: the device leaves the graph ...
    seq.reset();
    ASSERT_TRUE(devtest::waitUntil([&] {
        runMainLoop();
        return enabledId(id) == -1 && midiId(source + ":out(in)") < 0;
    }));
    // ... and comes back enabled (and running) under a new id.
    seq = std::make_unique<devtest::Child>(
        std::vector<std::string>{"jack_midiseq", source, "24000", "0", "67", "2000"});
    int again = -1;
    ASSERT_TRUE(devtest::waitUntil([&] {
        runMainLoop();
        again = midiId(source + ":out(in)");
        return again >= 0 && enabledId(again) == again;
    }));
    EXPECT_NE(again, id);
    // The re-enabled device is connected by its own port, not by the test.
    ASSERT_TRUE(devtest::waitUntil([&] {
        return server.ports("-c").find(source + ":out\n   blipforge:Input port" + std::to_string(again)) !=
               std::string::npos;
    })) << server.ports("-c");
    // The old source is gone: the next note that reaches the graph is the
    // new one's (a loaded machine may take a while).
    const int heardBefore = module->noteOns.load();
    EXPECT_TRUE(devtest::waitUntil([&] { return module->noteOns.load() > heardBefore; }, 15000));

    ASSERT_EQ(op(QE_ENGINE_AUDIO_STOP), 0);
    const bool heardAgain = std::any_of(module->received.begin(), module->received.end(), [](const vantor::MIDIEvent& e) {
        return (e.status & 0xF0) == 0x90 && e.data1 == 67;
    });
    EXPECT_TRUE(heardAgain);

    // Shutdown with the devices still enabled and the source still there.
    EXPECT_EQ(op(QE_ENGINE_SHUTDOWN), 0);
    EXPECT_EQ(server.ports().find("blipforge:"), std::string::npos) << server.ports();
    seq.reset();
}
