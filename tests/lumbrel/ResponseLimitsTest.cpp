// Responses the reverbs must not take as they come: samples that are not
// finite or absurdly large (refused, the engine in use kept, the output
// finite), responses longer than the length limit (cut, with one log line),
// and files the engine cannot read (no engine, an "E:" line, the dry
// level's output). Both reverbs share the checks; each case runs on both.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "LumbrelFixtures.h"
#include "plugin/BasicConvolverPost.h"
#include "plugin/RoomConvolverPost.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

constexpr char kLimitsDir[] = "lumbrel-limits";
std::string tempDir() { return tempFolder<kLimitsDir>(); }

// A host that answers every load with the response it holds (one channel
// repeated numChannels times), at the rate the plug-in asked for.
struct MemoryHost {
    struct Record {
        sdk::Host host;
        MemoryHost* self;
    } record{{&MemoryHost::callback}, this};
    std::vector<float> response;
    uint64_t channels = 2;
    int loads = 0, releases = 0;
    static int callback(sdk::Host* h, int32_t op, int32_t, void* d) {
        auto* self = reinterpret_cast<Record*>(h)->self;
        auto* f = static_cast<sdk::HostAudioFile*>(d);
        if (op == sdk::HOST_OP_LOAD_AUDIO_FILE) {
            ++self->loads;
            f->loaded = 1;
            f->numChannels = self->channels;
            f->numFrames = self->response.size();
            for (uint64_t c = 0; c < self->channels; ++c) f->channels[c] = self->response.data();
        } else if (op == sdk::HOST_OP_RELEASE_AUDIO_FILE) {
            ++self->releases;
            f->loaded = 0;
        }
        return 0;
    }
};

enum class Kind { Simple, Room };
const char* name(Kind k) { return k == Kind::Simple ? "Simple" : "Room"; }

// One reverb driven through its plug-in record.
struct Reverb {
    std::unique_ptr<raro::ConvolverPost> p;
    std::function<bool()> engine;
    Reverb(Kind kind, sdk::Host* host) {
        if (kind == Kind::Simple) {
            auto* s = new raro::BasicConvolverPost(host);
            engine = [s] { return s->hasEngine(); };
            p.reset(s);
        } else {
            auto* r = new raro::RoomConvolverPost(host);
            engine = [r] { return r->hasEngine(); };
            p.reset(r);
        }
    }
    sdk::PluginStruct* rec() { return p->getPluginStruct(); }
    void init(const std::string& text) {
        rec()->dispatch(rec(), sdk::PLUGIN_OP_INIT, const_cast<char*>(text.c_str()), nullptr);
    }
    void dsp(int rate, int block) {
        sdk::DSPInfo info = dspInfo(rate, block);
        rec()->dispatch(rec(), sdk::PLUGIN_OP_SET_DSP_INFO, &info, nullptr);
    }
    void customData(const std::string& path) {
        std::vector<unsigned char> b = customBlock(path);
        int size = static_cast<int>(b.size());
        rec()->dispatch(rec(), sdk::PLUGIN_OP_SET_CUSTOM_DATA_PTR, b.data(), &size);
    }
    // Runs a unit impulse followed by silence through the reverb in blocks
    // of `block`, controllers dry, wet and scale set on the first block;
    // returns the left output.
    std::vector<float> impulse(size_t frames, int block, float dry, float wet) {
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f), out;
        l[0] = r[0] = 1.0f;
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto ev = std::make_unique<sdk::HDMIDIEvents>();
        for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - pos));
            std::memset(in.get(), 0, sizeof(uint64_t));
            ev->numEvents = 0;
            if (pos == 0) {
                const float values[3] = {dry, wet, 1.0f};
                for (int c = 0; c < 3; ++c) {
                    sdk::HDMIDIEvent& e = in->events[in->numEvents++];
                    std::memset(&e, 0, sizeof e);
                    e.status = 0xB0;
                    e.data1 = c;
                    e.value = values[c];
                }
            }
            float* ch[2] = {l.data() + pos, r.data() + pos};
            rec()->process(rec(), ch, n, in.get(), ev.get(), nullptr);
        }
        return l;
    }
};

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// A response of zeros with one tap of gain g at frame d.
std::vector<float> tap(size_t frames, size_t d, float g) {
    std::vector<float> v(frames, 0.0f);
    v[d] = g;
    return v;
}

}  // namespace

