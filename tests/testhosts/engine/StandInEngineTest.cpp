// The stand-in engine driven directly through keltOpcode, the way the three
// front ends drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "EngineTestSupport.h"
#include "testhosts/AllocationCounter.h"

using namespace enginetest;

namespace {

// Drives the engine through its single C entry point. loadEngine opens the shared library and
// resolves keltOpcode, and the StandInEngine fixture wraps that pointer in op, with version,
// create and process built on top of it. Results are judged by return codes, by what the engine
// writes into the caller's memory, and by the call log it keeps at the path in KELT_ENGINE_LOG.
// Log entries are checked by position, so adding or moving an engine call in a test shifts the
// expected indices. The fixture has no teardown, so the tests destroy the instances they create.
KeltOpcodeProc loadEngine() {
    // RTLD_NOW resolves undefined symbols at load time, so a missing one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the library's symbols out of the global lookup.
    void* lib = dlopen(engineLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode"));
}

// GoogleTest builds a new fixture object for each test, so the home folder, log path, event block
// and buffers do not carry over from one test to the next.
class StandInEngine : public testing::Test {
protected:
    void SetUp() override {
        entry = loadEngine();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test calls
        // through a null entry. The streamed dlerror text is evaluated only when the assertion
        // fails.
        ASSERT_NE(entry, nullptr) << dlerror();
        logPath = home / "calls.log";
        // Set after the library is loaded but before the first opcode, which works only because
        // the engine reads its variables when it is called.
        env.set("KELT_ENGINE_LOG", logPath);
        env.set("KELT_ENGINE_PULSE_BUNDLE", "");  // plain tone unless a test asks for voices
    }

    // The defaults let a test name only the arguments its opcode reads. Reaching f means spelling
    // out the three integers first, as the QSE_PARAMETER_SET calls do.
    int32_t op(void* h, int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr, int32_t i1 = 0,
               int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f) {
        return entry(h, opcode, p1, p2, p3, i1, i2, i3, f);
    }

    std::string version() {
        // Zeroed so that the returned string is empty, not garbage, if the call fails without
        // writing.
        char buf[QSE_VERSION_TEXT_SIZE] = {};
        EXPECT_EQ(op(nullptr, QSE_VERSION_GET, buf), 0);
        return buf;
    }

    void* create(long outputs = 2, long compat = 0) {
        record = EngineCreateRecord{0, outputs, compat, "/data/folder"};
        // The return code is dropped here: a refused creation shows as this pointer staying null,
        // which FailsTheFirstCreatesWhenAsked relies on.
        void* inst = nullptr;
        op(nullptr, QSE_INSTANCE_CREATE, &record, &inst);
        return inst;
    }

    // Runs one QSE_PROCESS block and answers the left channel.
    std::vector<float> process(void* inst, const std::vector<MIDIEvent>& events, int frames, long channels = 2) {
        // The list must fit the block's event storage, as nothing here limits it. Slots beyond the
        // new count keep the events of earlier calls.
        block->numEvents = static_cast<long>(events.size());
        for (size_t i = 0; i < events.size(); ++i) block->events[i] = events[i];
        // Prefilled with NaN so that a sample the engine leaves unwritten gives itself away: NaN
        // equals nothing, not even 0.0f, and fails isfinite.
        buffers.assign(static_cast<size_t>(channels),
                       std::vector<float>(static_cast<size_t>(frames), std::numeric_limits<float>::quiet_NaN()));
        // Rebuilt on every call because the assign above may move the sample storage, which would
        // leave the old pointers dangling.
        ptrs.clear();
        for (auto& b : buffers) ptrs.push_back(b.data());
        EXPECT_EQ(op(inst, QSE_PROCESS, block.get(), ptrs.data(), nullptr, frames), 0);
        // A copy of channel 0, so channels must be at least 1. The other channels stay readable in
        // buffers until the next call.
        return buffers[0];
    }

    testenv::ScopedHome home;
    ScopedEnv env;
    KeltOpcodeProc entry = nullptr;
    std::string logPath;
    EngineCreateRecord record{};
    std::unique_ptr<EngineEventBlock> block = std::make_unique<EngineEventBlock>();
    std::vector<std::vector<float>> buffers;
    std::vector<float*> ptrs;
};

}  // namespace

// The -D and --defined-only options limit nm to dynamic symbols the library itself provides, so
// imports do not count. Comparing the whole list makes an extra export fail as well as a missing
// one.
TEST(StandInEngineExports, OnlyKeltOpcodeIsExported) {
    auto r = testenv::run("nm -D --defined-only " + engineLibrary());
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    std::vector<std::string> names;
    // The name is what follows the last space: "0000 T keltOpcode" gives "keltOpcode". Without a
    // space, rfind returns npos, adding 1 wraps to 0, and the whole line is kept.
    while (std::getline(in, line))
        if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, std::vector<std::string>{"keltOpcode"});
}

