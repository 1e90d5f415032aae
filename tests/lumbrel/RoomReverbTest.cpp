// The Room reverb: reshaped responses against a double-precision reference
// at 44.1 and 48 kHz, true-stereo responses, convolution at a reduced rate
// from 88.2 kHz up, its controllers, and kelt-host at 96 kHz.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <chrono>

#include "LumbrelFixtures.h"
#include "plugin/RoomConvolverPost.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

// The static is filled by a lambda on the first call, so mkdtemp runs once and all later calls
// share one directory. mkdtemp replaces the X's in place, which is why the template is a writable
// array and not a pointer to a literal.
std::string tempDir() {
    static std::string dir = [] {
        char t[] = "/tmp/lumbrel-room-XXXXXX";
        return std::string(mkdtemp(t));
    }();
    return dir;
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. The path comes back
// even when the write failed, and the same name written twice replaces the earlier file, so
// callers put the seed or rate into names used in a loop.
std::string writeResponse(const std::string& name, int rate, const Channels& h) {
    const std::string path = tempDir() + "/" + name;
    EXPECT_TRUE(writeWav(path, rate, h));
    return path;
}

// The response as the plug-in shapes it (lengths A then B, pre-delay).
std::vector<float> reshaped(const std::vector<float>& h, long pre, float a, float b) {
    // Both lengths are cut to whole frames, and b scales lenA, not the original length. With 3000
    // frames, a = 0.5 and b = 2, lenA is 1500 and lenB is 3000: the first half of the response is
    // kept and 1500 zeros follow it.
    const unsigned long lenA = static_cast<unsigned long>(a * static_cast<float>(h.size()));
    const unsigned long lenB = static_cast<unsigned long>(b * static_cast<float>(lenA));
    std::vector<float> sa(lenA, 0.0f), sb(lenB, 0.0f);
    // The copies stop at the shorter of source and target, so a length that grows leaves the zeros
    // from the construction in place and a length that shrinks drops the tail.
    std::copy_n(h.begin(), std::min<size_t>(h.size(), lenA), sa.begin());
    std::copy_n(sa.begin(), std::min(lenA, lenB), sb.begin());
    std::vector<float> out;
    if (pre >= 0) {
        out.assign(static_cast<size_t>(pre), 0.0f);
        out.insert(out.end(), sb.begin(), sb.end());
    } else {
        // pre is negative here, so subtracting it moves the start forward and drops that many
        // frames from the head. The amount must not exceed lenB. The tests below pass zero or
        // more.
        out.assign(sb.begin() - pre, sb.end());
    }
    return out;
}

// The block lengths add up to exactly total, so a run over them consumes the whole signal. A fixed
// seed gives the same split on each run with the same standard library, which keeps failures
// repeatable.
std::vector<int> randomSplit(size_t total, int maxBlock, uint32_t seed, bool odd = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(1, maxBlock);
    std::vector<int> v;
    size_t done = 0;
    while (done < total) {
        int n = d(rng);
        // The smallest even draw is 2, so lowering it still leaves a block of at least one frame.
        // The last block is then clamped to what remains and may be even despite the flag.
        if (odd && n % 2 == 0) n -= 1;
        n = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), total - done));
        v.push_back(n);
        done += static_cast<size_t>(n);
    }
    return v;
}

// Drives the plug-in class directly, without the bundle. files stands before p because p is built
// from files.host(), and members are destroyed in reverse order, so the plug-in goes while its
// file host still exists.
struct Room {
    platform::AudioFileHost files;
    std::unique_ptr<raro::RoomConvolverPost> p;
    std::unique_ptr<sdk::HDMIDIEvents> in = std::make_unique<sdk::HDMIDIEvents>();
    bool first = true;
    Room(const std::string& init, int rate, int block) : p(new raro::RoomConvolverPost(files.host())) {
        raro::ConvolverHelper::Options o;
        o.pollMs = 5;
        o.dieWaitMs = 1;
        p->setHelperOptions(o);
        p->init(init.c_str(), nullptr);
        // The braces zero whatever fields are not set below. The rate is given three times, as two
        // rates and as a period, and these have to agree.
        sdk::DSPInfo info{};
        info.sampleRate = rate;
        info.sampleRateInt = rate;
        info.samplePeriod = 1.0 / rate;
        info.blockSize = block;
        p->setDSPInfo(&info);
    }
    // In place; dry 0, wet 1, scale 1 sent with the first block.
    void run(Channels& x, const std::vector<int>& blocks) {
        // Each call starts at frame 0 of x, while the flag for the first block lives in the struct
        // and survives from call to call. The blocks must not add up to more than the channels
        // hold.
        size_t pos = 0;
        for (int n : blocks) {
            // The event buffer is reused, so it is emptied before each block; otherwise the three
            // levels would be sent again with every later block.
            in->numEvents = 0;
            if (first) {
                const float v[3] = {0.0f, 1.0f, 1.0f};
                for (int c = 0; c < 3; ++c) {
                    sdk::HDMIDIEvent& e = in->events[in->numEvents++];
                    std::memset(&e, 0, sizeof e);
                    // 0xB0 is the MIDI status for a control change on the first channel; data1
                    // holds the controller number and value the level as a float. The memset
                    // before it clears what an earlier use of the slot left behind.
                    e.status = 0xB0;
                    e.data1 = c;
                    e.value = v[c];
                }
                first = false;
            }
            // The pointers lead straight into x, so the output replaces the input. A test that
            // needs the input for its reference copies it before calling run.
            float* ch[2] = {x[0].data() + pos, x[1].data() + pos};
            p->process(ch, n, in.get(), nullptr, nullptr);
            pos += static_cast<size_t>(n);
        }
    }
};

