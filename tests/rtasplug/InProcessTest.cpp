// rtasplug loaded into the test itself through testhost_rtas: two engines
// alive at once and the process-wide log, the render path without
// allocation, and a render thread beside a user-interface thread.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineProtocol.h"
#include "TestEnv.h"
#include "testhosts/AllocationCounter.h"
#include "testhosts/RTASBundle.h"

namespace {

const std::string kLib = std::string(KELT_LIB_DIR);

// Each test gets its own home folder with preferences naming the data folder and the engine, then
// opens the plug-in and calls it through the function table t. The plug-in shares this process, so
// environment variables set here reach it directly.
class RTASPlugInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The preferences have to be on disk before a process is created from the bundle. A test
        // that needs another engine calls configure again before its first create.
        configure("keltengine.so");
        setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
        // Keeps the view tests from depending on an X server on the machine that runs them.
        unsetenv("DISPLAY");
        std::string error;
        bundle = testhost::RTASBundle::open(kLib + "/rtasplug.so", &error);
        // A fatal failure in SetUp keeps the test body from running, so tests can use t without
        // checking it.
        ASSERT_NE(bundle, nullptr) << error;
        t = &bundle->table();
    }

    // The environment belongs to the whole process, so a log path left set would carry over into
    // the next test and point into this one's home.
    void TearDown() override { unsetenv("KELT_ENGINE_LOG"); }

    // The data folder and the engine (a file of the build's library folder).
    void configure(const std::string& engine) {
        // Python's plistlib writes the two preference files. The paths are pasted into raw string
        // literals, so a path with a single quote in it would break the script. Running it again
        // overwrites both files.
        const std::string script = "import plistlib, os\nd = r'" + home.path() + "/.config/preferences'\n"
                                   "os.makedirs(d, exist_ok=True)\n"
                                   "open(d + '/com.Vantor Sound Design, Inc.blipforge.plist', 'wb').write("
                                   "plistlib.dumps({'base_dir': r'" + home.path() + "/data'}))\n"
                                   "open(d + '/com.vantor.kelt.plist', 'wb').write(plistlib.dumps({'path': r'" +
                                   kLib + "/" + engine + "'}))\n";
        testenv::writeFile(home / "prefs.py", script);
        // ASSERT returns from configure only, not from the caller; the failure is still recorded
        // for the test.
        ASSERT_EQ(testenv::run(testenv::python() + " " + (home / "prefs.py")).status, 0);
    }

    // Stops before initProcess, for tests that look at a process in that state; make() goes the
    // whole way. EXPECT is used because ASSERT cannot return from a function with a result. After
    // a failed creation the ID is whatever the call left, 0 if untouched.
    RTASProcessID create(int32_t type, int32_t maxBlock = 256, int32_t rate = 48000) {
        RTASProcessSetup s{sizeof(RTASProcessSetup), rate, maxBlock, maxBlock, 0};
        RTASProcessID p = 0;
        EXPECT_EQ(t->createProcess(type, &s, &p), RTAS_OK);
        return p;
    }

    RTASProcessID make(int32_t type, int32_t maxBlock = 256, int32_t rate = 48000) {
        const RTASProcessID p = create(type, maxBlock, rate);
        EXPECT_EQ(t->initProcess(p), RTAS_OK);
        return p;
    }

    std::string calls() const { return testenv::readFile(home / "calls.log"); }

    std::string log() const {
        return testenv::readFile(home / ".local/share/Vantor Sound Design, Inc/blipforge/blipforgeRTAS_" +
                                 program() + ".log");
    }
    // The C library's name for the running program, without its directories; log() needs it
    // because it is part of the log file's name.
    static std::string program() { return program_invocation_short_name; }

    // Members are destroyed in reverse order, so the bundle goes before the home folder its files
    // live in, and t, which points into the bundle, is not used after it.
    testenv::ScopedHome home;
    std::unique_ptr<testhost::RTASBundle> bundle;
    const RTASPlugInTable* t = nullptr;
};