TEST_F(StandInEngine, VersionTextComesFromTheKnob) {
    EXPECT_EQ(version(), "1026");
    // The library is not reloaded between values, so the variable has to be read on each version
    // call. "not a number" shows that the text is passed on without being parsed.
    for (const char* v : {"1025", "1056", "not a number"}) {
        env.set("KELT_ENGINE_VERSION", v);
        EXPECT_EQ(version(), v);
    }
    EXPECT_NE(op(nullptr, QSE_VERSION_GET, nullptr), 0);
}

TEST_F(StandInEngine, NoteOnSoundsAtItsPitchFromItsFrameOffset) {
    // Called for its log entry: it supplies the leading 8 in the opcode list at the end of this
    // test.
    version();
    void* inst = create();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(op(inst, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 44100, 512), 0);
    EXPECT_EQ(op(inst, QSE_AUDIO_START, nullptr, nullptr, nullptr, 0), 0);

    // The note starts at frame 100, so frames 0 to 99 must be exactly zero. The check for sound
    // looks at frame 101, since a tone may start from zero on its very first frame.
    auto first = process(inst, {event(0x90, 69, 100, 100)}, 512);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(first[static_cast<size_t>(i)], 0.0f) << "before the note, frame " << i;
    EXPECT_NE(first[101], 0.0f);
    for (size_t c = 0; c < buffers.size(); ++c)
        for (float s : buffers[c]) ASSERT_TRUE(std::isfinite(s));

    std::vector<float> sound;
    // Eight blocks give 4096 frames, about 93 ms or 41 cycles of 440 Hz. That resolves roughly 11
    // Hz, far finer than the 83 Hz between the two tones compared below.
    for (int b = 0; b < 8; ++b) {
        auto out = process(inst, {}, 512);
        sound.insert(sound.end(), out.begin(), out.end());
    }
    double at = toneLevel(sound.data(), sound.size(), 440.0, 44100.0);
    // Nothing plays 523.25 Hz, so this is the reference level: noise or a wrong pitch would not
    // leave 440 Hz twenty times stronger.
    double off = toneLevel(sound.data(), sound.size(), 523.25, 44100.0);
    EXPECT_GT(at, 0.05);
    EXPECT_GT(at, 20 * off);

    op(inst, QSE_AUDIO_STOP);
    EXPECT_EQ(op(inst, QSE_INSTANCE_DESTROY), 0);
    // In call order: version 8, create 9, settings 11, start 13, nine process calls 15 (the first
    // block plus eight), stop 12, destroy 10.
    EXPECT_EQ(opcodes(readCallLog(logPath)), (std::vector<int>{8, 9, 11, 13, 15, 15, 15, 15, 15, 15, 15, 15, 15, 12, 10}));
}

TEST_F(StandInEngine, NotesEndAndControllersSilence) {
    struct Case {
        const char* what;
        MIDIEvent ending;
        bool silent;  // the note on channel 1 stops
    };
    // The low four bits of the status byte hold the channel counted from zero: 0x80 addresses
    // channel 1, 0x81 channel 2 and 0xBF channel 16. The last three cases must therefore leave the
    // note on channel 1 sounding.
    const Case cases[] = {
        {"note-off", event(0x80, 60, 0, 0), true},
        {"note-on with velocity 0", event(0x90, 60, 0, 0), true},
        {"all sound off", event(0xB0, 120, 0, 0), true},
        {"all notes off", event(0xB0, 123, 0, 0), true},
        {"note-off on another channel", event(0x81, 60, 0, 0), false},
        {"all notes off on another channel", event(0xB1, 123, 0, 0), false},
        {"all sound off on another channel", event(0xBF, 120, 0, 0), false},
    };
    for (const auto& c : cases) {
        // A new instance for each case, so a note left sounding by one of the last three cases
        // cannot leak into the next.
        void* inst = create();
        ASSERT_NE(inst, nullptr);
        op(inst, QSE_AUDIO_START);
        auto on = process(inst, {event(0x90, 60, 100, 0)}, 256);
        EXPECT_NE(on[10], 0.0f) << c.what;
        // The ending event sits at frame 0 and a silent case demands a peak of exactly zero, so
        // the plain tone must stop at once, without a release tail.
        auto after = process(inst, {c.ending}, 256);
        float peak = 0.0f;
        for (float s : after) peak = std::max(peak, std::fabs(s));
        if (c.silent)
            EXPECT_EQ(peak, 0.0f) << c.what;
        else
            EXPECT_GT(peak, 0.01f) << c.what;
        op(inst, QSE_INSTANCE_DESTROY);
    }
}

