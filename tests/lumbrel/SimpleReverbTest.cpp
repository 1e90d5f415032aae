// The Simple reverb through its bundle, driven the engine's way: responses
// of one, two and three channels written by the test, seeded random host
// blocks, checked against a double-precision direct convolution.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include <sys/stat.h>

#include <limits>

#include "LumbrelFixtures.h"
#include "TestEnv.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

// The id is matched with its case: the bundle test below expects the same id with a small s to
// give no instance.
const char* kSimple = "com.Halvoren.Kelt.Convolver.Simple";

// The unnamed namespace keeps this and the other helpers local to this file, so another test file
// can define the same names without a clash at link time. The directory is made on the first call
// and shared afterwards.
std::string tempDir() {
    static std::string dir = [] {
        char t[] = "/tmp/lumbrel-simple-XXXXXX";
        return std::string(mkdtemp(t));
    }();
    return dir;
}

// Tests take the path from here, so pinBundle has run before anything opens the bundle.
std::string bundlePath() {
    const std::string path = std::string(KELT_LIB_DIR) + "/lumbrel.so";
    pinBundle(path);
    return path;
}

// Drives the reverb through the loaded bundle. The members are declared in order of dependence:
// the instance runs code from the bundle and uses the file host, so both must outlive it.
struct Rig {
    platform::AudioFileHost files;
    std::unique_ptr<platform::PluginBundle> bundle;
    std::unique_ptr<platform::EffectInstance> fx;
    std::unique_ptr<sdk::HDMIDIEvents> in = std::make_unique<sdk::HDMIDIEvents>();
    std::unique_ptr<sdk::HDMIDIEvents> out = std::make_unique<sdk::HDMIDIEvents>();
    bool levelsSent = false;

    // The bundle is opened, the instance created, then init, setDSPInfo and start follow in that
    // order before any block. A constructor cannot hold an ASSERT, so a failure is recorded with
    // its error text through EXPECT.
    Rig(const std::string& init, int rate, int block) {
        std::string error;
        bundle = platform::PluginBundle::open(bundlePath(), error);
        EXPECT_TRUE(bundle) << error;
        fx = platform::EffectInstance::create(*bundle, kSimple, files.host(), error);
        EXPECT_TRUE(fx) << error;
        fx->init(init.c_str());
        fx->setDSPInfo(rate, block);
        fx->start();
    }
    // Ends the instance first, while the bundle's code is still loaded and the file host can still
    // take its files back.
    ~Rig() { fx.reset(); }

    // Runs x through in the given block lengths; dry 0, wet 1, scale 1.
    void run(Channels& x, size_t from, const std::vector<int>& blocks) {
        // Starting at an offset lets a second call carry on where the first stopped, on the same
        // instance. The levels are not sent again then, because the flag belongs to the rig.
        size_t pos = from;
        for (int n : blocks) {
            in->numEvents = 0;
            out->numEvents = 0;
            if (!levelsSent) {
                const float v[3] = {0.0f, 1.0f, 1.0f};
                for (int c = 0; c < 3; ++c) {
                    sdk::HDMIDIEvent& e = in->events[in->numEvents++];
                    std::memset(&e, 0, sizeof e);
                    e.status = 0xB0;
                    e.data1 = c;
                    e.value = v[c];
                }
                levelsSent = true;
            }
            // The instance works in its own channel buffers, so each block is copied in, processed
            // and copied back over the input. No block may be longer than the size given to
            // setDSPInfo.
            for (int c = 0; c < 2; ++c) std::memcpy(fx->channel(c), x[static_cast<size_t>(c)].data() + pos, n * sizeof(float));
            fx->process(n, in.get(), out.get(), nullptr);
            for (int c = 0; c < 2; ++c) std::memcpy(x[static_cast<size_t>(c)].data() + pos, fx->channel(c), n * sizeof(float));
            pos += static_cast<size_t>(n);
        }
    }
};