// A response loaded while a good one is in use: a response with one bad
// sample is refused with an "E:" line and the good one stays; the output
// stays finite, the wet part that of the good response.
TEST(ResponseLimits, BadSamplesAreRefusedAndTheResponseInUseKept) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float sample;
        bool usable;
    } cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
        {"+Inf", inf, false},
        {"-Inf", -inf, false},
        {"3e38", 3e38f, false},
        {"-2e4", -2e4f, false},
        {"at the limit, 1e4", 1e4f, true},
        {"ordinary, 0.9", 0.9f, true},
    };
    for (Kind kind : {Kind::Simple, Kind::Room}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(kind)) + ", " + c.what);
            MemoryHost h;
            h.response = tap(64, 5, 0.5f);  // the good one: half the input, 5 frames late
            Reverb rv(kind, &h.record.host);
            rv.init("good");
            rv.dsp(44100, 32);
            ASSERT_TRUE(rv.engine());
            h.response = tap(64, 9, 0.25f);
            h.response[40] = c.sample;
            testing::internal::CaptureStdout();
            rv.customData("bad");
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(rv.engine());
            const auto out = rv.impulse(128, 32, 1.0f, 1.0f);
            EXPECT_TRUE(allFinite(out));
            if (c.usable) {
                EXPECT_EQ(log.find("E:"), std::string::npos) << log;
                EXPECT_NEAR(out[9], 0.25f, 1e-5f);
                EXPECT_NEAR(out[40], c.sample, std::fabs(c.sample) * 1e-5f);
            } else {
                EXPECT_NE(log.find("E:"), std::string::npos) << log;
                EXPECT_NE(log.find("\"bad\" not used: sample 40 of channel 0"), std::string::npos) << log;
                EXPECT_FLOAT_EQ(out[0], 1.0f);  // dry
                EXPECT_NEAR(out[5], 0.5f, 1e-5f);
                EXPECT_NEAR(out[9], 0.0f, 1e-5f);
                EXPECT_NEAR(out[40], 0.0f, 1e-5f);
            }
            // The request of the response in use was released before the
            // new load; a refused one is released at once.
            EXPECT_EQ(h.loads - h.releases, c.usable ? 1 : 0);
        }
    }
}

// The same responses arriving with the DSP settings leave no engine: the
// output is input x dry, finite, dry part included.
TEST(ResponseLimits, BadResponseWithTheDspSettingsLeavesTheDrySignal) {
    for (Kind kind : {Kind::Simple, Kind::Room}) {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
            SCOPED_TRACE(std::string(name(kind)) + " " + std::to_string(bad));
            MemoryHost h;
            h.response = tap(64, 0, 1.0f);
            h.response[3] = bad;
            Reverb rv(kind, &h.record.host);
            rv.init("nan.wav|1|0");
            testing::internal::CaptureStdout();
            rv.dsp(44100, 32);
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_NE(log.find("\"nan.wav\" not used"), std::string::npos) << log;
            EXPECT_FALSE(rv.engine());
            const auto out = rv.impulse(96, 32, 1.0f, 0.0f);
            ASSERT_TRUE(allFinite(out));
            EXPECT_EQ(out[0], 1.0f);
            for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
            EXPECT_EQ(h.loads, h.releases);
        }
    }
}

