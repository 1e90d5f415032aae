// effects_bench: nanoseconds per sample of the SID filter bundle's DSP, each
// beside its goal or its peer measured in the same run.
//
//   1. the SID chain (filter, saturation "2x + LPF" quality 0, output gain)
//      as the bundle runs it at 48 kHz: share of one core per instance;
//   2. the saturation effect at every rate and quality;
//   3. one half-band interpolator and decimator pair per quality against
//      soxr's 2x up plus 2x down set to the same stop band;
//   4. the SID chain's silent tail after loud input against a quiet tail
//      after the same input: the filter state decays toward zero and must
//      not linger in the denormal range, where it cost 5 times as much.
// Where a figure has a peer or a yardstick, the two run in interleaved
// rounds (one pass of each a round, the order turning) and the figures are
// the minimum, median and maximum over the rounds, with the per-round ratio.
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Grellin.h"
#include "HalfBandCoefficients.h"
#include "PolyphaseIIRBandlimitedInterpolatorDecimator.h"
#include "VantorSaturationEffect.h"

#include "BenchArgs.h"
#include "Rounds.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 512;
constexpr int kRuns = 7;

std::vector<float> noise(size_t n, float level) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

// Time per sample of one run of body(), which processes `samples` samples.
template <typename F>
double nsPerSampleOnce(long samples, F&& body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(samples);
}

// Times per sample of kRuns runs of body().
template <typename F>
std::vector<double> nsPerSample(long samples, F body) {
    std::vector<double> t;
    for (int r = 0; r < kRuns; ++r) t.push_back(nsPerSampleOnce(samples, body));
    return t;
}

// A SID filter instance set up as the engine does, at `rate`, blocks of kBlock.
void prepare(vantor::Grellin& g, double rate) {
    g.init(nullptr, nullptr);
    sdk::DSPInfo dsp{};
    dsp.sampleRate = rate;
    dsp.blockSize = kBlock;
    g.setDSPInfo(&dsp);
}

void addController(sdk::HDMIDIEvents& list, int number, float value) {
    sdk::HDMIDIEvent& ev = list.events[list.numEvents++];
    std::memset(&ev, 0, sizeof ev);
    ev.status = 0xB0;
    ev.data1 = number;
    ev.value = value;
}

// Runs x through g in whole blocks, copied into buf; the events in `in`
// go with the first block.
void feed(vantor::Grellin& g, const std::vector<float>& x, std::vector<float>& buf, sdk::HDMIDIEvents& in) {
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + kBlock),
                  buf.begin());
        float* ch[1] = {buf.data()};
        g.process(ch, kBlock, &in, nullptr, nullptr);
        in.numEvents = 0;
    }
}

void sidChain() {
    constexpr double rate = 48000;
    vantor::Grellin g(nullptr);
    prepare(g, rate);
    auto in = std::make_unique<sdk::HDMIDIEvents>();
    g.getDefaults(in.get());
    for (int number : {79, 80, 81}) addController(*in, number, 0.5f);
    std::vector<float> x = noise(1 << 16, 0.1f);
    std::vector<float> buf(kBlock);
    auto pass = [&] { feed(g, x, buf, *in); };
    pass();  // controllers, ramps and tables settle
    const bench::Spread ns = bench::spreadOf(nsPerSample(static_cast<long>(x.size()), pass));
    const double share = ns.median * rate / 1e9 * 100.0;
    std::printf("SID chain at 48 kHz (block %d; %d runs)\n", kBlock, kRuns);
    std::printf("  %-28s %26s %14s %10s\n", "", "ns/sample min/median/max", "core/instance", "goal");
    std::printf("  %-28s %8.2f %8.2f %8.2f %13.3f%% %9s%%  %s\n\n", "filter + saturation + gain", ns.min, ns.median,
                ns.max, share, "1", share < 1.0 ? "met" : "MISSED");
}