std::vector<int> randomSplit(size_t total, int maxBlock, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(1, maxBlock);
    std::vector<int> v;
    size_t done = 0;
    while (done < total) {
        // The draw is at least 1, so the loop always advances, and the clamp makes the lengths add
        // up to exactly total. The swap test relies on this to stop at its chosen frame.
        int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(d(rng)), total - done));
        v.push_back(n);
        done += static_cast<size_t>(n);
    }
    return v;
}

}  // namespace

TEST(SimpleReverb, MatchesTheReferenceForEveryChannelCountAndRate) {
    struct Case {
        int channels;
        int rate;
        int length;
    } cases[] = {{2, 44100, 3000}, {1, 44100, 700}, {3, 44100, 5000}, {2, 48000, 20000}, {1, 48000, 90}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + " rate " + std::to_string(c.rate));
        const Channels h = decayingNoise(c.channels, c.length, seed++, c.rate);
        const std::string path = tempDir() + "/resp" + std::to_string(seed) + ".wav";
        ASSERT_TRUE(writeWav(path, c.rate, h));
        const size_t total = 30000;
        Channels x = {noise(total, seed * 7), noise(total, seed * 11)};
        // run overwrites x, so the input is kept here for the reference.
        const Channels dry = x;
        int outstanding = 0;
        {
            Rig rig(path, c.rate, 512);
            rig.run(x, 0, randomSplit(total, 512, seed));
            // Read while the rig is alive: exactly one loaded file must be held for the one
            // response in use.
            outstanding = rig.files.outstanding();
            EXPECT_EQ(outstanding, 1);
            EXPECT_EQ(rig.fx->violations().total(), 0u);
        }
        const std::vector<float>& hl = h[0];
        // A mono response feeds both sides; of three channels the first two are used and the last
        // is left out.
        const std::vector<float>& hr = c.channels >= 2 ? h[1] : h[0];
        EXPECT_LE(errorDb(x[0], convolve(dry[0], hl)), -100.0);
        EXPECT_LE(errorDb(x[1], convolve(dry[1], hr)), -100.0);
    }
}

TEST(SimpleReverb, ResponseSwappedWhileRunningStartsSilentAtABlockBoundary) {
    const Channels a = decayingNoise(2, 4000, 41);
    const Channels b = decayingNoise(2, 2500, 42);
    const std::string pa = tempDir() + "/swap-a.wav", pb = tempDir() + "/swap-b.wav";
    ASSERT_TRUE(writeWav(pa, 44100, a));
    ASSERT_TRUE(writeWav(pb, 44100, b));
    // 9001 is odd and no multiple of the block size. The first split ends exactly there, so the
    // swap falls between two process calls.
    const size_t total = 20000, swapAt = 9001;
    Channels x = {noise(total, 5), noise(total, 6)};
    const Channels dry = x;
    Rig rig(pa, 44100, 256);
    rig.run(x, 0, randomSplit(swapAt, 256, 9));
    // The same instance carries on with the new response: it is not stopped, and init is not
    // called again.
    ASSERT_TRUE(rig.fx->setCustomDataPath(pb));
    rig.run(x, swapAt, randomSplit(total - swapAt, 256, 10));
    for (int c = 0; c < 2; ++c) {
        // Input and output are cut at the swap and each half is checked against a convolution that
        // starts from silence. Leftover sound from the first response, or old input heard through
        // the second, would raise the error of the second half.
        std::vector<float> before(x[static_cast<size_t>(c)].begin(), x[static_cast<size_t>(c)].begin() + swapAt);
        std::vector<float> after(x[static_cast<size_t>(c)].begin() + swapAt, x[static_cast<size_t>(c)].end());
        std::vector<float> dryBefore(dry[static_cast<size_t>(c)].begin(), dry[static_cast<size_t>(c)].begin() + swapAt);
        std::vector<float> dryAfter(dry[static_cast<size_t>(c)].begin() + swapAt, dry[static_cast<size_t>(c)].end());
        EXPECT_LE(errorDb(before, convolve(dryBefore, a[static_cast<size_t>(c)])), -100.0);
        // Only the input after the swap, through the new response.
        EXPECT_LE(errorDb(after, convolve(dryAfter, b[static_cast<size_t>(c)])), -100.0);
    }
    // Two loads with one file outstanding show that the first response was given back after the
    // swap.
    EXPECT_EQ(rig.files.loads(), 2);
    EXPECT_EQ(rig.files.outstanding(), 1);
}