TEST_F(StandInEngine, EveryOutputChannelIsOverwritten) {
    void* inst = create(32);
    EngineAudioConfig cfg{1, 0, 0, 32, 1, 0, 48000, 256};
    EXPECT_EQ(op(inst, QSE_AUDIO_CONFIG, &cfg), 0);
    // No notes are playing, so each of the 32 channels has to turn from NaN into exact zeros. A
    // channel the engine skipped would fail the comparison.
    process(inst, {}, 256, 32);
    for (size_t c = 0; c < buffers.size(); ++c)
        for (float s : buffers[c]) ASSERT_EQ(s, 0.0f) << "channel " << c;
    // Entry 0 is the create and entry 1 the QSE_AUDIO_CONFIG call, logged with the channel count
    // and rate from cfg.
    auto log = readCallLog(logPath);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].opcode, 33);
    EXPECT_EQ(log[1].get("out"), "32");
    EXPECT_EQ(log[1].get("rate"), "48000");
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, OversizedEventCountsAreCappedAndOffsetsLogged) {
    void* inst = create();
    std::vector<MIDIEvent> events;
    // Gives notes 60, 61 and 62 at frames 0, 10 and 20, on channel 4 because of the 3 in 0x93.
    for (int i = 0; i < 3; ++i) events.push_back(event(0x93, static_cast<uint8_t>(60 + i), 90, i * 10));
    process(inst, events, 128);
    block->numEvents = 5000;  // a host that lies about the count
    float l[64], r[64];
    float* out[2] = {l, r};
    EXPECT_EQ(op(inst, QSE_PROCESS, block.get(), out, nullptr, 64), 0);
    auto log = readCallLog(logPath);
    // One create and two process calls: the call with the oversized count succeeds and is logged
    // too.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].get("events"), "3");
    // Each event is logged as status:data1:data2@frame, joined by commas in block order.
    EXPECT_EQ(log[1].get("ev"), "0x93:60:90@0,0x93:61:90@10,0x93:62:90@20");
    // process passes a null third pointer, so there is no sync information to log.
    EXPECT_EQ(log[1].get("sync"), "none");
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, BadHandlesAnswerAnErrorAndNeverCrash) {
    void* inst = create();
    ASSERT_NE(inst, nullptr);
    int local = 0;
    // A valid address that no create returned, so the engine has to recognise its own handles and
    // not merely test for null.
    void* stranger = &local;
    float l[16], r[16];
    float* out[2] = {l, r};
    const int32_t instanceOps[] = {10, 11, 12, 13, 15, 16, 17, 18, 19, 21, 22, 30, 31, 32, 33, 34, 35};
    const int32_t editorOps[] = {24, 25, 26, 27, 29};
    for (void* h : {static_cast<void*>(nullptr), stranger}) {
        // The block, output pointers and frame count are all supplied, so a process call (15) has
        // only its handle to be refused for.
        for (int32_t o : instanceOps) EXPECT_NE(op(h, o, block.get(), out, nullptr, 16), 0) << "opcode " << o;
        for (int32_t o : editorOps) EXPECT_NE(op(h, o), 0) << "opcode " << o;
    }
    // The instance is no editor, and the protocol's gaps are refused.
    EXPECT_NE(op(inst, QSE_GUI_IDLE), 0);
    for (int32_t o : {0, 7, 14, 20, 28, 36, -1}) EXPECT_NE(op(inst, o), 0) << "opcode " << o;
    EXPECT_EQ(op(inst, QSE_INSTANCE_DESTROY), 0);
    EXPECT_NE(op(inst, QSE_AUDIO_START), 0);  // destroyed handle
    auto log = readCallLog(logPath);
    // The last entry is the call on the destroyed handle: refused calls are logged as well, with a
    // kind of their own.
    EXPECT_EQ(log.back().kind, "unknown");
}