// One SID chain at 48 kHz set by its default events (when withDefaults;
// without them the saturation stage stays off and the filter alone runs)
// and controllers (number, value), fed one second of full-scale noise,
// then timed over `tail`: ns per sample of one run.
double tailNsPerSample(bool withDefaults, const std::vector<std::pair<int, float>>& controllers,
                       const std::vector<float>& loud, const std::vector<float>& tail) {
    constexpr double rate = 48000;
    std::vector<float> buf(kBlock);
    auto in = std::make_unique<sdk::HDMIDIEvents>();
    vantor::Grellin g(nullptr);
    prepare(g, rate);
    in->numEvents = 0;
    if (withDefaults) g.getDefaults(in.get());
    for (const auto& c : controllers) addController(*in, c.first, c.second);
    feed(g, loud, buf, *in);
    const auto t0 = Clock::now();
    feed(g, tail, buf, *in);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    return ns / static_cast<double>(tail.size());
}

void silentTail() {
    constexpr double seconds = 10;
    const std::vector<float> silence(static_cast<size_t>(48000 * seconds), 0.0f);
    const std::vector<float> quiet = noise(silence.size(), 1e-3f);
    struct Row {
        const char* name;
        bool defaults;
        std::vector<std::pair<int, float>> controllers;
    } rows[] = {
        {"band pass, resonant", true, {{74, 0.6f}, {71, 1.0f}, {80, 1.0f}}},
        {"high pass, low cutoff", true, {{74, 0.1f}, {71, 0.5f}, {81, 1.0f}}},
        {"all three mixes", true, {{79, 1.0f}, {80, 1.0f}, {81, 1.0f}}},
        {"filter only, resonant", false, {{71, 1.0f}, {80, 1.0f}}},
    };
    const std::vector<float> loud = noise(48000, 1.0f);
    std::printf("SID chain at 48 kHz, %g s tail after 1 s of full-scale noise, ns per sample, medians of %d\n"
                "interleaved rounds; silent / quiet per round\n",
                seconds, kRuns);
    std::printf("  %-24s %10s %10s %22s %10s\n", "", "silent", "quiet", "ratio min/median/max", "goal");
    for (const Row& row : rows) {
        const auto t = bench::interleavedRounds(
            kRuns, {[&] { return tailNsPerSample(row.defaults, row.controllers, loud, silence); },
                    [&] { return tailNsPerSample(row.defaults, row.controllers, loud, quiet); }});
        const bench::Spread ratio = bench::spreadOf(bench::ratios(t[0], t[1]));
        std::printf("  %-24s %10.2f %10.2f %6.2f %6.2f %6.2f %9s  %s\n", row.name, bench::spreadOf(t[0]).median,
                    bench::spreadOf(t[1]).median, ratio.min, ratio.median, ratio.max, "< 1.5",
                    ratio.median < 1.5 ? "met" : "MISSED");
    }
    std::printf("\n");
}

void saturation() {
    std::vector<float> x = noise(1 << 15, 0.5f);
    std::vector<float> buf(kBlock);
    std::printf("Saturation effect (amount 60, soft curve), ns per base-rate sample, median of %d runs\n", kRuns);
    std::printf("  %-20s", "quality \\ rate");
    for (int r = 0; r < 6; ++r) std::printf(" %9s", raro::VantorSaturationEffect::oversamplingRateOptionName(r));
    std::printf("\n");
    for (int q = 0; q < 10; ++q) {
        std::printf("  %-20s", raro::VantorSaturationEffect::oversamplingQualityOptionName(q));
        for (int r = 0; r < 6; ++r) {
            raro::VantorSaturationEffect e;
            e.setMaxBS(kBlock);
            e.setAmount(60);
            e.setOversamplingRate(r);
            e.setOversamplingQuality(q);
            auto pass = [&] {
                for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
                    std::copy(x.begin() + static_cast<std::ptrdiff_t>(at),
                              x.begin() + static_cast<std::ptrdiff_t>(at + kBlock), buf.begin());
                    e.process(buf.data(), buf.data(), kBlock);
                }
            };
            pass();
            std::printf(" %9.2f", bench::spreadOf(nsPerSample(static_cast<long>(x.size()), pass)).median);
        }
        std::printf("\n");
    }
    std::printf("\n");
}

