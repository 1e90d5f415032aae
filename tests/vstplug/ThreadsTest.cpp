// The host's threads at once: blocks on the audio thread while another
// thread sets and reads parameters, idles the editor and saves the chunk.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VstPlugSupport.h"

using namespace vstplugtest;

TEST(VstPlugThreads, AudioAndUserInterfaceThreadsTogether) {
    Installation inst;
    inst.env.set("KELT_ENGINE_LOG", "");
    auto p = loadPlug();
    ASSERT_TRUE(p);
    p->setTimeInfo(vsthost::rollingTransport(vsthost::Transport()));
    p->resume();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Outputs out(32, 512);
        for (int b = 0; b < 400; ++b) {
            std::vector<VstMidiEvent> events;
            for (int i = 0; i < 8; ++i) events.push_back(midi(i % 2 ? 0x80 : 0x90, 48 + (b + i) % 24, 100, i * 60));
            p->processBlock(events, nullptr, out.ptrs.data(), 512);
        }
        done = true;
    });
    int rounds = 0;
    while (!done) {
        p->setParameter(rounds % 128, (rounds % 100) / 100.0f);
        EXPECT_GE(p->getParameter(rounds % 128), 0.0f);
        p->dispatch(effEditIdle);
        EXPECT_FALSE(p->chunk().empty());
        ++rounds;
    }
    audio.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(p->blocksProcessed(), 400);
}