TEST_F(StandInEngine, StartAndStopMayRepeat) {
    void* inst = create();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(op(inst, QSE_AUDIO_START, nullptr, nullptr, nullptr, i % 2), 0);
        EXPECT_EQ(op(inst, QSE_AUDIO_START), 0);
        EXPECT_EQ(op(inst, QSE_AUDIO_STOP), 0);
        EXPECT_EQ(op(inst, QSE_AUDIO_STOP), 0);
    }
    // Each round logs four entries after the create at index 0. Entry 1 is the first start of
    // round 0, passing 0, and entry 5 that of round 1, passing 1.
    auto log = readCallLog(logPath);
    EXPECT_EQ(log[1].get("offline"), "0");
    EXPECT_EQ(log[5].get("offline"), "1");
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, StateRoundTripsAndForeignBytesAreRefused) {
    void* inst = create();
    // 0.125 is a power of two, so it survives a trip through text or binary exactly and can be
    // compared with EXPECT_EQ below.
    EXPECT_EQ(op(inst, QSE_PARAMETER_SET, nullptr, nullptr, nullptr, 5, 0, 0, 0.125f), 0);
    unsigned char* bytes = nullptr;
    long size = 0;
    ASSERT_EQ(op(inst, QSE_CHUNK_SAVE, &bytes, &size), 0);
    ASSERT_NE(bytes, nullptr);
    ASSERT_GT(size, 0);
    // Copied straight away because the bytes sit in memory the engine handed out, and the next
    // save may replace them. The test does not free that memory.
    std::vector<unsigned char> saved(bytes, bytes + size);
    long whole = -1;  // every byte of the long is written, not only the low half
    ASSERT_EQ(op(inst, QSE_CHUNK_SAVE, &bytes, &whole), 0);
    EXPECT_EQ(whole, size);

    // Moves the parameter away from the saved value, so reading 0.125 afterwards shows that the
    // load restored it.
    EXPECT_EQ(op(inst, QSE_PARAMETER_SET, nullptr, nullptr, nullptr, 5, 0, 0, 0.9f), 0);
    EXPECT_EQ(op(inst, QSE_CHUNK_LOAD, saved.data(), nullptr, nullptr, static_cast<int32_t>(saved.size())), 0);
    float value = -1.0f;
    EXPECT_EQ(op(inst, QSE_PARAMETER_GET, &value, nullptr, nullptr, 5), 0);
    EXPECT_EQ(value, 0.125f);

    // Another instance takes the bytes too.
    void* other = create();
    EXPECT_EQ(op(other, QSE_CHUNK_LOAD, saved.data(), nullptr, nullptr, static_cast<int32_t>(saved.size())), 0);

    std::vector<unsigned char> truncated(saved.begin(), saved.begin() + 10);
    std::string foreign = "not a kelt state";
    std::string damaged(saved.begin(), saved.end());
    // The damaged state is valid up to this added line, which names parameter 999 although 128 is
    // already out of range. The engine has to refuse the whole state for its last line.
    damaged += "p 999 1\n";
    EXPECT_NE(op(inst, QSE_CHUNK_LOAD, truncated.data(), nullptr, nullptr, 10), 0);
    EXPECT_NE(op(inst, QSE_CHUNK_LOAD, foreign.data(), nullptr, nullptr, static_cast<int32_t>(foreign.size())), 0);
    EXPECT_NE(op(inst, QSE_CHUNK_LOAD, damaged.data(), nullptr, nullptr, static_cast<int32_t>(damaged.size())), 0);
    EXPECT_NE(op(inst, QSE_CHUNK_LOAD, nullptr, nullptr, nullptr, 10), 0);
    value = -1.0f;
    op(inst, QSE_PARAMETER_GET, &value, nullptr, nullptr, 5);
    EXPECT_EQ(value, 0.125f);  // a refused state changes nothing

    env.set("KELT_ENGINE_REFUSE_STATE", "1");
    // Created after the variable is set. It refuses the very bytes that the other instance
    // accepted.
    void* refusing = create();
    EXPECT_NE(op(refusing, QSE_CHUNK_LOAD, saved.data(), nullptr, nullptr, static_cast<int32_t>(saved.size())), 0);
    for (void* h : {inst, other, refusing}) op(h, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, ParametersAndTheirNames) {
    void* inst = create();
    const char* name = "stale";
    EXPECT_EQ(op(inst, QSE_PARAMETER_NAME_GET, &name, nullptr, nullptr, 7), 0);
    EXPECT_STREQ(name, "Param 7");
    name = nullptr;
    // Index 100 is in range but has no name: the call succeeds and the pointer stays null, unlike
    // index 7, where "stale" is replaced.
    EXPECT_EQ(op(inst, QSE_PARAMETER_NAME_GET, &name, nullptr, nullptr, 100), 0);
    EXPECT_EQ(name, nullptr);  // the host names it itself
    float v = 0.0f;
    // Valid indices end at 127, so 128 and -1 are refused, and so is a null destination for a
    // valid index.
    EXPECT_NE(op(inst, QSE_PARAMETER_GET, &v, nullptr, nullptr, 128), 0);
    EXPECT_NE(op(inst, QSE_PARAMETER_SET, nullptr, nullptr, nullptr, -1, 0, 0, 0.5f), 0);
    EXPECT_NE(op(inst, QSE_PARAMETER_GET, nullptr, nullptr, nullptr, 3), 0);
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, FailsTheFirstCreatesWhenAsked) {
    env.set("KELT_ENGINE_FAIL_CREATES", "2");
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(create(), nullptr);
    void* inst = create();
    EXPECT_NE(inst, nullptr);
    op(inst, QSE_INSTANCE_DESTROY);
    auto log = readCallLog(logPath);
    // Three creates and one destroy: the two failed attempts are logged too, with a nonzero rc.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].get("rc"), "0");
    EXPECT_EQ(log[2].get("rc"), "0");
    EXPECT_EQ(log[2].get("data"), "/data/folder");
}

namespace {

struct Heard {
    uint32_t id;
    int a, b;
    float f;
    void* context;
};
// Global because the callback is a plain function pointer and cannot capture anything. Tests clear
// it before each step and read it without a lock as soon as op returns, so the engine must call
// back on the calling thread, within the call.
std::vector<Heard> g_heard;

int32_t hostCallback(uint32_t id, const char*, const char*, int32_t a, int32_t b, int32_t, float f, void* ctx) {
    g_heard.push_back({id, a, b, f, ctx});
    // The answer differs by message so that the engine has something to record: the 0 returned
    // here comes back in the log as cb_message and cb_slot.
    return id == QSE_HOST_MESSAGE || id == QSE_HOST_SLOT_CHANGED ? 0 : 2;
}

}  // namespace

TEST_F(StandInEngine, CallsBackTheHostOnRequest) {
    g_heard.clear();
    env.set("KELT_ENGINE_CALLBACKS", "message,slot");
    void* inst = create();
    int ctx = 0;
    ASSERT_EQ(op(inst, QSE_HOSTCALLBACK_SET, reinterpret_cast<void*>(&hostCallback), &ctx, nullptr, 48), 0);
    // Registration alone triggers the two callbacks named in KELT_ENGINE_CALLBACKS, before the
    // opcode returns.
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].id, static_cast<uint32_t>(QSE_HOST_MESSAGE));
    EXPECT_EQ(g_heard[1].id, static_cast<uint32_t>(QSE_HOST_SLOT_CHANGED));
    EXPECT_EQ(g_heard[0].context, &ctx);

    g_heard.clear();
    const char* progress = "progress";
    EXPECT_EQ(op(inst, QSE_VENDOR_SPECIFIC, const_cast<char*>(progress), nullptr, nullptr, 0), 0);
    std::vector<uint32_t> ids;
    for (const auto& h : g_heard) ids.push_back(h.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{QSE_HOST_PROGRESS_OPEN, QSE_HOST_PROGRESS_STEP, QSE_HOST_PROGRESS_STEP,
                                          QSE_HOST_PROGRESS_STEP, QSE_HOST_PROGRESS_CLOSE}));
    g_heard.clear();
    const char* parameter = "parameter";
    op(inst, QSE_VENDOR_SPECIFIC, const_cast<char*>(parameter));
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].id, static_cast<uint32_t>(QSE_HOST_PARAMETER_CHANGED));
    EXPECT_EQ(g_heard[0].b, 3);
    EXPECT_EQ(g_heard[0].f, 0.75f);

    // The pointer of a vendor-specific call is the host's: bytes without an
    // end are not read past their first 64.
    g_heard.clear();
    // Exactly 64 bytes on the heap, so reading a 65th leaves the allocation, where a memory
    // checker can notice it.
    std::unique_ptr<char[]> unterminated(new char[64]);
    std::memset(unterminated.get(), 'x', 64);
    EXPECT_NE(op(inst, QSE_VENDOR_SPECIFIC, unterminated.get()), 0);
    EXPECT_TRUE(g_heard.empty());

    int other = 0;
    // Removal needs both the function and its context to match. The right function with another
    // context is refused, and the registration stays until the next line.
    EXPECT_NE(op(inst, QSE_HOSTCALLBACK_REMOVE, reinterpret_cast<void*>(&hostCallback), &other), 0);
    EXPECT_EQ(op(inst, QSE_HOSTCALLBACK_REMOVE, reinterpret_cast<void*>(&hostCallback), &ctx), 0);
    g_heard.clear();
    // The same text succeeded while a callback was registered. Without one the request is an
    // error, and nothing arrives.
    EXPECT_NE(op(inst, QSE_VENDOR_SPECIFIC, const_cast<char*>(progress)), 0);
    EXPECT_TRUE(g_heard.empty());
    op(inst, QSE_INSTANCE_DESTROY);

    auto log = readCallLog(logPath);
    EXPECT_EQ(log[1].get("cb_message"), "0");
    EXPECT_EQ(log[1].get("cb_slot"), "0");
}

