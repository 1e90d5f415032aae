// The built bundle "pulse", loaded the way the engine loads it: by path,
// with its four exports found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KeltPluginInterface.h"
#include "TestEnv.h"

using namespace vantor::KELTPluginSDK;

namespace {

// The slash in the path makes dlopen open exactly this file instead of searching the library
// directories. The same text also goes between single quotes into the nm command below.
const std::string kBundle = std::string(KELT_LIB_DIR) + "/pulse.so";

// One load of the bundle; unloads it again when it goes.
class Bundle {
public:
    // RTLD_NOW resolves the bundle's symbols during the load, so a missing one fails here and not
    // in the middle of a render. RTLD_LOCAL keeps its symbols out of the global scope. After a
    // failed dlopen the four pointers stay null and ok() reports it.
    Bundle() {
        handle_ = dlopen(kBundle.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        count = reinterpret_cast<GetNumKeltPluginsProc>(dlsym(handle_, "getNumKeltPlugins"));
        fill = reinterpret_cast<FillKeltPluginInfoProc>(dlsym(handle_, "fillKeltPluginInfo"));
        create = reinterpret_cast<NewInstanceProc>(dlsym(handle_, "newInstance"));
        destroy = reinterpret_cast<DeleteInstanceProc>(dlsym(handle_, "deleteInstance"));
    }
    // Unloading makes the four pointers and the code behind any record invalid, so a test has to
    // hand its records to destroy before its Bundle goes out of scope. After a failed load there
    // is nothing to close.
    ~Bundle() {
        if (handle_) dlclose(handle_);
    }
    // False for a failed load as well as for a single missing export. The tests assert it before
    // the first call and print dlerror() as the reason.
    bool ok() const { return handle_ && count && fill && create && destroy; }

    // Null until the constructor has found the export, which is how ok() notices a missing one.
    // All four stay usable only while the handle is open.
    GetNumKeltPluginsProc count = nullptr;
    FillKeltPluginInfoProc fill = nullptr;
    NewInstanceProc create = nullptr;
    DeleteInstanceProc destroy = nullptr;

private:
    void* handle_ = nullptr;
};

// The position is part of what is tested: entry i must describe generator i. The same text gives
// the id after "com.Vantor." and the menu entry after "Vantor" and a tab. With the fixed size a
// name too many fails to compile, while one too few leaves a null pointer at the end.
const char* const kNames[23] = {"PWM",
                                "Pulse",
                                "Pulse.LFSR",
                                "Pulse.Selector.Single",
                                "Pulse.Selector.Dual",
                                "DAC.4Bit.Linear",
                                "DAC.4Bit.Linear.Noise",
                                "DAC.4Bit.Linear.Resynch",
                                "DAC.4Bit.Linear.PWM",
                                "DAC.4Bit.Logarithmic",
                                "DAC.4Bit.Logarithmic.Resynch",
                                "DAC.5Bit.Linear",
                                "DAC.5Bit.Linear.Noise",
                                "DAC.5Bit.Linear.Resynch",
                                "DAC.5Bit.Linear.Additive",
                                "DAC.5Bit.Logarithmic",
                                "DAC.5Bit.Logarithmic.Resynch",
                                "DAC.6Bit.Linear.DPCM",
                                "DAC.6Bit.Linear.Offset",
                                "DAC.8Bit.Linear",
                                "DAC.8Bit.Linear.LFSR",
                                "DAC.8Bit.Linear.Experiments",
                                "DAC.16Bit.BRR"};

// A record as the engine prepares it: every byte set, so untouched fields show.
KeltPluginInfo preparedInfo() {
    KeltPluginInfo info;
    // The fill byte is not zero, so a text written without its terminator does not look terminated
    // by chance.
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

}  // namespace

// Extra dynamic symbols fail this test just like missing ones, because the whole set is compared
// and not only the four names looked up.
TEST(PulseBundle, ExportsOnlyTheFourEntries) {
    // With these options nm prints one defined dynamic symbol per line as address, type and name,
    // which is why the loop below reads three words at a time.
    const auto r = testenv::run("nm -D --defined-only '" + kBundle + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::set<std::string> names;
    std::istringstream lines(r.output);
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"deleteInstance", "fillKeltPluginInfo", "getNumKeltPlugins",
                                            "newInstance"}));
}