TEST(LumbrelBundle, ListsBothReverbsAndExportsItsEntries) {
    std::string error;
    auto bundle = platform::PluginBundle::open(bundlePath(), error);
    ASSERT_TRUE(bundle) << error;
    auto list = bundle->list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, kSimple);
    EXPECT_EQ(list[0].name, "Convolver.Simple");
    EXPECT_EQ(list[0].menuPath, "Kelt\tConvolver.Simple");
    EXPECT_EQ(list[1].id, "com.Halvoren.Kelt.Convolver.Room");
    EXPECT_EQ(list[1].name, "Convolver.Room");
    EXPECT_EQ(list[1].menuPath, "Kelt\tConvolver.Room");
    platform::PluginListing none;
    // One past the last index must be refused, which is how a caller walking the list finds its
    // end.
    EXPECT_FALSE(bundle->describe(list.size(), none));
    EXPECT_EQ(bundle->newInstance("com.Halvoren.Kelt.Convolver.simple", nullptr), nullptr);

    // Opened once more by hand to look at the raw entry points. The loader counts references, so
    // the dlclose at the end drops only this handle and the bundle opened above stays usable.
    void* h = dlopen(bundlePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(h);
    auto fill = reinterpret_cast<int (*)(unsigned long, sdk::KeltPluginInfo*)>(dlsym(h, "fillKeltPluginInfo"));
    ASSERT_TRUE(fill);
    sdk::KeltPluginInfo info;
    // Filling the struct with a known byte shows which fields the entry writes: flagD must turn to
    // 0, while an untouched int reads 0x5A5A5A5A.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(fill(0, &info), 0);
    EXPECT_EQ(info.customDataKind, 0xF113);
    EXPECT_EQ(info.flagD, 0);
    EXPECT_EQ(info.flagA, 0x5A5A5A5A);  // left as the engine passed it
    auto logCPU = reinterpret_cast<int (*)()>(dlsym(h, "logCPU"));
    ASSERT_TRUE(logCPU);
    EXPECT_EQ(logCPU(), 0);
    // dlsym on a handle also searches the libraries it depends on, so a null result means that
    // none of them exports this name either.
    EXPECT_EQ(dlsym(h, "vuroInitConvolverStereo"), nullptr);  // only the entries leave the bundle
    dlclose(h);
}

// kelt-host effect renders the input WAV through the Simple reverb with the
// response given as custom data, and given in the init text.
TEST(LumbrelBundle, KeltHostEffectWritesTheConvolution) {
    const Channels h = decayingNoise(2, 6000, 77);
    const std::string resp = tempDir() + "/host-resp.wav", inWav = tempDir() + "/host-in.wav";
    ASSERT_TRUE(writeWav(resp, 44100, h));
    const Channels x = {noise(44100, 78), noise(44100, 79)};
    ASSERT_TRUE(writeWav(inWav, 44100, x));
    // kelt-host unloads the bundle and with it libfftw3f; under the leak
    // checker its exit status says whether the bundle gave everything back.
    const std::string host = std::string(KELT_BIN_DIR) + "/kelt-host effect " + bundlePath() + " " + kSimple +
                             " --in " + inWav + " --cc 0:0:0 --cc 0:1:1 --cc 0:2:1 --block 300";
    // Both ways of naming the response must give the same result. The output file is overwritten
    // each time, so it is read and checked within the round, and the ASSERT on the exit status
    // keeps a failed run from being judged by the previous file.
    for (const std::string& how : {std::string(" --file ") + resp, std::string(" --init ") + resp}) {
        const std::string outWav = tempDir() + "/host-out.wav";
        ASSERT_EQ(std::system((host + how + " --out " + outWav + " 2>/dev/null").c_str()), 0) << how;
        const Channels y = readWav(outWav);
        ASSERT_EQ(y.size(), 2u);
        EXPECT_LE(errorDb(y[0], convolve(x[0], h[0])), -100.0) << how;
        EXPECT_LE(errorDb(y[1], convolve(x[1], h[1])), -100.0) << how;
    }
}

