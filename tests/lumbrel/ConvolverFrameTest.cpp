// The frame every convolution reverb shares (raro::ConvolverPost), driven
// through the Simple reverb's plug-in record: init text, controllers, dry
// output before and without an engine, the custom data block and the file
// requests sent to the host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "LumbrelFixtures.h"
#include "plugin/BasicConvolverPost.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

// A string literal can't be a template argument, so the folder name is a named array.
constexpr char kFrameDir[] = "lumbrel-frame";
std::string tempDir() { return tempFolder<kFrameDir>(); }

// The plug-in sends its file requests to files, so files is declared first: members are destroyed
// in reverse order, and the host is still there when the plug-in gives back what it holds.
struct Plug {
    platform::AudioFileHost files;
    std::unique_ptr<raro::BasicConvolverPost> p;
    Plug() : p(new raro::BasicConvolverPost(files.host())) {}
    sdk::PluginStruct* rec() { return p->getPluginStruct(); }
    void init(const char* text) { rec()->dispatch(rec(), sdk::PLUGIN_OP_INIT, const_cast<char*>(text), nullptr); }
    void dsp(int rate, int block) {
        sdk::DSPInfo info = dspInfo(rate, block);
        rec()->dispatch(rec(), sdk::PLUGIN_OP_SET_DSP_INFO, &info, nullptr);
    }
    // Appends at numEvents and moves it on, so the count must be zeroed before the first call, as
    // process() does. Events keep the order of the calls, which matters when one controller
    // appears twice.
    void cc(sdk::HDMIDIEvents& ev, int num, float value) {
        sdk::HDMIDIEvent& e = ev.events[ev.numEvents++];
        std::memset(&e, 0, sizeof e);
        e.status = 0xB0;
        e.data1 = num;
        e.value = value;
    }
    // One block in place; controllers given as (number, value) pairs.
    void process(float* l, float* r, int frames, std::initializer_list<std::pair<int, float>> ccs = {}) {
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto out = std::make_unique<sdk::HDMIDIEvents>();
        in->numEvents = 0;
        out->numEvents = 0;
        for (auto& c : ccs) cc(*in, c.first, c.second);
        float* ch[2] = {l, r};
        rec()->process(rec(), ch, frames, in.get(), out.get(), nullptr);
    }
};

// A response of a single impulse of gain g at frame d, stereo.
std::string impulseFile(const std::string& name, float g, int d) {
    Channels c(2, std::vector<float>(64, 0.0f));
    c[0][static_cast<size_t>(d)] = g;
    c[1][static_cast<size_t>(d)] = g;
    std::string path = tempDir() + "/" + name;
    writeWav(path, 44100, c);
    return path;
}

}  // namespace

// The pieces are path, dry and wet, split at the bar. A piece that is absent, empty or not a
// number leaves its default, dry 0 or wet 0.1. The result is read twice: from the getters and from
// the default events a host would ask for.
TEST(ConvolverFrame, InitTextPieces) {
    struct Case {
        const char* text;
        const char* path;
        float dry, wet;
    } cases[] = {
        {"room.wav|0.25|0.75", "room.wav", 0.25f, 0.75f},
        {"room.wav|loud|0.75", "room.wav", 0.0f, 0.75f},  // not a number: dry kept
        {"room.wav|0,5", "room.wav", 0.5f, 0.1f},          // comma separator; wet kept
        {"no bar at all.wav", "no bar at all.wav", 0.0f, 0.1f},
        {"|1|2|9|9", "", 1.0f, 2.0f},                      // extra pieces ignored by Simple
        {"x.wav|1e-1|", "x.wav", 0.1f, 0.1f},
    };
    for (const Case& c : cases) {
        // A new plug-in for each case, so a kept value is the default and not what the case before
        // it set.
        Plug p;
        p.init(c.text);
        EXPECT_EQ(p.p->getIrPath(), c.path) << c.text;
        EXPECT_FLOAT_EQ(p.p->getDryLevel(), c.dry) << c.text;
        EXPECT_FLOAT_EQ(p.p->getWetLevel(), c.wet) << c.text;
        sdk::HDMIDIEvents d;
        p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_GET_DEFAULTS, &d, nullptr);
        ASSERT_EQ(d.numEvents, 3u);
        // The third default is the wet scale, which stays at 0.5 even for the text with extra
        // pieces.
        const float want[3] = {c.dry, c.wet, 0.5f};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.events[i].status, 0xB0);
            EXPECT_EQ(d.events[i].data1, i);
            EXPECT_FLOAT_EQ(d.events[i].value, want[i]);
        }
    }
}

TEST(ConvolverFrame, RecordAnswersAndChunk) {
    Plug p;
    int n = -1;
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_GET_NUM_AUDIO_INS, nullptr, &n);
    EXPECT_EQ(n, 2);
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_GET_NUM_AUDIO_OUTS, nullptr, &n);
    EXPECT_EQ(n, 2);
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_GET_NUM_MIDI_INS, nullptr, &n);
    EXPECT_EQ(n, 0);
    void* data = reinterpret_cast<void*>(1);
    // The previous query left 0 here; without the reset the check below would pass even if the
    // call wrote nothing.
    n = -1;
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_GET_CHUNK, &data, &n);
    EXPECT_EQ(n, 0);
}