TEST_F(StandInEngine, ProcessRecordPassesInputsAndEchoesMidi) {
    env.set("KELT_ENGINE_MIDI_OUT", "1");
    // Built by hand because create fixes the first field, the input count, at 0, and this test
    // needs two inputs.
    record = EngineCreateRecord{2, 2, 0, "/data"};
    void* inst = nullptr;
    op(nullptr, QSE_INSTANCE_CREATE, &record, &inst);
    ASSERT_NE(inst, nullptr);
    // The two inputs differ, so swapped channels would show, and the 99s prove that the outputs
    // were written. No note plays, so the inputs must come through unchanged.
    std::vector<float> inL(64, 0.5f), inR(64, -0.25f), outL(64, 99.0f), outR(64, 99.0f);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    auto midiOut = std::make_unique<EngineEventBlock>();
    block->numEvents = 1;
    block->events[0] = event(0xB0, 7, 100, 3);
    QESyncInfo sync{};
    sync.playing = 1;
    sync.tempo = 120.0;
    sync.timeSigNumerator = 4;
    sync.timeSigDenominator = 4;
    sync.blockLength = 64;
    EngineProcessRecord pr{1, 0, block.get(), midiOut.get(), ins, outs, &sync, 64, 0};
    EXPECT_EQ(op(inst, QSE_PROCESS_RECORD, &pr), 0);
    EXPECT_EQ(outL[10], 0.5f);
    EXPECT_EQ(outR[10], -0.25f);
    ASSERT_EQ(midiOut->numEvents, 1);
    EXPECT_EQ(midiOut->events[0].data1, 7);
    auto log = readCallLog(logPath);
    EXPECT_EQ(log.back().opcode, 31);
    EXPECT_EQ(log.back().get("midiout"), "1");
    EXPECT_NE(log.back().get("sync").find("playing:1,tempo:120"), std::string::npos);
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, PulseVoicesPlayTheNote) {
    if (!havePulse()) GTEST_SKIP() << "the pulse generator bundle is not built";
    env.set("KELT_ENGINE_PULSE_BUNDLE", pulseBundle());
    void* inst = create();
    ASSERT_NE(inst, nullptr);
    auto log = readCallLog(logPath);
    // Checked before any sound is judged, so that a fallback to the plain tone cannot pass for the
    // generator's voices.
    ASSERT_EQ(log.back().get("voices"), "generator") << log.back().raw;
    op(inst, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 44100, 512);
    op(inst, QSE_AUDIO_START);
    std::vector<float> sound;
    auto first = process(inst, {event(0x90, 57, 127, 0)}, 512);  // A3, 220 Hz
    sound.insert(sound.end(), first.begin(), first.end());
    for (int b = 0; b < 16; ++b) {
        auto out = process(inst, {}, 512);
        sound.insert(sound.end(), out.begin(), out.end());
    }
    double at = toneLevel(sound.data(), sound.size(), 220.0, 44100.0);
    // 311.1 Hz lies half an octave above 220 Hz, between the fundamental and its second harmonic
    // at 440 Hz, so a voice rich in harmonics still adds little there.
    double between = toneLevel(sound.data(), sound.size(), 311.1, 44100.0);
    EXPECT_GT(at, 0.02);
    EXPECT_GT(at, 10 * between);
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, EditorWithoutADisplayAnswersAnError) {
    env.unset("DISPLAY");
    void* inst = create();
    void* editor = nullptr;
    char setup[] = "/data/KeltSetup.xml";
    ASSERT_EQ(op(nullptr, QSE_GUI_CREATE, setup, &editor, inst), 0);
    ASSERT_NE(editor, nullptr);
    // Opening fails with or without a parent window, yet the editor object survives: size, idle
    // and draw still succeed below.
    EXPECT_NE(op(editor, QSE_GUI_OPEN, reinterpret_cast<void*>(0x400001UL)), 0);
    EXPECT_NE(op(editor, QSE_GUI_OPEN, nullptr), 0);
    long h = 0, w = 0;
    // Height comes first and width second.
    EXPECT_EQ(op(editor, QSE_GUI_SIZE_GET, &h, &w), 0);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(op(editor, QSE_GUI_IDLE), 0);  // a closed editor idles harmlessly
    EXPECT_EQ(op(editor, QSE_GUI_DRAW, nullptr, nullptr, nullptr, 0, 0, 10, 10.0f), 0);
    EXPECT_EQ(op(editor, QSE_GUI_DESTROY), 0);
    EXPECT_NE(op(editor, QSE_GUI_IDLE), 0);
    op(inst, QSE_INSTANCE_DESTROY);
}

