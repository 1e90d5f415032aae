// The built grellin bundle: exports and listing, loading again after
// unloading, kelt-host effect judged by the transfer function of its WAV
// against the model, and a seeded random run under the host's checks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HalfBandCoefficients.h"
#include "Grellin.h"
#include "SidModel.h"
#include "TestEnv.h"
#include "VantorSaturationEffect.h"
#include "testhosts/PluginHost.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;

std::string tool() { return std::string(KELT_BIN_DIR) + "/kelt-host"; }
std::string bundlePath() { return std::string(KELT_LIB_DIR) + "/grellin.so"; }
// The position matches the index in the bundle's listing, and the tests use it to alternate
// between the two filters.
const char* kIds[2] = {"com.Vantor.SID.6581.Filter", "com.Vantor.SID.8580.Filter"};

TEST(GrellinBundle, ExportsListingAndReload) {
    const auto syms = testenv::run("nm -D --defined-only " + bundlePath(), testenv::Collect::OutputOnly);
    ASSERT_EQ(syms.status, 0);
    std::istringstream lines(syms.output);
    std::vector<std::string> names;
    // The symbol name is whatever follows the last space of an nm line.
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    // An exact comparison of the sorted names, so an extra exported symbol fails the test too.
    EXPECT_EQ(names, (std::vector<std::string>{"deleteInstance", "fillKeltPluginInfo", "getNumKeltPlugins",
                                               "newInstance"}));
    EXPECT_EQ(testenv::run(tool() + " list " + bundlePath(), testenv::Collect::OutputOnly).output,
              "0\tcom.Vantor.SID.6581.Filter\tSID.6581.Filter\tVantor > SID.6581.Filter\n"
              "1\tcom.Vantor.SID.8580.Filter\tSID8580.Filter\tVantor > SID.8580.Filter\n");
    // The second round opens the bundle anew after the first round's objects have gone out of
    // scope. An effect is destroyed before its bundle, as it is declared in the inner scope; the
    // library's code must outlive it.
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto b = platform::PluginBundle::open(bundlePath(), error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(b->count(), 2);
        platform::PluginListing l;
        // Valid indices are 0 and 1, so 2 is the first one out of range and must be refused.
        EXPECT_FALSE(b->describe(2, l));
        // The front part of a valid id is not enough: ids must match whole.
        EXPECT_EQ(b->newInstance("com.Vantor.SID.6581", nullptr), nullptr);
        for (const char* id : kIds) {
            auto fx = platform::EffectInstance::create(*b, id, nullptr, error);
            ASSERT_TRUE(fx) << error;
            fx->init(nullptr);
            EXPECT_EQ(fx->numAudioIns(), 1);
            EXPECT_EQ(fx->numAudioOuts(), 1);
            EXPECT_EQ(fx->numMIDIIns(), 1);
            EXPECT_EQ(fx->numMIDIOuts(), 0);
            auto defaults = std::make_unique<sdk::HDMIDIEvents>();
            fx->getDefaults(*defaults);
            ASSERT_EQ(defaults->numEvents, 3u);
            // The second default event is number 74, the cutoff in the render test below, and it
            // starts fully open at 1.0.
            EXPECT_EQ(defaults->events[1].data1, 74);
            EXPECT_EQ(defaults->events[1].value, 1.0f);
        }
    }
}

// Writes mono 32-bit float samples, so the small noise used below is not rounded to integer steps.
// If the file cannot be opened, the assertion ends only this function, and the caller goes on.
void writeWav(const std::string& path, const std::vector<float>& x, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(f);
}

// Returns the samples interleaved, which for a mono file is one per frame. An unreadable file
// gives an empty vector; the caller notices it by comparing the sizes.
std::vector<float> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> x(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    return x;
}

