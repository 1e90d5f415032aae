// The stand-in engine used the way plug-in hosts use it: one instance
// processes on an audio thread while the user-interface thread creates and
// destroys other instances, moves parameters and state, and asks for the
// version (which reopens the call log).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"

using namespace enginetest;

// Runs an audio thread that processes blocks on one instance while the main thread spends 40
// rounds asking for the version, creating and destroying a second instance, and copying the first
// one's state into it. The test's own shared data is limited to the atomics stop, blocks and
// failures. The audio thread must be joined before the playing instance is stopped and destroyed.
TEST(StandInEngineThreads, ProcessingGoesOnWhileTheMainThreadWorks) {
    testenv::ScopedHome home;
    ScopedEnv env;
    env.set("KELT_ENGINE_LOG", home / "calls.log");
    env.set("KELT_ENGINE_PULSE_BUNDLE", havePulse() ? pulseBundle() : "");
    void* lib = dlopen(engineLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode"));
    ASSERT_NE(entry, nullptr);

    EngineCreateRecord record{0, 2, 0, "/data"};
    void* playing = nullptr;
    entry(nullptr, QSE_INSTANCE_CREATE, &record, &playing, nullptr, 0, 0, 0, 0.0f);
    ASSERT_NE(playing, nullptr);
    entry(playing, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 44100, 256, 0, 0.0f);
    entry(playing, QSE_AUDIO_START, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, failures{0};
    std::thread audio([&] {
        // The block and sample buffers belong to this thread alone, so the instance is the only
        // thing both threads work on.
        auto block = std::make_unique<EngineEventBlock>();
        std::vector<float> l(256), r(256);
        float* outs[2] = {l.data(), r.data()};
        for (long n = 0; !stop.load(); ++n) {
            block->numEvents = 1;
            // Even n starts the note and odd n ends it, at a frame that stays inside the 256-frame
            // block: n = 257 gives a note-off at frame 1.
            block->events[0] = event(n % 2 ? 0x80 : 0x90, 60, 100, static_cast<int32_t>(n % 256));
            // Failures are only counted here and judged after the join.
            if (entry(playing, QSE_PROCESS, block.get(), outs, nullptr, 256, 0, 0, 0.0f) != 0) ++failures;
            ++blocks;
        }
    });

    for (int round = 0; round < 40; ++round) {
        char version[QSE_VERSION_TEXT_SIZE] = {};
        entry(nullptr, QSE_VERSION_GET, version, nullptr, nullptr, 0, 0, 0, 0.0f);
        void* other = nullptr;
        entry(nullptr, QSE_INSTANCE_CREATE, &record, &other, nullptr, 0, 0, 0, 0.0f);
        ASSERT_NE(other, nullptr);
        entry(playing, QSE_PARAMETER_SET, nullptr, nullptr, nullptr, round % 128, 0, 0, 0.25f);
        unsigned char* bytes = nullptr;
        long size = 0;
        ASSERT_EQ(entry(playing, QSE_CHUNK_SAVE, &bytes, &size, nullptr, 0, 0, 0, 0.0f), 0);
        // Copied before the next engine call, as the bytes are in memory the engine handed out.
        std::vector<unsigned char> saved(bytes, bytes + size);
        EXPECT_EQ(entry(other, QSE_CHUNK_LOAD, saved.data(), nullptr, nullptr, static_cast<int32_t>(size), 0, 0,
                        0.0f),
                  0);
        entry(other, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    }
    while (blocks.load() < 50) std::this_thread::yield();
    // The wait above guarantees at least 50 processed blocks, even if the 40 rounds finish before
    // the audio thread gets going.
    stop = true;
    audio.join();
    EXPECT_EQ(failures.load(), 0);
    entry(playing, QSE_AUDIO_STOP, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    EXPECT_EQ(entry(playing, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
}