TEST_F(RTASPlugInProcess, LogOutlivesTheFirstOfTwoEnginesAndEndsWithTheMark) {
    const RTASProcessID a = make(0);
    const RTASProcessID b = make(1);
    // Deletes the older process first: the closing mark must wait for the last one, whichever was
    // created first.
    EXPECT_EQ(t->deleteProcess(a), RTAS_OK);
    std::string text = log();
    // back() on an empty string is undefined, so an empty log has to end the test here.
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
    // The number of outputs depends on the type, so the buffers follow the process's own answer.
    // The vector is not resized afterwards, which keeps the pointers in outs valid.
    std::vector<std::vector<float>> bufs(static_cast<size_t>(info.numOutputs), std::vector<float>(256));
    std::vector<float*> outs;
    for (auto& b : bufs) outs.push_back(b.data());
    RTASMIDIEvent on{};
    on.bytes[0] = 0x90;
    on.bytes[1] = 69;
    on.bytes[2] = 100;
    // The same pointers serve as inputs and outputs, so the block is rendered in place.
    ASSERT_EQ(t->render(p, outs.data(), outs.data(), 256), RTAS_OK);  // the first block may set things up
    // Only calls into the plug-in's table run until the counter ends, so an allocation that is
    // counted comes from them. The results are not checked inside the loop.
    kelt_alloc_counter_begin();
    for (int i = 0; i < 8; ++i) {
        // Offsets run from 0 to 112, inside the 256 frames, and the tempo rises from 100 to 107,
        // so every block brings both a new event and a changed tempo.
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
    // The maximum block of 128 matches the buffers the audio thread renders into.
    const RTASProcessID p = make(0, 128);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // Runs until stop is set and makes no test assertions of its own; it reports only through
    // blocks.
    std::thread audio([&] {
        std::vector<float> l(128), r(128);
        float* outs[2] = {l.data(), r.data()};
        RTASMIDIEvent on{};
        on.bytes[0] = 0x90;
        on.bytes[1] = 60;
        on.bytes[2] = 90;
        while (!stop.load()) {
            t->pushMIDI(p, &on, 1);
            // Only successful blocks count, because the main thread waits for 20 of them before it
            // stops this one. That guarantees real rendering even if the view rounds finish
            // quickly.
            if (t->render(p, outs, outs, 128) == RTAS_OK) ++blocks;
        }
    });
    // The checks in this loop are EXPECT on purpose: an ASSERT would return while the thread is
    // still joinable, and destroying such a std::thread terminates the program.
    for (int round = 0; round < 5; ++round) {
        RTASRect rect{};
        EXPECT_EQ(t->queryViewRect(p, &rect), RTAS_OK);
        EXPECT_EQ(t->makeCustomView(p), RTAS_OK);
        // The bounds start at -22 rather than 0 and span 360 by 640.
        RTASPort port{sizeof(RTASPort), 0, 0, {-22, 0, 338, 640}};
        EXPECT_EQ(t->attachPort(p, &port), RTAS_OK);
        uint32_t answer = 0;
        EXPECT_EQ(t->idle(p, &answer), RTAS_OK);
        // Detaches before the next round makes a new view, so each round goes through the full
        // sequence.
        EXPECT_EQ(t->attachPort(p, nullptr), RTAS_OK);
        uint32_t size = 0;
        EXPECT_EQ(t->getChunkSize(p, 0x564E5445, &size), RTAS_OK);
        // The record is sized by the answer just given, and the same size is passed on as the room
        // available.
        std::vector<unsigned char> rec(size);
        EXPECT_EQ(t->getChunk(p, 0x564E5445, rec.data(), size), RTAS_OK);
    }
    while (blocks.load() < 20) std::this_thread::yield();
    stop = true;
    // The join must come before deleteProcess, or the audio thread could still be rendering a
    // process that is gone.
    audio.join();
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
}

// The record the engine's first block carries after start-up is the reset
// one: zeroed, 4/4, the instance's rate and the host's tempo, nothing
// derived from a block length.
TEST_F(RTASPlugInProcess, FirstTransportRecordAfterInitIsTheResetOne) {
    // Replaces the engine SetUp configured; it has to happen before the first process of this
    // test.
    configure("rtasplug_capture_engine.so");
    // The loader keeps one copy of a library file per process, so this handle reaches the same
    // variables that the plug-in's engine fills, provided both name the same file.
    void* engine = dlopen((kLib + "/rtasplug_capture_engine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    auto captured = reinterpret_cast<int (*)(QESyncInfo*)>(dlsym(engine, "keltCapturedSync"));
    ASSERT_NE(captured, nullptr);
    struct Row {
        int32_t type, rate, block;
    };
    // Covers both types, several rates and block lengths from 64 to 1024, since a value derived
    // from the block or the rate would differ between rows.
    const Row rows[] = {{0, 48000, 64}, {0, 96000, 64}, {1, 96000, 64}, {0, 44100, 256}, {0, 22050, 1024}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " at " + std::to_string(row.rate) + " Hz, " +
                     std::to_string(row.block) + " frames");
        const RTASProcessID p = make(row.type, row.block, row.rate);
        RTASProcessInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(t->getProcessInfo(p, &info), RTAS_OK);
        std::vector<std::vector<float>> bufs(static_cast<size_t>(info.numOutputs),
                                             std::vector<float>(static_cast<size_t>(row.block)));
        std::vector<float*> outs;
        for (auto& b : bufs) outs.push_back(b.data());
        // Set before the first render, as the record of that block must already carry the host's
        // tempo.
        ASSERT_EQ(t->setTempo(p, 0, 133.0), RTAS_OK);
        ASSERT_EQ(t->render(p, outs.data(), outs.data(), row.block), RTAS_OK);
        QESyncInfo got;
        // The engine starts counting anew with each instance, so 1 means exactly one process
        // request reached this row's engine. It also means got has been filled, as nothing is
        // copied at 0.
        ASSERT_EQ(captured(&got), 1);
        QESyncInfo want;
        // memcmp below compares padding too, so the whole object is cleared instead of relying on
        // member initialisation.
        std::memset(&want, 0, sizeof want);
        want.tempo = 133.0;
        want.timeSigNumerator = 4;
        want.timeSigDenominator = 4;
        want.sampleRate = row.rate;
        // The single fields come first so that a failure names the one that is wrong; memcmp then
        // covers the rest.
        EXPECT_EQ(got.blockLength, 0);
        EXPECT_EQ(got.barLengthPpq, 0.0);
        EXPECT_EQ(got.blockLengthPpq, 0.0);
        EXPECT_EQ(got.barStartsInBlock, 0);
        EXPECT_EQ(got.samplesToNextBar, 0);
        EXPECT_EQ(got.sampleRate, row.rate);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
    }
    // Gives back only this test's own reference, after the last process has been deleted.
    dlclose(engine);
}

// Before EffectInit there is no engine wrapper: chunk requests go to the
// library and write nothing, and nothing reaches an engine.
TEST_F(RTASPlugInProcess, ChunkRequestsBeforeEffectInitGoToTheLibrary) {
    // Set before the process exists, so that any engine request from creation on would show up in
    // calls().
    setenv("KELT_ENGINE_LOG", (home / "calls.log").c_str(), 1);
    // create, not make: the process must stay uninitialised for the first half of the test.
    const RTASProcessID p = create(0);
    constexpr RTASCode kEngineChunk = 0x564E5445;  // VNTE
    uint32_t size = 0;
    EXPECT_EQ(t->getChunkSize(p, kEngineChunk, &size), RTAS_OK);
    EXPECT_EQ(size, static_cast<uint32_t>(RTAS_CHUNK_HEADER_BYTES));  // the library's: a header without state
    // The buffer is larger than the answer and filled with 0xEE, so a size field that was never
    // written cannot pass for the right one.
    std::vector<unsigned char> record(RTAS_CHUNK_HEADER_BYTES + 8, 0xEE);
    EXPECT_EQ(t->getChunk(p, kEngineChunk, record.data(), static_cast<uint32_t>(record.size())), RTAS_OK);
    uint32_t field = 0;
    // Copied out because a byte buffer gives no promise of alignment for a 32-bit read.
    std::memcpy(&field, record.data(), 4);
    EXPECT_EQ(field, static_cast<uint32_t>(RTAS_CHUNK_HEADER_BYTES));
    RTASChunkHeader state{};
    state.size = RTAS_CHUNK_HEADER_BYTES;
    state.chunkID = kEngineChunk;
    // The result is left unchecked; what matters is that both logs are still empty afterwards.
    t->setChunk(p, kEngineChunk, &state, sizeof state);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(calls(), "");

    // After EffectInit the same request reaches the engine, with its line.
    ASSERT_EQ(t->initProcess(p), RTAS_OK);
    EXPECT_EQ(t->getChunkSize(p, kEngineChunk, &size), RTAS_OK);
    EXPECT_NE(log().find(" GetChunkSize *VNTE*"), std::string::npos);
    // The leading newline ties the match to the start of a line, so a number that merely ends in
    // 18 does not count.
    EXPECT_NE(calls().find("\n18 instance"), std::string::npos) << calls();
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
}

// The view hooks the host may call while the editor shows: no control under
// any point, highlight requests answered 0 without reaching the engine, and
// the idle step's answer.
TEST_F(RTASPlugInProcess, ViewHooksAnswerWithoutEngineRequests) {
    setenv("KELT_ENGINE_LOG", (home / "calls.log").c_str(), 1);
    const RTASProcessID p = make(0);
    // The second pass repeats the same checks after queryViewRect, so the answers must not depend
    // on the editor object.
    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "with the editor object" : "before the editor object");
        if (editor) {
            RTASRect rect{};
            ASSERT_EQ(t->queryViewRect(p, &rect), RTAS_OK);
        }
        // Taken after queryViewRect, so what that call sends to the engine is not held against the
        // hooks.
        const std::string before = calls();
        struct Point {
            int16_t h, v;
        };
        // Includes negative coordinates and both ends of the 16-bit range.
        for (const Point& at : {Point{0, 0}, Point{100, 200}, Point{-5, 32767}, Point{-32768, -1}}) {
            // Starts at a value that is not a valid answer here, which shows that the call really
            // writes 0.
            int32_t index = 77;
            EXPECT_EQ(t->controlAtPoint(p, at.h, at.v, &index), 0);
            EXPECT_EQ(index, 0) << at.h << "," << at.v;
        }
        for (int32_t kind : {2, 3, 0, -1})
            EXPECT_EQ(t->highlightControl(p, kind, 10, 20), 0) << "kind " << kind;
        EXPECT_EQ(calls(), before);
    }

    struct Idle {
        int32_t state;
        uint32_t pending;
        bool answersPending;
    };
    // The pending value is answered only for state 1 with a value other than 0. The other rows
    // break one of these conditions each.
    const Idle rows[] = {{1, 0xFFFFFF00, true}, {0, 0xFFFFFF00, false}, {2, 0xFFFFFF00, false}, {1, 0, false}};
    for (const Idle& row : rows) {
        SCOPED_TRACE("state " + std::to_string(row.state) + ", pending " + std::to_string(row.pending));
        ASSERT_EQ(t->setIdleState(p, row.state, row.pending), RTAS_OK);
        uint32_t first = 0, second = 0;
        ASSERT_EQ(t->idle(p, &first), RTAS_OK);
        // The second call shows that answering does not use up the pending value.
        ASSERT_EQ(t->idle(p, &second), RTAS_OK);
        if (row.answersPending) {
            EXPECT_EQ(first, row.pending);
            EXPECT_EQ(second, row.pending);
        } else {
            // The tick count: never the pending value, and it does not go back.
            EXPECT_NE(first, 0xFFFFFF00u);
            EXPECT_GE(second, first);
        }
    }
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
}

}  // namespace