// The first call of a fresh load builds the registry, whichever export it is.
TEST(PulseBundle, DescribesItselfOnFirstCall) {
    // Here fill is the first call and count comes after it; the reload test below starts with
    // count. Together they show that neither export depends on the other having run.
    Bundle b;
    ASSERT_TRUE(b.ok()) << dlerror();
    KeltPluginInfo info = preparedInfo();
    ASSERT_EQ(b.fill(0, &info), 0);
    EXPECT_STREQ(info.id, "com.Vantor.PWM");
    EXPECT_STREQ(info.name, "PWM");
    EXPECT_STREQ(info.menuPath, "Vantor\tPWM");
    // Asked after fill, so a second building of the list on a later call would show up as a larger
    // number.
    EXPECT_EQ(b.count(), 23);
}

TEST(PulseBundle, ListsTheTwentyThreeGenerators) {
    Bundle b;
    ASSERT_TRUE(b.ok()) << dlerror();
    ASSERT_EQ(b.count(), 23);
    // Repeated on purpose: the second call must find the finished list and not append the
    // generators again.
    ASSERT_EQ(b.count(), 23);
    // The untouched reference for the byte comparisons; it gets the same fill as each record
    // handed to the bundle.
    const KeltPluginInfo blank = preparedInfo();
    for (unsigned long i = 0; i < 23; ++i) {
        KeltPluginInfo info = preparedInfo();
        ASSERT_EQ(b.fill(i, &info), 0) << i;
        EXPECT_EQ(std::string(info.id), "com.Vantor." + std::string(kNames[i])) << i;
        EXPECT_STREQ(info.name, kNames[i]);
        EXPECT_EQ(std::string(info.menuPath), "Vantor\t" + std::string(kNames[i]));
        // Nothing but the three texts (and their terminators) is written.
        const auto* got = reinterpret_cast<const unsigned char*>(&info);
        const auto* was = reinterpret_cast<const unsigned char*>(&blank);
        // The three loops leave out just the places where text may stand: the id from byte 0, and
        // bytes 512 to 1535 for the other two texts. For "com.Vantor.PWM", 14 characters long, the
        // last loop starts at byte 15, right after the terminator.
        for (size_t at = 256; at < 512; ++at) ASSERT_EQ(got[at], was[at]) << "byte " << at;
        for (size_t at = 1536; at < sizeof info; ++at) ASSERT_EQ(got[at], was[at]) << "byte " << at;
        for (size_t at = std::strlen(info.id) + 1; at < 256; ++at) ASSERT_EQ(got[at], was[at]) << "byte " << at;
    }
    // 23 is the first index past the end. The largest unsigned long catches an index that is
    // narrowed to a signed type, where it would turn into -1 and pass a plain upper bound check.
    for (unsigned long i : {23ul, 24ul, ~0ul}) {
        KeltPluginInfo info = preparedInfo();
        EXPECT_EQ(b.fill(i, &info), 1) << i;
        // A refused index must leave the whole record alone, not just return 1.
        EXPECT_EQ(std::memcmp(&info, &blank, sizeof info), 0) << i;
    }
}