// The fields are path, dry 0, wet 1, pre-delay, then the two lengths. to_string writes six
// decimals, so a pre-delay of 0.05 goes in as 0.050000.
std::string initText(const std::string& path, float pre, float a, float b) {
    return path + "|0|1|" + std::to_string(pre) + "|" + std::to_string(a) + "|" + std::to_string(b);
}

}  // namespace

TEST(RoomReverb, ReshapedResponsesAtTheHostRate) {
    struct Case {
        const char* what;
        int rate, channels;
        float pre, a, b;
    } cases[] = {
        {"pre-delay 1.0 shifts by half a second", 44100, 2, 1.0f, 1, 1},
        {"half kept, as many zeros added", 48000, 2, 0.0f, 0.5f, 2.0f},
        {"mono response on both sides", 44100, 1, 0.1f, 1, 1},
        {"three channels: the first two", 48000, 3, 0.0f, 1.2f, 0.7f},
        {"four channels, true stereo", 44100, 4, 0.05f, 1, 1},
        {"64 kHz convolves at the host rate", 64000, 2, 0.0f, 1, 1},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seed is raised here, so the file name and the noise below use the next value: the
        // first case has a response from seed 100, the file r101.wav and inputs from seeds 303 and
        // 505. No two cases share a file.
        const Channels h = decayingNoise(c.channels, 3000, seed++, c.rate);
        const std::string path = writeResponse("r" + std::to_string(seed) + ".wav", c.rate, h);
        const size_t total = 30000;
        Channels x = {noise(total, seed * 3), noise(total, seed * 5)};
        const Channels dry = x;
        Room room(initText(path, c.pre, c.a, c.b), c.rate, 512);
        // The engine has to be there as soon as init and setDSPInfo have run, before a single
        // block is processed. Without it the comparisons below would mean nothing, hence ASSERT.
        ASSERT_TRUE(room.p->hasEngine());
        EXPECT_EQ(room.p->factor(), 1u);
        EXPECT_EQ(room.p->convRate(), static_cast<unsigned long>(c.rate));
        room.run(x, randomSplit(total, 512, seed));
        // A pre-delay of 1 stands for half a second, cut to whole frames. At 44100 Hz, 0.05 gives
        // 1102.5 and so 1102 frames; the arithmetic stays in float so that this rounding is part
        // of the expectation.
        const long pre = static_cast<long>(static_cast<float>(c.rate) * (0.5f * c.pre));
        if (c.pre == 1.0f) {
            EXPECT_EQ(pre, 22050);
        }
        std::vector<double> refL, refR;
        // With four channels, responses 0 and 1 carry the left input to the left and right
        // outputs, and 2 and 3 carry the right input to the left and right. Each output sums two
        // paths, scaled by about one over the square root of two.
        if (c.channels == 4) {
            auto h0 = reshaped(h[0], pre, c.a, c.b), h1 = reshaped(h[1], pre, c.a, c.b);
            auto h2 = reshaped(h[2], pre, c.a, c.b), h3 = reshaped(h[3], pre, c.a, c.b);
            auto l0 = convolve(dry[0], h0), l2 = convolve(dry[1], h2);
            auto r1 = convolve(dry[0], h1), r3 = convolve(dry[1], h3);
            for (size_t i = 0; i < total; ++i) {
                refL.push_back((l0[i] + l2[i]) * 0.70710677);
                refR.push_back((r1[i] + r3[i]) * 0.70710677);
            }
        } else {
            refL = convolve(dry[0], reshaped(h[0], pre, c.a, c.b));
            // A mono response serves both sides, and a third channel takes no part in the
            // reference.
            refR = convolve(dry[1], reshaped(h[c.channels >= 2 ? 1 : 0], pre, c.a, c.b));
        }
        EXPECT_LE(errorDb(x[0], refL), -100.0);
        EXPECT_LE(errorDb(x[1], refR), -100.0);
    }
}