// soxr 2x up then 2x down of a signal, blockwise, set to a quality's stop
// band and transition.
class SoxrPair {
public:
    SoxrPair(double attenuationDb, double transition) {
        const double bits = attenuationDb / (20.0 * std::log10(2.0));
        const unsigned long recipe = bits <= 16 ? SOXR_16_BITQ : bits <= 20 ? SOXR_20_BITQ : bits <= 24 ? SOXR_24_BITQ
                                                                                                         : SOXR_28_BITQ;
        soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        q.precision = std::max(bits, 16.0);  // the least it accepts
        q.passband_end = 1.0 - 2.0 * transition;
        bitsUsed = q.precision;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_error_t err = nullptr;
        _up = soxr_create(1, 2, 1, &err, &io, &q, nullptr);
        if (!err) _down = soxr_create(2, 1, 1, &err, &io, &q, nullptr);
        ok = !err;
    }
    ~SoxrPair() {
        if (_up) soxr_delete(_up);
        if (_down) soxr_delete(_down);
    }
    void pass(const std::vector<float>& x) {
        for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
            size_t done = 0, made = 0, made2 = 0;
            soxr_process(_up, x.data() + at, kBlock, &done, _mid.data(), _mid.size(), &made);
            soxr_process(_down, _mid.data(), made, &done, _out.data(), _out.size(), &made2);
        }
    }

    bool ok = false;
    double bitsUsed = 0;

private:
    soxr_t _up = nullptr, _down = nullptr;
    std::vector<float> _mid = std::vector<float>(2 * kBlock + 64), _out = std::vector<float>(kBlock + 64);
};

// Power at frequency f (cycles per sample) of a Hann-windowed stretch of y.
double tonePower(const std::vector<float>& y, size_t from, size_t n, double f) {
    double ps = 0, pc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = (0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(n))) * y[from + i];
        ps += v * std::sin(2 * M_PI * f * double(from + i));
        pc += v * std::cos(2 * M_PI * f * double(from + i));
    }
    return ps * ps + pc * pc;
}

// Everything but the tone at frequency f (cycles per sample) in a stretch
// of y, in dB against the tone: the tone's sine and cosine fitted by least
// squares, the rest (images, rounding noise) counted against it.
double restDb(const std::vector<float>& y, size_t from, size_t n, double f) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double sn = std::sin(2 * M_PI * f * double(i)), cs = std::cos(2 * M_PI * f * double(i));
        ss += sn * sn;
        cc += cs * cs;
        sc += sn * cs;
        ys += y[i] * sn;
        yc += y[i] * cs;
    }
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double fitted = 0, rest = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double t = a * std::sin(2 * M_PI * f * double(i)) + b * std::cos(2 * M_PI * f * double(i));
        fitted += t * t;
        rest += (y[i] - t) * (y[i] - t);
    }
    return 10 * std::log10(std::max(rest, 1e-300) / fitted);
}

std::vector<float> tone(size_t n, double f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * f * double(i)));
    return v;
}

// What a quality reaches in single precision on tones at 0.9 of full
// scale: the interpolator's worst image (tones across the passband, each
// image at the base rate minus the tone) and the decimator's worst alias
// (tones across the stop band of the doubled rate, each alias below the
// base Nyquist), in dB against the tone; and the interpolator's worst
// image plus noise (all of the output that is not the tone).
void halfBandReach(const raro::HalfBandCoefficientOption& opt, raro::taas& work, double* imageDb, double* aliasDb,
                   double* imageNoiseDb) {
    constexpr size_t n = 1 << 15, settle = 4096;
    const double passEnd = 0.5 - opt.transition;  // of the base rate
    std::vector<float> out(2 * (n + settle));
    *imageDb = *aliasDb = *imageNoiseDb = -400;
    for (int k = 1; k <= 24; ++k) {
        const double f = passEnd * k / 24.0;  // cycles per base-rate sample
        const std::vector<float> in = tone(n + settle, f);
        raro::PolyphaseIIRBandlimitedInterpolatorDecimator up;
        for (size_t at = 0; at < n + settle; at += kBlock)
            up.interpolateX2(out.data() + 2 * at, in.data() + at, kBlock, opt.table, opt.count, work);
        *imageDb = std::max(*imageDb, 10 * std::log10(std::max(tonePower(out, 2 * settle, 2 * n, (1.0 - f) / 2), 1e-300) /
                                                      tonePower(out, 2 * settle, 2 * n, f / 2)));
        *imageNoiseDb = std::max(*imageNoiseDb, restDb(out, 2 * settle, 2 * n, f / 2));

        const double g = 0.5 + opt.transition + (0.5 - opt.transition) * (k - 0.5) / 24.0;  // of the base rate
        const std::vector<float> high = tone(2 * (n + settle), g / 2);
        raro::PolyphaseIIRBandlimitedInterpolatorDecimator down;
        for (size_t at = 0; at < n + settle; at += kBlock)
            down.decimateX2(out.data() + at, high.data() + 2 * at, kBlock, opt.table, opt.count, work);
        // Against the same tone at its alias frequency: the passband gain is one.
        const std::vector<float> reference = tone(n + settle, 1.0 - g);
        *aliasDb = std::max(*aliasDb, 10 * std::log10(std::max(tonePower(out, settle, n, 1.0 - g), 1e-300) /
                                                      tonePower(reference, settle, n, 1.0 - g)));
    }
}