// Welch estimate of the transfer function y/x: Hann segments, half overlap.
std::vector<sidmodel::cd> transfer(const std::vector<double>& x, const std::vector<double>& y, int seg) {
    // One bin for each frequency from 0 to half the sample rate, both included: 2049 for a segment
    // of 4096. The sums start at zero.
    std::vector<sidmodel::cd> sxy(static_cast<size_t>(seg / 2 + 1)), sxx(sxy.size());
    std::vector<double> a(static_cast<size_t>(seg)), b(static_cast<size_t>(seg));
    // y must be at least as long as x, since it is read at the same positions. A tail shorter than
    // a segment is ignored. With the 253575 samples of the test below and steps of 2048, 122
    // segments are averaged. At least one is needed, or the division at the end would be 0 by 0.
    for (size_t at = 0; at + static_cast<size_t>(seg) <= x.size(); at += static_cast<size_t>(seg / 2)) {
        for (int i = 0; i < seg; ++i) {
            // Dividing by seg rather than seg - 1 makes the window periodic, so the halves of
            // neighbouring segments add up to 1.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / seg);
            a[static_cast<size_t>(i)] = w * x[at + static_cast<size_t>(i)];
            b[static_cast<size_t>(i)] = w * y[at + static_cast<size_t>(i)];
        }
        const auto X = sidmodel::spectrum(a), Y = sidmodel::spectrum(b);
        for (size_t k = 0; k < sxy.size(); ++k) {
            // Multiplying by the conjugate of X takes out the input's random phase. What y owes to
            // x then adds up over the segments, while unrelated parts average out.
            sxy[k] += Y[k] * std::conj(X[k]);
            sxx[k] += X[k] * std::conj(X[k]);
        }
    }
    // The window and the number of segments scale both sums alike, so they cancel in the quotient.
    for (size_t k = 0; k < sxy.size(); ++k) sxy[k] /= sxx[k];
    return sxy;
}

TEST(GrellinBundle, KeltHostOutputMatchesTheFilterAndSaturationModel) {
    testenv::ScopedHome home;
    constexpr int rate = 44100;
    std::mt19937 rng(74);
    // A transfer function describes linear behaviour only, so the noise is kept small, at 0.001,
    // where the saturation hardly bends. The fixed seed gives the same input on each run.
    std::normal_distribution<float> noise(0.0f, 1e-3f);
    std::vector<float> x(static_cast<size_t>(rate) * 6);
    for (float& s : x) s = noise(rng);
    const std::string in = home / "noise.wav", out = home / "filtered.wav";
    writeWav(in, x, rate);

    const float cutoff = 0.6f, resonance = 0.4f, low = 1.0f, band = 0.5f, high = 0.2f;
    std::ostringstream cmd;
    cmd << tool() << " effect " << bundlePath() << " " << kIds[0] << " --in " << in << " --out " << out
        << " --block 512 --cc 0:74:" << cutoff << " --cc 0:71:" << resonance << " --cc 0:79:" << low
        << " --cc 0:80:" << band << " --cc 0:81:" << high;
    const auto listing = testenv::run(cmd.str());
    ASSERT_EQ(listing.status, 0) << listing.output;
    const auto y = readWav(out);
    // The lengths must agree, because the estimate pairs the samples of input and output by
    // position.
    ASSERT_EQ(y.size(), x.size());

    // Skip the cutoff ramp (0.1 s) and the first gain ramp.
    const size_t skip = rate / 4;
    // Both signals lose the same 11025 samples at the front, so they stay aligned.
    std::vector<double> xs(x.begin() + static_cast<std::ptrdiff_t>(skip), x.end());
    std::vector<double> ys(y.begin() + static_cast<std::ptrdiff_t>(skip), y.end());
    constexpr int seg = 4096;
    const auto H = transfer(xs, ys, seg);

    // The model must repeat the steps from control value to coefficient: 0.6 squared and halved is
    // 0.18, rounded to single precision before it is used.
    const double d = static_cast<float>(cutoff * cutoff * 0.5);
    const auto k = vantor::Grellin::coefficients(rate, d, resonance * 0.5);
    // The saturation amount falls as the cutoff rises. Here it is 100 * (1 - 0.216) = 78.4. The
    // floor of 0.1 takes over only above a cutoff of about 0.965 and keeps the amount at 10 or
    // more.
    const float amount = 100.0f * std::max(0.1f, 1.0f - cutoff * cutoff * cutoff);
    float gainA, gainB;
    raro::VantorSaturationEffect::computeSaturationGainFactors(gainA, gainB, amount);
    float taps[21];
    raro::VantorSaturationEffect::designBandSplitTaps(taps, M_PI / 20);  // rate "2x + LPF"
    const auto& q0 = raro::coefficientOptions_[0];
    // The three output levels are halved as well: 1.0, 0.5 and 0.2 become 0.5, 0.25 and 0.1.
    const sidmodel::Mix mix{low * 0.5, band * 0.5, high * 0.5};
    std::vector<sidmodel::cd> model(H.size());
    double peak = 0;
    for (size_t b = 0; b < H.size(); ++b) {
        // The bin as an angle per sample. At 44100 Hz and 4096 points, neighbouring bins are about
        // 10.8 Hz apart.
        const double w = 2 * M_PI * b / seg;
        // The filter and the saturation stage are multiplied because the signal passes through one
        // after the other. Only gainA enters the model, and the fixed factors make 0.75.
        model[b] = 0.15 * 5.0 * sidmodel::svf(w, k.f, k.q, mix) * sidmodel::saturationLPF(q0.table, q0.count, taps, gainA, w);
        peak = std::max(peak, std::abs(model[b]));
    }
    double worst = 0;
    size_t worstBin = 0;
    for (size_t b = 1; b < H.size() - 1; ++b) {
        // The difference is taken between complex numbers, so a wrong phase or delay counts as
        // well as a wrong level. It is measured against the model's peak, since dividing by a
        // bin's own value would blow up where the filter lets little through. The first and last
        // bins are left out.
        const double e = std::abs(H[b] - model[b]) / peak;
        if (e > worst) worst = e, worstBin = b;
    }
    EXPECT_LT(worst, 0.01) << "bin " << worstBin << ": measured " << H[worstBin] << " model " << model[worstBin];
}