// Loaded, used, unloaded and loaded again in one process: every load builds
// its own registry and releases it at unload, and starts from the state of a
// fresh load. The DAC LFSR voices share one register that every load starts
// at 0x7FFFFC, so the first voice of each load plays the same codes: 0xFF,
// 0xFE, 0xFE, 0xFC, each held for one step.
TEST(PulseBundle, LoadsAgainAfterUnload) {
    // The 8-bit DAC level of a code against the voice's starting code 128.
    const auto settled = [](int code) { return 0.9 * (257.0 / 256 - 1) - 0.9 * ((2.0 * code + 1) / 256 - 1); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("load " + std::to_string(round + 1));
        // Declared inside the loop so that its destructor unloads the bundle at the end of each
        // round. A Bundle outside the loop would keep the library mapped, and the next round would
        // not begin from a fresh load.
        Bundle b;
        ASSERT_TRUE(b.ok()) << dlerror();
        EXPECT_EQ(b.count(), 23);
        // Created and destroyed without ever being started, and with a null host, so both calls
        // have to work without a session.
        PluginStruct* record = b.create("com.Vantor.DAC.8Bit.Linear", nullptr);
        ASSERT_NE(record, nullptr);
        b.destroy(record);

        record = b.create("com.Vantor.DAC.8Bit.Linear.LFSR", nullptr);
        ASSERT_NE(record, nullptr);
        record->dispatch(record, PLUGIN_OP_INIT, const_cast<char*>(""), nullptr);
        // The session is a view of this raw block, which has the size the interface asks for and
        // 16-byte alignment. Zeroing it first means that the fields not set below, such as the
        // loop mode, are read as 0.
        alignas(16) unsigned char raw[kRenderingSessionMinSize] = {};
        auto* session = reinterpret_cast<RenderingSession*>(raw);
        // The scratch buffer is 16 samples longer than the block to be rendered; the other tests
        // keep the same surplus.
        std::vector<float> scratch(800 + 16), output(800);
        session->sampleRate = 44100;
        session->pitchRatio = 1.0 / 16;  // one register step every 168.6 samples
        session->scratch = scratch.data();
        session->output = output.data();
        record->dispatch(record, PLUGIN_OP_START_SESSION, session, nullptr);
        ASSERT_EQ(record->render(record, session, 800), 1);
        // The register steps near samples 169, 337 and 506, and next near 674, so each position
        // lies well inside one held code, away from the transitions. The second and third codes
        // are equal, so no change is visible at 337.
        const struct {
            int sample, code;
        } held[] = {{100, 0xFF}, {300, 0xFE}, {450, 0xFE}, {650, 0xFC}};
        // For 0xFF the expected value is 0.003515625 - 0.896484375 = -0.89296875. Neighbouring
        // codes lie 0.9 * 2 / 256, about 0.007, apart, so the tolerance of 1e-5 cannot confuse
        // them.
        for (const auto& h : held) EXPECT_NEAR(output[h.sample], settled(h.code), 1e-5) << "sample " << h.sample;
        record->dispatch(record, PLUGIN_OP_END_SESSION, session, nullptr);
        b.destroy(record);
    }
}

// One voice through the record's entries, as the engine drives it.
TEST(PulseBundle, RendersAVoiceThroughTheRecord) {
    Bundle b;
    ASSERT_TRUE(b.ok()) << dlerror();
    Host host{nullptr};
    PluginStruct* record = b.create("com.Vantor.DAC.8Bit.Linear", &host);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, 1000);
    // Asserted, not merely expected, because the test calls this pointer further down; the next
    // two are only looked at.
    ASSERT_NE(record->render, nullptr);
    EXPECT_NE(record->process, nullptr);
    EXPECT_NE(record->object, nullptr);
    record->dispatch(record, PLUGIN_OP_INIT, const_cast<char*>(""), nullptr);

    alignas(16) unsigned char raw[kRenderingSessionMinSize] = {};
    auto* session = reinterpret_cast<RenderingSession*>(raw);
    std::vector<float> scratch(256 + 16), output(256);
    session->sampleRate = 48000;
    session->pitchRatio = 2.0;
    session->dataLengthLimit = 1e6;
    // The pattern has just two codes, so it must loop to fill the eight blocks rendered below.
    session->loopMode = 2;
    session->scratch = scratch.data();
    session->output = output.data();
    // Codes 255 and 1 of the 8-bit DAC: a square between nearly its extreme levels.
    record->dispatch(record, PLUGIN_OP_START_SESSION, session,
                     reinterpret_cast<int*>(const_cast<char*>("\xFF\x01")));
    // The block was zeroed, so the 1 must come from the start operation.
    EXPECT_EQ(session->started, 1);
    // Between its changes the wave settles at the rest level 0 minus the
    // levels of codes 255 and 1.
    const double high = 0.896484375, low = -0.9 * (1.0 - 3.0 / 256);
    int atHigh = 0, atLow = 0, total = 0;
    for (int block = 0; block < 8; ++block) {
        ASSERT_EQ(record->render(record, session, 256), 1);
        for (float x : output) {
            // The level is subtracted, so code 1 gives the high plateau, 0.9 * 255 / 256, and code
            // 255 the low one, -0.9 * 253 / 256 or about -0.889. Samples in a transition count for
            // neither side.
            atHigh += std::fabs(x - high) < 1e-5;
            atLow += std::fabs(x - low) < 1e-5;
            ++total;
        }
    }
    // Of the 2048 samples more than 409 must lie on each plateau. The bound is loose because the
    // transitions take up the remainder.
    EXPECT_GT(atHigh, total / 5);
    EXPECT_GT(atLow, total / 5);
    record->dispatch(record, PLUGIN_OP_END_SESSION, session, nullptr);
    b.destroy(record);
    // Destroying a null record must simply return.
    b.destroy(nullptr);
}