// Only the left-to-left and right-to-right paths hold a unit tap at frame 0, so any crossfeed,
// delay or missing scale shows up sample by sample. The init text is the bare path, which leaves
// pre-delay and lengths at their defaults.
TEST(RoomReverb, FourChannelUnitDiagonalScalesTheInput) {
    Channels h(4, std::vector<float>(16, 0.0f));
    h[0][0] = 1.0f;
    h[3][0] = 1.0f;
    const std::string path = writeResponse("diag.wav", 44100, h);
    Channels x = {noise(2000, 1), noise(2000, 2)};
    const Channels dry = x;
    Room room(path, 44100, 256);
    room.run(x, randomSplit(2000, 256, 3));
    for (size_t i = 0; i < 2000; ++i) {
        EXPECT_NEAR(x[0][i], dry[0][i] * 0.70710677f, 1e-6);
        EXPECT_NEAR(x[1][i], dry[1][i] * 0.70710677f, 1e-6);
    }
}

TEST(RoomReverb, ReducedRateAtHighHostRates) {
    struct Case {
        int rate, block;
        unsigned long factor, convRate, helperFrames;
    } cases[] = {
        {88200, 512, 2, 44100, 256}, {96000, 513, 2, 48000, 257}, {176400, 512, 4, 44100, 128},
        {192000, 515, 4, 48000, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // A single tap at frame 100 of the response at the reduced rate.
        Channels h(2, std::vector<float>(400, 0.0f));
        h[0][100] = 1.0f;
        h[1][100] = 1.0f;
        // The file is written at the reduced rate, so frame 100 of the response is host frame 200
        // at factor 2 and 400 at factor 4.
        const std::string path = writeResponse("tap" + std::to_string(c.rate) + ".wav", static_cast<int>(c.convRate), h);
        Room room(path, c.rate, c.block);
        ASSERT_TRUE(room.p->hasEngine());
        EXPECT_EQ(room.p->factor(), c.factor);
        EXPECT_EQ(room.p->convRate(), c.convRate);
        EXPECT_EQ(room.p->helperMaxFrames(), c.helperFrames);
        EXPECT_EQ(room.files.loads(), 1);
        // An impulse at host frame 0 comes out around host frame
        // 100 x factor: the filters' delay is taken off the pre-delay.
        const size_t total = 4000;
        Channels x(2, std::vector<float>(total, 0.0f));
        x[0][0] = x[1][0] = 1.0f;
        // Odd lengths are not multiples of the factor, so the position within a group of 2 or 4
        // host frames has to carry over from one block to the next.
        room.run(x, randomSplit(total, c.block, 7, true));
        size_t peak = 0;
        for (size_t i = 0; i < total; ++i)
            if (std::fabs(x[0][i]) > std::fabs(x[0][peak])) peak = i;
        // The filters spread the tap over several host frames, so the largest magnitude is located
        // and two frames either way are allowed.
        EXPECT_NEAR(static_cast<double>(peak), 100.0 * static_cast<double>(c.factor), 2.0);
    }
}

TEST(RoomReverb, OddBlocksGiveTheOutputOfOneCall) {
    const Channels h = decayingNoise(2, 3000, 55, 48000);
    const std::string path = writeResponse("odd.wav", 48000, h);
    const size_t total = 12000;
    Channels whole = {noise(total, 8), noise(total, 9)};
    // Both runs work in place on the same input, so the second copy must be taken before the first
    // run overwrites it.
    Channels pieces = whole;
    {
        // The block size given at setup covers the largest block sent, 4000 frames here and 513 in
        // the second run. Each Room lives in its own scope, so no state passes from one run to the
        // other.
        Room room(initText(path, 0.02f, 1, 1), 96000, 4000);
        room.run(whole, {4000, 4000, 4000});
    }
    {
        Room room(initText(path, 0.02f, 1, 1), 96000, 513);
        room.run(pieces, randomSplit(total, 513, 10, true));
    }
    // The output of the large blocks becomes the reference, in double as errorDb takes it. This
    // checks that the split does not matter, not that the convolution is right.
    std::vector<double> ref(whole[0].begin(), whole[0].end());
    EXPECT_LE(errorDb(pieces[0], ref), -90.0);
}

TEST(RoomReverb, ControllersClampedAndNaNIgnored) {
    Room room("", 44100, 64);
    std::vector<float> l(8, 0.0f), r(8, 0.0f);
    float* ch[2] = {l.data(), r.data()};
    struct Case {
        int cc;
        float value;
        float pre, a, b;
    } cases[] = {
        {3, 0.25f, 0.25f, 1, 1}, {3, std::nanf(""), 0.25f, 1, 1}, {3, 7.0f, 1.0f, 1, 1},
        {4, -3.0f, 1.0f, 0, 1},  {4, 1e30f, 1.0f, 8, 1},         {5, std::nanf(""), 1.0f, 8, 1},
        {5, 0.5f, 1.0f, 8, 0.5f},
    };
    for (const Case& c : cases) {
        room.in->numEvents = 1;
        std::memset(&room.in->events[0], 0, sizeof room.in->events[0]);
        room.in->events[0].status = 0xB0;
        room.in->events[0].data1 = c.cc;
        room.in->events[0].value = c.value;
        room.p->process(ch, 8, room.in.get(), nullptr, nullptr);
        EXPECT_FLOAT_EQ(room.p->preDelay(), c.pre) << c.cc << " " << c.value;
        EXPECT_FLOAT_EQ(room.p->lengthA(), c.a) << c.cc << " " << c.value;
        EXPECT_FLOAT_EQ(room.p->lengthB(), c.b) << c.cc << " " << c.value;
    }
    sdk::HDMIDIEvents d;
    // The defaults come back as events 0 to 5. Event 2, the scale, has no field in the init text
    // and is expected at 0.5; the text's last three fields follow it as events 3, 4 and 5.
    Room fresh("x.wav|0.5|0.25|0.1|2|3", 44100, 64);
    fresh.p->getDefaults(&d);
    ASSERT_EQ(d.numEvents, 6u);
    const float want[6] = {0.5f, 0.25f, 0.5f, 0.1f, 2.0f, 3.0f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(d.events[i].value, want[i]) << i;
}

TEST(RoomReverb, ControllerChangeRebuildsOnTheWorker) {
    // A tap at 30 and another at 300; length 0.5 keeps only the first.
    Channels h(2, std::vector<float>(400, 0.0f));
    // The response has 400 frames, so a length of 0.5 keeps 200: the tap at 30 stays and the one
    // at 300 falls away.
    h[0][30] = h[1][30] = 1.0f;
    h[0][300] = h[1][300] = 1.0f;
    const std::string path = writeResponse("rebuild.wav", 44100, h);
    Room room(path, 44100, 128);
    std::vector<float> l(128), r(128);
    float* ch[2] = {l.data(), r.data()};
    // Send the change, then keep blocks flowing until the new set is in.
    bool cut = false;
    // The rebuild happens outside process, so the number of blocks it takes is not fixed. Up to
    // 400 rounds with a pause of at least 2 ms each give it 0.8 seconds or more before the test
    // fails.
    for (int round = 0; round < 400 && !cut; ++round) {
        room.in->numEvents = 3;
        const float v[3] = {1.0f, 1.0f, 0.5f};
        const int num[3] = {1, 2, 4};
        for (int i = 0; i < 3; ++i) {
            std::memset(&room.in->events[i], 0, sizeof room.in->events[i]);
            room.in->events[i].status = 0xB0;
            room.in->events[i].data1 = num[i];
            room.in->events[i].value = v[i];
        }
        // An impulse, then silence long enough to see both taps.
        std::vector<float> out;
        // Four blocks of 128 make 512 frames, more than the 400 of the response, so both taps land
        // in the same round and nothing of one impulse reaches into the next.
        for (int b = 0; b < 4; ++b) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            if (b == 0) l[0] = r[0] = 1.0f;
            room.p->process(ch, 128, room.in.get(), nullptr, nullptr);
            // The three changes go with the first block of a round only.
            room.in->numEvents = 0;
            out.insert(out.end(), l.begin(), l.end());
        }
        // Both conditions are needed: silence at 300 alone would also hold if no response were
        // sounding at all. A round in which the sets change midway can fail this and is simply
        // repeated.
        cut = std::fabs(out[30] - 1.0f) < 1e-4f && std::fabs(out[300]) < 1e-4f;
        if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(cut);
}

// kelt-host at 96 kHz with a four-channel response as custom data and
// controllers 3 to 5 set: the output at every second frame against the
// convolution at 48 kHz of the input (band-limited below 15 kHz).
TEST(RoomReverb, KeltHostAt96kHz) {
    const std::string bundle = std::string(KELT_LIB_DIR) + "/lumbrel.so";
    pinBundle(bundle);
    const Channels h = decayingNoise(4, 4800, 31, 48000);
    const std::string resp = writeResponse("host4.wav", 48000, h);
    const size_t total = 96000;
    // Band-limited input: white noise through a long windowed sinc.
    Channels x(2, std::vector<float>(total, 0.0f));
    for (int c = 0; c < 2; ++c) {
        // The filter below reads up to 1000 frames ahead, so the noise is longer than the result
        // by the filter's length.
        const std::vector<float> w = noise(total + 1001, 40 + static_cast<uint32_t>(c));
        std::vector<double> k(1001);
        for (int i = 0; i < 1001; ++i) {
            const double t = i - 500;
            // At the centre sin(x)/x would be 0/0, so its limit is used: 2 x 15000 / 96000 =
            // 0.3125.
            const double s = t == 0 ? 2 * 15000.0 / 96000 : std::sin(2 * M_PI * 15000.0 / 96000 * t) / (M_PI * t);
            const double a = 2 * M_PI * i / 1000;
            // A Blackman window takes the sinc to zero at both ends, which keeps the leakage above
            // the cutoff low.
            k[static_cast<size_t>(i)] = s * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a));
        }
        for (size_t n = 0; n < total; ++n) {
            double s = 0;
            // This reads forward instead of back, which is the same filter because the kernel is
            // symmetric.
            for (int i = 0; i < 1001; ++i) s += k[static_cast<size_t>(i)] * w[n + static_cast<size_t>(i)];
            x[static_cast<size_t>(c)][n] = static_cast<float>(s);
        }
    }
    const std::string inWav = tempDir() + "/host-in.wav", outWav = tempDir() + "/host-out.wav";
    ASSERT_TRUE(writeWav(inWav, 96000, x));
    // Pre-delay 0.02 = 10 ms: 480 frames at 48 kHz, nothing of the response
    // is cut by the filters' delay compensation.
    const std::string cmd = std::string(KELT_BIN_DIR) + "/kelt-host effect " + bundle +
                            " com.Halvoren.Kelt.Convolver.Room --rate 96000 --block 333 --init '|0|1|0.02|0.8|1.1'" +
                            " --file " + resp + " --in " + inWav + " --out " + outWav +
                            " --cc 0:0:0 --cc 0:1:1 --cc 0:2:1 --cc 0:3:0.02 --cc 0:4:0.8 --cc 0:5:1.1 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Channels y = readWav(outWav);
    ASSERT_EQ(y.size(), 2u);
    // The reference at 48 kHz.
    Channels xd(2, std::vector<float>(total / 2));
    // Dropping every second frame needs no further filter: the input ends near 15 kHz, below the
    // 24 kHz that a rate of 48 kHz can carry, so nothing folds back.
    for (int c = 0; c < 2; ++c)
        for (size_t k = 0; k < total / 2; ++k) xd[static_cast<size_t>(c)][k] = x[static_cast<size_t>(c)][2 * k];
    std::vector<std::vector<float>> hs;
    // 0.8 x 4800 gives 3840 frames, and 1.1 x 3840 gives 4224; with the 480 zeros in front each
    // response is 4704 frames long.
    for (int c = 0; c < 4; ++c) hs.push_back(reshaped(h[static_cast<size_t>(c)], 480, 0.8f, 1.1f));
    auto l0 = convolve(xd[0], hs[0]), l2 = convolve(xd[1], hs[2]), r1 = convolve(xd[0], hs[1]),
         r3 = convolve(xd[1], hs[3]);
    std::vector<double> refL(total / 2), refR(total / 2);
    for (size_t k = 0; k < total / 2; ++k) {
        refL[k] = (l0[k] + l2[k]) * 0.70710677;
        refR[k] = (r1[k] + r3[k]) * 0.70710677;
    }
    std::vector<float> yl(total / 2), yr(total / 2);
    for (size_t k = 0; k < total / 2; ++k) {
        // Host frame 2k falls at the same time as frame k of the reference, so the even output
        // frames are compared directly.
        yl[k] = y[0][2 * k];
        yr[k] = y[1][2 * k];
    }
    // Two passes through a table with a passband ripple below 0.01 allow
    // about -34 dB; the delay needs no alignment beyond the compensation.
    const double el = errorDb(yl, refL, 2000), er = errorDb(yr, refR, 2000);
    std::printf("[ room 96 kHz ] residual left %.1f dB, right %.1f dB\n", el, er);
    EXPECT_LE(el, -34.0);
    EXPECT_LE(er, -34.0);
}