TEST_F(StandInEngine, ProcessingDoesNotAllocate) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocations cannot be counted in this build";
    kelt_alloc_counter_begin();
    // Proves that the counter works: it must report exactly this one allocation, or the zeros
    // expected below would mean nothing.
    auto probe = std::make_unique<int>(1);
    ASSERT_EQ(kelt_alloc_counter_end(), 1u) << "the counter sees this thread's allocations";
    if (havePulse()) env.set("KELT_ENGINE_PULSE_BUNDLE", pulseBundle());
    void* inst = create();
    ASSERT_NE(inst, nullptr);
    op(inst, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 48000, 1024);
    op(inst, QSE_AUDIO_START);
    std::vector<float> l(1024), r(1024);
    float* outs[2] = {l.data(), r.data()};
    auto midiOut = std::make_unique<EngineEventBlock>();
    // Shares block and outs with the plain process call, so each event list goes through both
    // opcodes. Inputs and sync are null.
    EngineProcessRecord pr{1, 0, block.get(), midiOut.get(), nullptr, outs, nullptr, 1024, 0};
    const std::vector<std::vector<MIDIEvent>> blocks = {
        {event(0x90, 60, 100, 0), event(0x90, 64, 100, 10), event(0x90, 67, 100, 700)},
        {},
        {event(0x80, 64, 0, 5), event(0x91, 72, 80, 6)},
        {event(0xB0, 123, 0, 0)},
    };
    // The second round repeats the lists on an instance that has already played, so both first use
    // and reuse of its voices must get by without allocating.
    for (int round = 0; round < 2; ++round) {
        kelt_alloc_counter_begin();
        for (const auto& events : blocks) {
            block->numEvents = static_cast<long>(events.size());
            for (size_t i = 0; i < events.size(); ++i) block->events[i] = events[i];
            op(inst, QSE_PROCESS, block.get(), outs, nullptr, 1024);
            op(inst, QSE_PROCESS_RECORD, &pr);
        }
        EXPECT_EQ(kelt_alloc_counter_end(), 0u) << "round " << round;
    }
    op(inst, QSE_INSTANCE_DESTROY);
}
