// rtasplug loaded into the test itself through testhost_rtas: two engines
// alive at once and the process-wide log, the render path without
// allocation, and a render thread beside a user-interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "testhosts/AllocationCounter.h"
#include "testhosts/RTASBundle.h"

namespace {

const std::string kLib = std::string(KELT_LIB_DIR);

class RTASPlugInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string script = "import plistlib, os\nd = r'" + home.path() + "/.config/preferences'\n"
                                   "os.makedirs(d, exist_ok=True)\n"
                                   "open(d + '/com.Vantor Sound Design, Inc.blipforge.plist', 'wb').write("
                                   "plistlib.dumps({'base_dir': r'" + home.path() + "/data'}))\n"
                                   "open(d + '/com.vantor.kelt.plist', 'wb').write(plistlib.dumps({'path': r'" +
                                   kLib + "/keltengine.so'}))\n";
        testenv::writeFile(home / "prefs.py", script);
        ASSERT_EQ(testenv::run(testenv::python() + " " + (home / "prefs.py")).status, 0);
        setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
        unsetenv("DISPLAY");
        std::string error;
        bundle = testhost::RTASBundle::open(kLib + "/rtasplug.so", &error);
        ASSERT_NE(bundle, nullptr) << error;
        t = &bundle->table();
    }

    RTASProcessID make(int32_t type, int32_t maxBlock = 256) {
        RTASProcessSetup s{sizeof(RTASProcessSetup), 48000, maxBlock, maxBlock, 0};
        RTASProcessID p = 0;
        EXPECT_EQ(t->createProcess(type, &s, &p), RTAS_OK);
        EXPECT_EQ(t->initProcess(p), RTAS_OK);
        return p;
    }

    std::string log() const {
        return testenv::readFile(home / ".local/share/Vantor Sound Design, Inc/blipforge/blipforgeRTAS_" +
                                 program() + ".log");
    }
    static std::string program() { return program_invocation_short_name; }

    testenv::ScopedHome home;
    std::unique_ptr<testhost::RTASBundle> bundle;
    const RTASPlugInTable* t = nullptr;
};

TEST_F(RTASPlugInProcess, LogOutlivesTheFirstOfTwoEnginesAndEndsWithTheMark) {
    const RTASProcessID a = make(0);
    const RTASProcessID b = make(1);
    EXPECT_EQ(t->deleteProcess(a), RTAS_OK);
    std::string text = log();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '@');  // still open for the second engine
    EXPECT_EQ(t->deleteProcess(b), RTAS_OK);
    text = log();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
}

TEST_F(RTASPlugInProcess, RenderBlockAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable here";
    const RTASProcessID p = make(1);
    RTASProcessInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(t->getProcessInfo(p, &info), RTAS_OK);
    std::vector<std::vector<float>> bufs(static_cast<size_t>(info.numOutputs), std::vector<float>(256));
    std::vector<float*> outs;
    for (auto& b : bufs) outs.push_back(b.data());
    RTASMIDIEvent on{};
    on.bytes[0] = 0x90;
    on.bytes[1] = 69;
    on.bytes[2] = 100;
    ASSERT_EQ(t->render(p, outs.data(), outs.data(), 256), RTAS_OK);  // the first block may set things up
    kelt_alloc_counter_begin();
    for (int i = 0; i < 8; ++i) {
        on.offset = static_cast<uint32_t>(i * 16);
        t->pushMIDI(p, &on, 1);
        t->setTempo(p, 0, 100.0 + i);
        t->render(p, outs.data(), outs.data(), 256);
    }
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
}

// The host's audio thread renders while its user-interface thread runs the
// view sequence and saves the state.
TEST_F(RTASPlugInProcess, RenderThreadBesideUserInterfaceThread) {
    const RTASProcessID p = make(0, 128);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(128), r(128);
        float* outs[2] = {l.data(), r.data()};
        RTASMIDIEvent on{};
        on.bytes[0] = 0x90;
        on.bytes[1] = 60;
        on.bytes[2] = 90;
        while (!stop.load()) {
            t->pushMIDI(p, &on, 1);
            if (t->render(p, outs, outs, 128) == RTAS_OK) ++blocks;
        }
    });
    for (int round = 0; round < 5; ++round) {
        RTASRect rect{};
        EXPECT_EQ(t->queryViewRect(p, &rect), RTAS_OK);
        EXPECT_EQ(t->makeCustomView(p), RTAS_OK);
        RTASPort port{sizeof(RTASPort), 0, 0, {-22, 0, 338, 640}};
        EXPECT_EQ(t->attachPort(p, &port), RTAS_OK);
        uint32_t answer = 0;
        EXPECT_EQ(t->idle(p, &answer), RTAS_OK);
        EXPECT_EQ(t->attachPort(p, nullptr), RTAS_OK);
        uint32_t size = 0;
        EXPECT_EQ(t->getChunkSize(p, 0x564E5445, &size), RTAS_OK);
        std::vector<unsigned char> rec(size);
        EXPECT_EQ(t->getChunk(p, 0x564E5445, rec.data(), size), RTAS_OK);
    }
    while (blocks.load() < 20) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
}

}  // namespace