// Responses beyond the length limit (60 s at the delivered rate; at 100 Hz
// 6000 frames) are cut to it with one line: a tap within the limit is
// heard, one beyond it is not.
TEST(ResponseLimits, ResponsesBeyondTheLengthLimitAreCut) {
    const int rate = 100;
    const size_t limit = static_cast<size_t>(raro::ConvolverPost::kMaxResponseSeconds * rate);
    struct Case {
        size_t frames;
        bool cut;
    } cases[] = {{limit, false}, {limit + 1, true}, {limit * 3, true}};
    for (Kind kind : {Kind::Simple, Kind::Room}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(kind)) + " " + std::to_string(c.frames));
            MemoryHost h;
            h.response = tap(c.frames, limit - 1, 0.5f);
            h.response[c.frames - 1] += 0.25f;  // the last frame: beyond the limit when cut
            Reverb rv(kind, &h.record.host);
            rv.init("long.wav");
            testing::internal::CaptureStdout();
            rv.dsp(rate, 256);
            const std::string log = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(rv.engine());
            const std::string line = "cut from " + std::to_string(c.frames) + " to " + std::to_string(limit);
            EXPECT_EQ(log.find(line) != std::string::npos, c.cut) << log;
            const auto out = rv.impulse(c.frames + 8, 256, 0.0f, 1.0f);
            ASSERT_TRUE(allFinite(out));
            EXPECT_NEAR(out[limit - 1], c.cut ? 0.5f : 0.75f, 1e-4f);
            if (c.cut) {
                EXPECT_NEAR(out[c.frames - 1], 0.0f, 1e-4f);
            }
        }
    }
}

TEST(ResponseLimits, LengthLimitFollowsTheRate) {
    struct Case {
        double rate;
        uint64_t frames;
        unsigned long want;
    } cases[] = {{48000, 10'000'000, 2'880'000}, {48000, 1000, 1000}, {1e9, 1ull << 40, 46'080'000},
                 {0, 1000, 0}, {std::numeric_limits<double>::quiet_NaN(), 1000, 0}};
    for (const Case& c : cases) {
        sdk::HostAudioFile f{};
        f.sampleRate = c.rate;
        f.numFrames = c.frames;
        EXPECT_EQ(raro::ConvolverPost::responseFrames(&f), c.want) << c.rate << " " << c.frames;
    }
}

namespace {
std::string writeFile(const std::string& name, int channels, int frames, int format) {
    const std::string path = tempDir() + "/" + name;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return path;
    std::vector<float> data(static_cast<size_t>(channels) * static_cast<size_t>(frames), 0.25f);
    if (frames) sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return path;
}
}  // namespace

// Files the engine cannot deliver, or delivers in a shape no reverb can
// use: no engine, an "E:" line naming the file, and the output of the dry
// level (0 by default: silence).
TEST(ResponseLimits, UnreadableFilesAreReportedAndLeaveTheDrySignal) {
    const std::string dir = tempDir();
    const std::string folder = dir + "/folder.wav";
    mkdir(folder.c_str(), 0700);
    const std::string dangling = dir + "/dangling.wav";
    symlink((dir + "/nowhere.wav").c_str(), dangling.c_str());
    const std::string aiff = writeFile("truncated.aiff", 2, 4000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_EQ(truncate(aiff.c_str(), 30), 0);  // inside the COMM chunk
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"folder", folder, "the engine could not load it"},
        {"dangling link", dangling, "the engine could not load it"},
        {"0 frames", writeFile("empty.wav", 2, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT), "it has no frames"},
        {"33 channels", writeFile("wide.wav", 33, 16, SF_FORMAT_WAV | SF_FORMAT_FLOAT), "the engine could not load it"},
        {"truncated AIFF", aiff, "the engine could not load it"},
    };
    for (Kind kind : {Kind::Simple, Kind::Room}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(kind)) + ", " + c.what);
            platform::AudioFileHost files;
            Reverb rv(kind, files.host());
            rv.init(c.path);
            testing::internal::CaptureStdout();
            rv.dsp(44100, 64);
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(rv.engine());
            EXPECT_NE(log.find("E:"), std::string::npos) << log;
            EXPECT_NE(log.find("\"" + c.path + "\" not used: " + c.reason), std::string::npos) << log;
            EXPECT_EQ(files.outstanding(), 0);
            const auto silent = rv.impulse(128, 64, 0.0f, 1.0f);
            for (float x : silent) ASSERT_EQ(x, 0.0f);
            const auto dry = rv.impulse(128, 64, 1.0f, 1.0f);
            EXPECT_EQ(dry[0], 1.0f);
        }
    }
}