TEST(GrellinBundle, SeededRandomRunFindsNoFault) {
    std::string error;
    auto b = platform::PluginBundle::open(bundlePath(), error);
    ASSERT_TRUE(b) << error;
    // With a fixed seed, a failing round can be repeated with the same draws. Adding or removing
    // one draw changes all that follow it.
    std::mt19937 rng(8580);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, -1.0f, 0.0f, 1.0f, 2.0f};
    // The first five are the controls used in the render test above; the others, negative and very
    // large ones among them, must be passed over without harm.
    const int numbers[] = {71, 74, 79, 80, 81, 0, 1, 2, 3, -1, 127, 100000};
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    auto in = std::make_unique<sdk::HDMIDIEvents>();
    auto out = std::make_unique<sdk::HDMIDIEvents>();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        auto fx = platform::EffectInstance::create(*b, kIds[round % 2], nullptr, error);
        ASSERT_TRUE(fx) << error;
        // Rounds 0, 3, 6 and so on skip init. Of the others, odd rounds pass a string and even
        // ones a null pointer.
        if (round % 3) fx->init(round % 2 ? "anything" : nullptr);  // sometimes processing without init
        const int maxBlock = 1 + static_cast<int>(rng() % 1500);
        // Half the rounds use 44100 Hz, the others a rate between 8000 and 197999.
        fx->setDSPInfo(rng() % 2 ? 44100 : 8000 + rng() % 190000, maxBlock);
        fx->start();
        for (int blockNo = 0; blockNo < 120; ++blockNo) {
            const int pick = static_cast<int>(rng() % 4);
            const int frames = pick == 0 ? 0 : pick == 1 ? 1 : static_cast<int>(rng() % (maxBlock + 1)) | 1;
            in->numEvents = rng() % 6;
            for (uint64_t k = 0; k < in->numEvents; ++k) {
                sdk::HDMIDIEvent& e = in->events[k];
                // The list is reused from block to block, so each event is reset before its fields
                // are drawn; otherwise old values would remain in fields not set here.
                e = sdk::HDMIDIEvent{};
                e.status = rng() % 5 ? 0xB0 : 0x90;
                e.data1 = numbers[rng() % (sizeof numbers / sizeof *numbers)];
                e.value = rng() % 2 ? specials[rng() % (sizeof specials / sizeof *specials)]
                                    : std::uniform_real_distribution<float>(0, 1)(rng);
                // The whole int range is drawn, so offsets can be negative, far beyond the block
                // and out of order.
                e.frameOffset = static_cast<int>(rng());
            }
            const float level = rng() % 4 ? 0.1f : 1.0f;
            // The channels are cleared for the length of the block before channel 0 gets its
            // noise, so nothing from the previous block is left in the others.
            for (int c = 0; c < fx->channelCount(); ++c) std::fill(fx->channel(c), fx->channel(c) + frames, 0.0f);
            for (int i = 0; i < frames; ++i) fx->channel(0)[i] = level * audio(rng);
            fx->process(frames, in.get(), out.get(), nullptr);
        }
        fx->stop();
        // The test compares no samples itself. The host gathers what it finds over all blocks, and
        // each finding becomes a failure of its own without ending the run, so one pass shows the
        // results of all rounds.
        for (const auto& line : fx->violations().describe(kIds[round % 2])) ADD_FAILURE() << line;
    }
}

}  // namespace