TEST(ConvolverFrame, ControllersApplyBeforeAudioAndWithZeroFrames) {
    Plug p;
    p.init("");
    float l[4] = {1, 2, 3, 4}, r[4] = {-1, -2, -3, -4};
    p.process(l, r, 0, {{0, 0.5f}, {1, 0.7f}, {2, 0.2f}, {7, 9.0f}});
    EXPECT_FLOAT_EQ(p.p->getDryLevel(), 0.5f);
    EXPECT_FLOAT_EQ(p.p->getWetLevel(), 0.7f);
    EXPECT_FLOAT_EQ(p.p->getWetScale(), 0.2f);
    EXPECT_EQ(l[0], 1.0f);  // 0 frames: audio untouched
    // The last event for a controller wins and applies to the whole block.
    p.process(l, r, 4, {{0, 3.0f}, {0, 2.0f}});
    // There is no engine yet, so the output is the input times the dry level: 4 * 2 = 8. Had the
    // first event won, it would be 12.
    EXPECT_FLOAT_EQ(l[3], 8.0f);
    EXPECT_FLOAT_EQ(r[0], -2.0f);
}

TEST(ConvolverFrame, DryWithoutEngine) {
    // Before the first DSP settings, and with a path nobody can load.
    for (bool configured : {false, true}) {
        Plug p;
        p.init(configured ? "/nonexistent/response.wav" : "");
        if (configured) p.dsp(44100, 64);
        std::vector<float> l(64, 0.5f), r(64, -0.25f);
        p.process(l.data(), r.data(), 64);
        EXPECT_EQ(l[10], 0.0f) << "default dry 0 gives silence";
        // Processing is in place and the first call left silence in both buffers. Only the left
        // one is refilled, so at dry 1 the left gives 0.5 and the right stays 0.
        std::fill(l.begin(), l.end(), 0.5f);
        p.process(l.data(), r.data(), 64, {{0, 1.0f}});
        EXPECT_EQ(l[10], 0.5f);
        EXPECT_EQ(r[63], 0.0f);
        EXPECT_FALSE(p.p->hasEngine());
        // A load that failed must leave no request open with the host.
        EXPECT_EQ(p.files.outstanding(), 0);
    }
}

TEST(ConvolverFrame, LoadedResponseMixesWetAndDry) {
    Plug p;
    p.init((impulseFile("imp.wav", 0.5f, 3) + "|0.25").c_str());
    p.dsp(44100, 32);
    ASSERT_TRUE(p.p->hasEngine());
    EXPECT_EQ(p.files.outstanding(), 1);  // the request holds the loaded data
    // Blocks longer than the DSP block size go through in pieces.
    std::vector<float> l(80), r(80);
    for (int i = 0; i < 80; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    // Wet level and wet scale are both 1, so the response comes through at its own gain. The 80
    // frames run as 32, 32 and 16, and frames 32 to 34 need input from the piece before.
    p.process(l.data(), r.data(), 80, {{1, 1.0f}, {2, 1.0f}});
    for (int i = 0; i < 80; ++i) {
        // The input at frame i is i + 1, so three frames earlier it was i - 2. At i = 10 the wet
        // part is 0.5 * 8 = 4 and the dry part 0.25 * 11 = 2.75, together 6.75.
        float wet = i >= 3 ? 0.5f * static_cast<float>(i - 2) : 0.0f;
        EXPECT_NEAR(l[static_cast<size_t>(i)], wet + 0.25f * static_cast<float>(i + 1), 1e-4) << i;
    }
    // The plug-in holds its request for as long as it lives, so it is destroyed before the count
    // is read.
    p.p.reset();
    EXPECT_EQ(p.files.outstanding(), 0);
    EXPECT_EQ(p.files.loads(), 1);
}

TEST(ConvolverFrame, CustomDataBlocksThatChangeNothing) {
    Plug p;
    p.init("");
    p.dsp(44100, 32);
    struct Case {
        const char* what;
        std::vector<unsigned char> block;
        unsigned int size;
    } cases[] = {
        {"other kind", customBlock(impulseFile("a.wav", 1, 0), 0x5759), 0},
        {"changed 0", customBlock(impulseFile("a.wav", 1, 0), sdk::CUSTOM_DATA_KIND_FILE, 0), 0},
        {"path without NUL inside size", customBlock(impulseFile("a.wav", 1, 0)), 1},
        {"too short for a path", customBlock(impulseFile("a.wav", 1, 0)), 100},
    };
    for (Case& c : cases) {
        // The size field is a code: 0 passes the whole block, 1 passes one byte less, which leaves
        // the path's closing NUL outside, and any other value is passed as it stands.
        unsigned int size = c.size == 1 ? static_cast<unsigned int>(c.block.size() - 1)
                            : c.size ? c.size
                                     : static_cast<unsigned int>(c.block.size());
        // An accepted request clears this byte, so it is compared with its value before the call
        // to show that the block was left alone.
        const uint8_t changed = c.block[sdk::kCustomDataChangedOffset];
        int isize = static_cast<int>(size);
        p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_SET_CUSTOM_DATA_PTR, c.block.data(), &isize);
        EXPECT_EQ(c.block[sdk::kCustomDataChangedOffset], changed) << c.what;
        EXPECT_FALSE(p.p->hasEngine()) << c.what;
        EXPECT_EQ(p.files.loads(), 0) << c.what;
    }
    // A null block is ignored.
    int zero = 0;
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_SET_CUSTOM_DATA_PTR, nullptr, &zero);
}