namespace {

// One engine block for a voice of the bundle, with guard bytes after the
// block and after the scratch and output buffers.
struct EngineVoice {
    static constexpr int kFrames = 256;
    static constexpr int kZone = 32;
    static constexpr unsigned char kGuardByte = 0xA5;
    // A whole number that float holds exactly, so the guard can be compared with ==. It also lies
    // far above the levels a voice settles at.
    static constexpr float kGuard = 4321.0f;

    // The 128 bytes past the session's size belong to the guard, not to the voice.
    alignas(16) unsigned char raw[kRenderingSessionMinSize + 128];
    // The voice may use kFrames + 16 floats of scratch, so its guard zone begins only there, while
    // the one of the output begins right at kFrames.
    std::vector<float> scratch = std::vector<float>(kFrames + 16 + kZone, kGuard);
    std::vector<float> output = std::vector<float>(kFrames + kZone, kGuard);
    float mods[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Owns the bytes that customData points to, so it has to live as long as the session does.
    std::vector<unsigned char> custom;

    // The session receives pointers into this object's own buffers and mods. A copy would still
    // point into the original, which is why the test builds each voice in place on the heap.
    EngineVoice() {
        std::memset(raw, 0, kRenderingSessionMinSize);
        std::memset(raw + kRenderingSessionMinSize, kGuardByte, 128);
        RenderingSession& s = rs();
        s.sampleRate = 44100;
        s.pitchRatio = 1.0;
        s.dataLengthLimit = 1e6;
        s.loopMode = 2;
        s.scratch = scratch.data();
        s.output = output.data();
        for (int i = 0; i < 4; ++i) s.modInputs[i] = &mods[i];
    }
    RenderingSession& rs() { return *reinterpret_cast<RenderingSession*>(raw); }

    // Builds a block with a 48-byte header: the kind at byte 0, the number of data bytes at byte
    // 40, zeros elsewhere, then the data. Four bytes of data make 52 bytes with a 4 at byte 40; an
    // empty string leaves the header alone with a count of 0. The pointer is set last because
    // assign may move the storage.
    void setBlock(uint32_t kind, const std::string& bytes) {
        custom.assign(48 + bytes.size(), 0);
        std::memcpy(custom.data(), &kind, 4);
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        std::memcpy(custom.data() + 40, &n, 4);
        std::memcpy(custom.data() + 48, bytes.data(), bytes.size());
        rs().customData = reinterpret_cast<CustomDataBlock*>(custom.data());
    }

    // The ASSERT macros leave only this function, so after a damaged guard the caller still ends
    // the session and destroys the record.
    void expectGuardsIntact(const std::string& what) const {
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(raw[kRenderingSessionMinSize + i], kGuardByte) << what << ": byte past the block";
        for (size_t i = kFrames + 16; i < scratch.size(); ++i) ASSERT_EQ(scratch[i], kGuard) << what << ": scratch";
        for (size_t i = kFrames; i < output.size(); ++i) ASSERT_EQ(output[i], kGuard) << what << ": output";
    }
};

// One row of the stress test: a name for the failure message, the text given at start and a change
// to the default voice. The setup must be a lambda without captures, since it is stored as a plain
// function pointer.
struct Hostile {
    const char* name;
    const char* text;
    void (*setup)(EngineVoice&);
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInff = std::numeric_limits<float>::infinity();

// Each row starts from the EngineVoice defaults and alters only what its setup names, so a failure
// points at that setting. The first row alters nothing and serves as the baseline. Rows with the
// text "*" carry their pattern in a custom block.
const Hostile kHostile[] = {
    {"plain", "0F0F", [](EngineVoice&) {}},
    {"pitch NaN", "0F", [](EngineVoice& v) { v.rs().pitchRatio = kNaN; }},
    {"pitch huge", "0F", [](EngineVoice& v) { v.rs().pitchRatio = 1e300; }},
    {"pitch negative", "0F", [](EngineVoice& v) { v.rs().pitchRatio = -2; }},
    {"sample rate zero", "0F", [](EngineVoice& v) { v.rs().sampleRate = 0; }},
    {"length limit zero", "0F", [](EngineVoice& v) { v.rs().dataLengthLimit = 0; }},
    {"empty text", "", [](EngineVoice&) {}},
    {"empty block", "*", [](EngineVoice& v) { v.setBlock(CUSTOM_DATA_KIND_BYTES, ""); }},
    {"block of bytes", "*", [](EngineVoice& v) { v.setBlock(CUSTOM_DATA_KIND_BYTES, "\x01\x02\x30\x31"); }},
    {"loop points past pattern", "0F",
     [](EngineVoice& v) {
         // The text has only two codes, so both loop points lie far beyond it.
         v.rs().loopMode = 3;
         v.rs().loopStart = 70000;
         v.rs().loopEnd = 90000;
     }},
    {"loop mode 255", "0F", [](EngineVoice& v) { v.rs().loopMode = 255; }},
    {"start offset huge", "0F1", [](EngineVoice& v) { v.rs().startOffset = 1e30; }},
    {"divider 0", "0F",
     [](EngineVoice& v) {
         v.rs().constParams[1] = 1e6f;
         v.rs().constParams[2] = 1;
         v.rs().constParams[3] = 0;
         v.rs().constParams[4] = 65535;
         v.rs().pitchRatio = 4000;
     }},
    {"parameters NaN", "0F", [](EngineVoice& v) { for (float& p : v.rs().constParams) p = kNaNf; }},
    {"parameters infinite", "0F", [](EngineVoice& v) { for (float& p : v.rs().constParams) p = kInff; }},
    {"modulation NaN", "0F", [](EngineVoice& v) { for (float& m : v.mods) m = kNaNf; }},
    {"modulation huge", "0F", [](EngineVoice& v) { for (float& m : v.mods) m = 3e38f; }},
    {"modulation negative", "0F", [](EngineVoice& v) { for (float& m : v.mods) m = -1e9f; }},
    {"long text", "0101010101010101010101010101010101010101010101", [](EngineVoice&) {}},
};

}  // namespace

// Every registered generator, driven through the bundle with session fields
// that could come from a careless instrument file: each render call returns,
// the output stays finite and nothing outside the voice's buffers changes.
TEST(PulseBundle, EveryGeneratorSurvivesHostileSessions) {
    Bundle b;
    ASSERT_TRUE(b.ok()) << dlerror();
    for (unsigned long i = 0; i < 23; ++i) {
        KeltPluginInfo info = preparedInfo();
        ASSERT_EQ(b.fill(i, &info), 0);
        for (const Hostile& h : kHostile) {
            const std::string what = std::string(info.id) + " / " + h.name;
            // The id comes from the record that fill wrote, so this also checks that each listed
            // id can be created. A fresh record per row keeps one setting from affecting the next.
            PluginStruct* record = b.create(info.id, nullptr);
            ASSERT_NE(record, nullptr) << what;
            ASSERT_NE(record->render, nullptr) << what;
            record->dispatch(record, PLUGIN_OP_INIT, const_cast<char*>(""), nullptr);
            auto voice = std::make_unique<EngineVoice>();
            // The setup has to come before the start operation, which is handed the session with
            // the changed fields already in place.
            h.setup(*voice);
            record->dispatch(record, PLUGIN_OP_START_SESSION, &voice->rs(),
                             reinterpret_cast<int*>(const_cast<char*>(h.text)));
            for (int block = 0; block < 40; ++block) {
                // A return of 0 is allowed and ends the row early; that block's output is not
                // looked at. Otherwise 40 blocks of 256 frames are rendered, about 0.23 seconds at
                // 44100 Hz.
                if (!record->render(record, &voice->rs(), EngineVoice::kFrames)) break;
                for (int f = 0; f < EngineVoice::kFrames; ++f)
                    ASSERT_TRUE(std::isfinite(voice->output[f])) << what << " block " << block << " frame " << f;
            }
            // Nothing restores the guards between blocks, so a single check here covers the start
            // and all render calls of the row.
            voice->expectGuardsIntact(what);
            record->dispatch(record, PLUGIN_OP_END_SESSION, &voice->rs(), nullptr);
            b.destroy(record);
        }
    }
}
