// Control calls meeting the audio thread, as the engine makes them: custom
// data, stop and unchanged DSP settings from a control thread while an audio
// thread processes small blocks. Run under TSan (label threads) for races;
// prints the longest process call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "LumbrelFixtures.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

TEST(LumbrelConcurrency, ControlCallsWhileAudioRuns) {
    char t[] = "/tmp/lumbrel-conc-XXXXXX";
    const std::string dir = mkdtemp(t);
    const std::string a = dir + "/a.wav", b = dir + "/b.wav";
    ASSERT_TRUE(writeWav(a, 48000, decayingNoise(2, 6000, 1, 48000)));
    ASSERT_TRUE(writeWav(b, 48000, decayingNoise(1, 300, 2, 48000)));

    std::string error;
    pinBundle(std::string(KELT_LIB_DIR) + "/lumbrel.so");
    auto bundle = platform::PluginBundle::open(std::string(KELT_LIB_DIR) + "/lumbrel.so", error);
    ASSERT_TRUE(bundle) << error;
    platform::AudioFileHost files;
    auto fx = platform::EffectInstance::create(*bundle, "com.Halvoren.Kelt.Convolver.Simple", files.host(), error);
    ASSERT_TRUE(fx) << error;
    fx->init(a.c_str());
    const int block = 64;
    fx->setDSPInfo(48000, block);
    fx->start();

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    double longestMs = 0.0;
    std::thread audio([&] {
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto out = std::make_unique<sdk::HDMIDIEvents>();
        std::vector<float> src = noise(4096, 3);
        size_t pos = 0;
        while (!stop.load()) {
            const int n = 1 + static_cast<int>(blocks.load() % block);
            in->numEvents = 1;
            std::memset(&in->events[0], 0, sizeof in->events[0]);
            in->events[0].status = 0xB0;
            in->events[0].data1 = static_cast<int>(blocks.load() % 3);
            in->events[0].value = 0.5f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i) fx->channel(c)[i] = src[(pos + static_cast<size_t>(i)) % src.size()];
            auto t0 = std::chrono::steady_clock::now();
            fx->process(n, in.get(), out.get(), nullptr);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > longestMs) longestMs = ms;
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(fx->channel(0)[i])) finite = false;
            pos += static_cast<size_t>(n);
            blocks++;
        }
    });
    for (int round = 0; round < 12; ++round) {
        fx->setCustomDataPath(round % 2 ? a : b);
        fx->stop();
        fx->setDSPInfo(48000, block);
        fx->setCustomDataPath(dir + "/missing.wav");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let audio run past the last swap.
    const long seen = blocks.load();
    while (blocks.load() < seen + 200) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(fx->violations().total(), 0u);
    std::printf("[ lumbrel ] %ld audio blocks; longest process call %.3f ms\n", blocks.load(), longestMs);
    fx.reset();
    EXPECT_EQ(files.outstanding(), 0);
}

// The Room reverb at 96 kHz with odd blocks, controllers 3 to 5 changing on
// every block (rebuilds on the worker), while a control thread swaps
// responses, stops and repeats the DSP settings. No audio call waits for a
// rebuild. A watchdog ends the program if anything deadlocks.
TEST(LumbrelConcurrency, RoomStress) {
    char t[] = "/tmp/lumbrel-stress-XXXXXX";
    const std::string dir = mkdtemp(t);
    const std::string four = dir + "/four.wav", two = dir + "/two.wav", one = dir + "/one.wav";
    ASSERT_TRUE(writeWav(four, 48000, decayingNoise(4, 3000, 1, 48000)));
    ASSERT_TRUE(writeWav(two, 48000, decayingNoise(2, 5000, 2, 48000)));
    ASSERT_TRUE(writeWav(one, 48000, decayingNoise(1, 200, 3, 48000)));
    // Ten seconds, four channels: a rebuild holds the worker's lock far
    // longer than an audio call takes, so an audio call that waited for it
    // would show.
    const std::string longer = dir + "/long.wav";
    ASSERT_TRUE(writeWav(longer, 48000, decayingNoise(4, 480000, 6, 48000)));

    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished.load()) {
            std::fprintf(stderr, "watchdog: the stress test hangs\n");
            std::abort();
        }
    });

    std::string error;
    const std::string path = std::string(KELT_LIB_DIR) + "/lumbrel.so";
    pinBundle(path);
    auto bundle = platform::PluginBundle::open(path, error);
    ASSERT_TRUE(bundle) << error;
    {
        platform::AudioFileHost files;
        auto fx = platform::EffectInstance::create(*bundle, "com.Halvoren.Kelt.Convolver.Room", files.host(), error);
        ASSERT_TRUE(fx) << error;
        fx->init(four.c_str());
        const int block = 257;
        fx->setDSPInfo(96000, block);
        fx->start();

        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0};
        std::atomic<bool> finite{true};
        double longestMs = 0.0;
        std::thread audio([&] {
            auto in = std::make_unique<sdk::HDMIDIEvents>();
            auto out = std::make_unique<sdk::HDMIDIEvents>();
            std::vector<float> src = noise(8192, 4);
            size_t pos = 0;
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            while (!stop.load()) {
                const int n = 1 + 2 * static_cast<int>(rng() % (block / 2 + 1));
                in->numEvents = 3;
                for (int k = 0; k < 3; ++k) {
                    std::memset(&in->events[k], 0, sizeof in->events[k]);
                    in->events[k].status = 0xB0;
                    in->events[k].data1 = 3 + k;
                    in->events[k].value = k == 0 ? 0.05f * u(rng) : 0.5f + u(rng);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i) fx->channel(c)[i] = src[(pos + static_cast<size_t>(i)) % src.size()];
                auto t0 = std::chrono::steady_clock::now();
                fx->process(n, in.get(), out.get(), nullptr);
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (ms > longestMs) longestMs = ms;
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(fx->channel(1)[i])) finite = false;
                pos += static_cast<size_t>(n);
                blocks++;
            }
        });
        const std::string responses[4] = {two, one, longer, four};
        double buildMs = 1e300;  // the shortest load and build of the long response
        for (int round = 0; round < 12; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            fx->setCustomDataPath(responses[round % 4]);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (responses[round % 4] == longer) buildMs = std::min(buildMs, ms);
            // The long one stays for several worker polls, so rebuilds of it
            // run while the audio thread goes on.
            std::this_thread::sleep_for(std::chrono::milliseconds(responses[round % 4] == longer ? 600 : 30));
            fx->stop();
            fx->setDSPInfo(96000, block);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        stop = true;
        audio.join();
        EXPECT_TRUE(finite.load());
        EXPECT_EQ(fx->violations().total(), 0u);
        std::printf("[ lumbrel ] Room stress: %ld audio blocks; longest process call %.3f ms; "
                    "building the long response %.3f ms\n",
                    blocks.load(), longestMs, buildMs);
        // The audio thread only try-locks and swaps: no call waits for a
        // rebuild, which takes about as long as building the response. Half
        // of that leaves room for a loaded machine and the sanitizers (both
        // slow the build as much as the audio calls).
        EXPECT_LT(longestMs, buildMs / 2);
        fx.reset();
        EXPECT_EQ(files.outstanding(), 0);
    }
    finished = true;
    watchdog.join();
}