// kelt-host effect with a response the reverb cannot use: the reason on
// the terminal and exit status 2, whether the response is named in the init
// text or given as custom data; with a usable one it renders (status 0).
TEST(LumbrelBundle, KeltHostEffectEndsOnAnUnusableResponse) {
    Channels good = decayingNoise(2, 500, 80);
    Channels nan = good;
    // The position matters: the expected message names sample 100 of channel 1, counting both from
    // zero.
    nan[1][100] = std::numeric_limits<float>::quiet_NaN();
    Channels huge = good;
    // 3e38 is still a finite float, just under the largest of about 3.4e38, so this sample is
    // refused for its size and not by the check for finite values.
    huge[0][7] = 3e38f;
    const std::string dir = tempDir();
    ASSERT_TRUE(writeWav(dir + "/good.wav", 44100, good));
    ASSERT_TRUE(writeWav(dir + "/nan.wav", 44100, nan));
    ASSERT_TRUE(writeWav(dir + "/huge.wav", 44100, huge));
    // A directory with a name ending in .wav exists and can be found, so it takes a different path
    // from the missing file and has its own message.
    mkdir((dir + "/folder.wav").c_str(), 0700);
    struct Case {
        // The arguments go through a shell, so an init text with bars needs quotes. Where both
        // options are given, the expected status follows --file: a good init with a huge file ends
        // in 2, a NaN init with a good file in 0.
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"--init " + dir + "/good.wav", 0, ""},
        {"--init " + dir + "/nan.wav", 2, "not used: sample 100 of channel 1 is not finite"},
        {"--init '" + dir + "/huge.wav|1|0'", 2, "not used: sample 7 of channel 0 is beyond"},
        {"--init " + dir + "/missing.wav", 2, "cannot read audio file"},
        {"--init " + dir + "/folder.wav", 2, "is not a regular file"},
        {"--file " + dir + "/nan.wav", 2, "did not take the impulse response"},
        {"--init " + dir + "/good.wav --file " + dir + "/huge.wav", 2, "did not take the impulse response"},
        {"--init " + dir + "/nan.wav --file " + dir + "/good.wav", 0, ""},
    };
    // Both reverbs must answer alike, so each goes through the whole table, 16 runs in all. EXPECT
    // lets the rest go on after a mismatch, and the id and arguments in the message tell which run
    // it was.
    for (const char* id : {kSimple, "com.Halvoren.Kelt.Convolver.Room"}) {
        for (const Case& c : cases) {
            const auto r = testenv::run(std::string(KELT_BIN_DIR) + "/kelt-host effect " +
                                        bundlePath() + " " + id + " --seconds 0.05 " + c.args);
            EXPECT_EQ(r.status, c.status) << id << " " << c.args << "\n" << r.output;
            EXPECT_NE(r.output.find(c.says), std::string::npos) << id << " " << c.args << "\n" << r.output;
            // A refused response also needs the host's own line, besides the reason that belongs
            // to the case.
            if (c.status != 0) {
                EXPECT_NE(r.output.find("kelt-host: unusable impulse response"), std::string::npos) << r.output;
            }
        }
    }
}

TEST(LumbrelBundle, KeltHostEffectHelpGivesTheInitTexts) {
    const std::string tool = std::string(KELT_BIN_DIR) + "/kelt-host";
    // The help has to come with and without a bundle and id on the command line, with status 0 and
    // the same texts both times.
    for (const std::string& args : {std::string(" effect --help"), " effect " + bundlePath() + " " + kSimple + " --help"}) {
        const auto r = testenv::run(tool + args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
        for (const char* want : {"--init TEXT", "com.Halvoren.Kelt.Convolver.Simple:  IR|dry|wet",
                                 "com.Halvoren.Kelt.Convolver.Room:    IR|dry|wet[|predelay|lenA|lenB]",
                                 "dry level (default 0", "low:N|high:N|p_offset:N|active:N|"})
            EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
    }
    // The general help must lead on to the help of the effect command.
    EXPECT_NE(testenv::run(tool + " --help").output.find("kelt-host effect --help"), std::string::npos);
}