void halfBandVsSoxr() {
    std::vector<float> x = noise(1 << 16, 0.5f);
    raro::taas work;
    work.allocate(kBlock);
    std::vector<float> mid(2 * kBlock), out(kBlock);
    std::printf("Half-band x2 up + /2 down, ns per base-rate sample, against soxr 2x up + down at the same stop band;\n"
                "medians of %d interleaved rounds, soxr / ours per round\n",
                kRuns);
    std::printf("  %-20s %8s %8s %20s %10s %8s %10s %10s %12s\n", "quality", "ours", "soxr", "ratio min/med/max",
                "soxr bits", "", "image dB", "alias dB", "img+noise dB");
    for (int q = 0; q < raro::kHalfBandQualityCount; ++q) {
        const auto& opt = raro::coefficientOptions_[q];
        raro::PolyphaseIIRBandlimitedInterpolatorDecimator upF, downF;
        auto pass = [&] {
            for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
                upF.interpolateX2(mid.data(), x.data() + at, kBlock, opt.table, opt.count, work);
                downF.decimateX2(out.data(), mid.data(), kBlock, opt.table, opt.count, work);
            }
        };
        SoxrPair sox(opt.attenuationDb, opt.transition);
        if (!sox.ok) {
            std::printf("  %-20s soxr refused the settings\n", raro::VantorSaturationEffect::oversamplingQualityOptionName(q));
            continue;
        }
        pass();
        sox.pass(x);
        const long samples = static_cast<long>(x.size());
        const auto t = bench::interleavedRounds(kRuns, {[&] { return nsPerSampleOnce(samples, pass); },
                                                        [&] { return nsPerSampleOnce(samples, [&] { sox.pass(x); }); }});
        const double ours = bench::spreadOf(t[0]).median, peer = bench::spreadOf(t[1]).median;
        const bench::Spread ratio = bench::spreadOf(bench::ratios(t[1], t[0]));
        double image = 0, alias = 0, imageNoise = 0;
        halfBandReach(opt, work, &image, &alias, &imageNoise);
        std::printf("  %-20s %8.2f %8.2f %6.2f %6.2f %6.2f %10.1f %8s %10.1f %10.1f %12.1f\n",
                    raro::VantorSaturationEffect::oversamplingQualityOptionName(q), ours, peer, ratio.min, ratio.median,
                    ratio.max, sox.bitsUsed, ratio.median > 1 ? "faster" : "SLOWER", image, alias, imageNoise);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fprintf(help ? stdout : stderr,
                     "usage: effects_bench   (no arguments)\n"
                     "Measures the SID filter bundle's DSP in ns per sample: the SID chain at 48 kHz as a share of\n"
                     "one core, the saturation effect at every rate and quality, and each half-band interpolator\n"
                     "and decimator pair against soxr's 2x up and down set to the same stop band; peers and\n"
                     "yardsticks in interleaved rounds, minimum, median and maximum.\n");
        return help ? 0 : 2;
    }
    sidChain();
    silentTail();
    saturation();
    halfBandVsSoxr();
    return 0;
}