TEST(ConvolverFrame, UnloadableFileKeepsTheEngine) {
    Plug p;
    p.init(impulseFile("keep.wav", 1.0f, 0).c_str());
    p.dsp(44100, 16);
    ASSERT_TRUE(p.p->hasEngine());
    auto block = customBlock(tempDir() + "/missing.wav");
    int size = static_cast<int>(block.size());
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_SET_CUSTOM_DATA_PTR, block.data(), &size);
    // The request counts as handled even though the file could not be loaded.
    EXPECT_EQ(block[sdk::kCustomDataChangedOffset], 0);
    EXPECT_TRUE(p.p->hasEngine());
    EXPECT_EQ(p.files.outstanding(), 0);  // the old request was released, the failed one freed
    std::vector<float> l(16, 1.0f), r(16, 1.0f);
    p.process(l.data(), r.data(), 16, {{1, 1.0f}, {2, 1.0f}});
    EXPECT_NEAR(l[5], 1.0f, 1e-6);  // still the unit impulse
}

namespace {
// A host whose loads answer with a fixed, possibly unusable, shape.
struct ShapedHost {
    // The host is the first member, so the pointer the callback receives is also the address of
    // the Record, and self leads back to the object. Since self is set to this, a ShapedHost must
    // stay where it was built.
    struct Record {
        sdk::Host host;
        ShapedHost* self;
    } record{{&ShapedHost::callback}, this};
    uint64_t channels = 0;
    bool nullChannel = false;
    int loads = 0, releases = 0;
    std::vector<float> data = std::vector<float>(8, 0.0f);
    static int callback(sdk::Host* h, int32_t op, int32_t, void* d) {
        auto* self = reinterpret_cast<Record*>(h)->self;
        auto* f = static_cast<sdk::HostAudioFile*>(d);
        if (op == sdk::HOST_OP_LOAD_AUDIO_FILE) {
            ++self->loads;
            // The answer is "loaded" whatever the shape, so turning a file down is left to the
            // plug-in.
            f->loaded = 1;
            f->numChannels = self->channels;
            f->numFrames = self->data.size();
            // The count may be larger than the channel array; only the entries that exist are
            // filled.
            for (uint64_t c = 0; c < self->channels && c < sdk::kHostAudioFileMaxChannels; ++c)
                f->channels[c] = self->nullChannel && c == 1 ? nullptr : self->data.data();
        } else if (op == sdk::HOST_OP_RELEASE_AUDIO_FILE) {
            ++self->releases;
        }
        return 0;
    }
};
}  // namespace

TEST(ConvolverFrame, UnusableFileShapesCountAsNotLoaded) {
    struct Case {
        uint64_t channels;
        bool nullChannel;
        bool engine;
    } cases[] = {{0, false, false}, {33, false, false}, {2, true, false}, {3, false, true}, {1, false, true}};
    for (const Case& c : cases) {
        ShapedHost h;
        h.channels = c.channels;
        h.nullChannel = c.nullChannel;
        h.data[0] = 1.0f;
        {
            // Lives in an inner scope, so its destructor has run before the loads and releases are
            // counted.
            raro::BasicConvolverPost p(&h.record.host);
            p.init("any", nullptr);
            sdk::DSPInfo info{};
            info.sampleRateInt = 44100;
            info.sampleRate = 44100;
            info.blockSize = 8;
            p.setDSPInfo(&info);
            EXPECT_EQ(p.hasEngine(), c.engine) << c.channels;
        }
        EXPECT_EQ(h.loads, 1);
        // One release in each case: a file refused for its shape was still loaded by the host and
        // has to be given back, just like one in use.
        EXPECT_EQ(h.releases, 1) << c.channels;
    }
}

TEST(ConvolverFrame, StopClearsTheHistory) {
    Plug p;
    p.init(impulseFile("late.wav", 1.0f, 20).c_str());
    p.dsp(44100, 16);
    std::vector<float> l(16, 1.0f), r(16, 1.0f);
    p.process(l.data(), r.data(), 16, {{1, 1.0f}, {2, 1.0f}});
    p.rec()->dispatch(p.rec(), sdk::PLUGIN_OP_STOP, nullptr, nullptr);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    // Without the stop, the ones from frames 0 to 15 would return 20 frames later, at frames 20 to
    // 35, which puts them at indexes 4 to 15 of this block.
    p.process(l.data(), r.data(), 16);
    for (float v : l) EXPECT_EQ(v, 0.0f);  // the echo of the first block is gone
}
