// lumbrel_bench: one run, two tables.
//
// 1. Resampling down by the factor and back up (the Room reverb's round
//    trip), stereo, in host blocks of 512: ns per host frame, the frames
//    given back per frame in (every resampler must do all of its work), the
//    round trip's THD+N on a 997 Hz tone, and the decimator's passband ripple
//    and worst alias measured the same way for every resampler (tones
//    through the decimator, amplitude by correlation).
//    Peers: soxr set to our passband edge and attenuation, libsamplerate at
//    medium and best sinc quality.
// 2. The Simple reverb through its plug-in frame against the bare master on
//    the same response and blocks: the frame's share of the CPU.
// 3. The Room reverb at 96 kHz (resampling plus one or two stereo masters at
//    48 kHz) against the Simple reverb at 96 kHz on the same response.
// 4. The longest run of dry blocks while a new response is swapped in, and
//    while that happens during a rebuild on the worker.
// In tables 1 to 3 the contenders run in interleaved rounds (one pass of
// each a round, the order turning); figures are the minimum, median and
// maximum over the rounds, ratios per round.
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <atomic>
#include <time.h>
#include <vector>

#include "convolution/ConvolverAPI.h"
#include "plugin/BasicConvolverPost.h"
#include "plugin/RoomConvolverPost.h"
#include "resample/FIRResampler20khz.h"

#include "BenchArgs.h"
#include "Rounds.h"

using namespace brinmoor::resample;
namespace sdk = vantor::KELTPluginSDK;
using raro::ConvolverPost;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kBlock = 512;
// Room for the frames one round trip or one decimation may give back: a
// resampler that buffers internally can hand back more than a block at once.
constexpr unsigned long kOutFrames = kBlock * 8;

// A stereo decimator and interpolator pair driven block by block.
struct Resampler {
    const char* name;
    // Down then up for one block of n host frames (interleaved stereo in
    // and out); returns the frames given back.
    std::function<size_t(const float* in, size_t n, float* out)> roundTrip;
    // Down only, mono: host frames in, decimated frames out.
    std::function<size_t(const float* in, size_t n, float* out)> down;
};

std::vector<float> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

constexpr int kRounds = 5;

// ns per host frame of one round trip over `in` (interleaved stereo noise).
// framesBack: frames given back per host frame put in (1 once every
// resampler's latency is small against the run).
double timeRoundTrip(Resampler& r, const std::vector<float>& in, double* framesBack) {
    const size_t frames = in.size() / 2;
    std::vector<float> out(kOutFrames * 2);
    auto t0 = Clock::now();
    size_t back = 0;
    for (size_t pos = 0; pos + kBlock <= frames; pos += kBlock)
        back += r.roundTrip(in.data() + pos * 2, kBlock, out.data());
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(frames);
    *framesBack = double(back) / double(frames / kBlock * kBlock);
    return ns;
}

// THD+N of the round trip in dB: a 997 Hz tone at half scale through it,
// the tone fitted (sine, cosine and offset by least squares) over the
// settled middle of the output and everything else counted against it.
double roundTripThdN(Resampler& r, double rate) {
    const double f = 997.0;
    const size_t frames = static_cast<size_t>(rate * 2);
    std::vector<float> in(frames * 2), out(kOutFrames * 2), got;
    for (size_t i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * f / rate * double(i)));
    for (size_t pos = 0; pos + kBlock <= frames; pos += kBlock) {
        const size_t m = r.roundTrip(in.data() + pos * 2, kBlock, out.data());
        for (size_t i = 0; i < m; ++i) got.push_back(out[2 * i]);
    }
    const size_t a = got.size() / 4, b = got.size() * 3 / 4;
    // Normal equations of y = p s + q c + d (the three columns are near
    // orthogonal over whole seconds; solved exactly anyway).
    double m[3][4] = {};
    for (size_t i = a; i < b; ++i) {
        const double x[3] = {std::sin(2 * M_PI * f / rate * double(i)), std::cos(2 * M_PI * f / rate * double(i)), 1.0};
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) m[j][k] += x[j] * x[k];
            m[j][3] += x[j] * got[i];
        }
    }
    for (int j = 0; j < 3; ++j)
        for (int k = j + 1; k < 3; ++k) {
            const double g = m[k][j] / m[j][j];
            for (int c = j; c < 4; ++c) m[k][c] -= g * m[j][c];
        }
    double c[3];
    for (int j = 2; j >= 0; --j) {
        double v = m[j][3];
        for (int k = j + 1; k < 3; ++k) v -= m[j][k] * c[k];
        c[j] = v / m[j][j];
    }
    double tone = 0, rest = 0;
    for (size_t i = a; i < b; ++i) {
        const double t = c[0] * std::sin(2 * M_PI * f / rate * double(i)) + c[1] * std::cos(2 * M_PI * f / rate * double(i));
        tone += t * t;
        const double e = got[i] - t - c[2];
        rest += e * e;
    }
    return 10 * std::log10(std::max(rest, 1e-300) / tone);
}

// Passband ripple (dB, max - min) over tones up to pass Hz, and the worst
// alias (dB) of tones from the output Nyquist to the input Nyquist.
void measureDecimator(Resampler& r, double rate, unsigned long factor, double pass, double* rippleDb,
                      double* aliasDb) {
    const double outRate = rate / static_cast<double>(factor);
    const size_t n = 65536;
    std::vector<float> in(n), out(std::max<size_t>(n, kOutFrames));
    double lo = 1e9, hi = -1e9, worst = -400;
    auto run = [&](double f) -> std::vector<float> {
        for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f / rate * double(i)));
        std::vector<float> got;
        for (size_t pos = 0; pos < n; pos += kBlock) {
            size_t m = r.down(in.data() + pos, kBlock, out.data());
            got.insert(got.end(), out.begin(), out.begin() + static_cast<long>(m));
        }
        return got;
    };
    for (int k = 1; k <= 40; ++k) {
        const double f = pass * k / 40.0;
        const std::vector<float> y = run(f);
        // Amplitude by correlation with a sine and cosine at f over the
        // settled middle.
        double s = 0, c = 0;
        const size_t a = y.size() / 4, b = y.size() * 3 / 4;
        for (size_t i = a; i < b; ++i) {
            s += y[i] * std::sin(2 * M_PI * f / outRate * double(i));
            c += y[i] * std::cos(2 * M_PI * f / outRate * double(i));
        }
        const double amp = 2 * std::sqrt(s * s + c * c) / double(b - a) / 0.5;
        lo = std::min(lo, 20 * std::log10(amp));
        hi = std::max(hi, 20 * std::log10(amp));
    }
    for (int k = 0; k < 60; ++k) {
        const double f = outRate / 2 + (rate / 2 - outRate / 2) * (k + 0.5) / 60.0;
        const std::vector<float> y = run(f);
        double e = 0;
        const size_t a = y.size() / 4, b = y.size() * 3 / 4;
        for (size_t i = a; i < b; ++i) e += double(y[i]) * y[i];
        const double rms = std::sqrt(e / double(b - a));
        worst = std::max(worst, 20 * std::log10(std::max(rms / (0.5 / std::sqrt(2.0)), 1e-20)));
    }
    *rippleDb = hi - lo;
    *aliasDb = worst;
}

// Ours: one stereo resampler for the round trip, one for the decimator.
struct Ours {
    std::unique_ptr<FIRResampler20khz> trip, mono;
    std::vector<float> l, r, dl, dr, ul, ur, zero;
    Ours(unsigned long rate) {
        trip = makeFIRResampler20khz(rate, kBlock, 0, 1);
        mono = makeFIRResampler20khz(rate, kBlock, 0, 1);
        for (auto* v : {&l, &r, &dl, &dr, &ul, &ur, &zero}) v->assign(kBlock, 0.0f);
    }
    size_t roundTrip(const float* in, size_t n, float* out) {
        for (size_t i = 0; i < n; ++i) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        unsigned long m = 0, back = 0;
        trip->Downsample(dl.data(), dr.data(), &m, l.data(), r.data(), n);
        trip->Upsample(ul.data(), ur.data(), &back, dl.data(), dr.data(), m);
        for (size_t i = 0; i < back; ++i) {
            out[2 * i] = ul[i];
            out[2 * i + 1] = ur[i];
        }
        return back;
    }
    size_t down(const float* in, size_t n, float* out) {
        unsigned long m = 0;
        mono->Downsample(out, dr.data(), &m, in, zero.data(), n);
        return m;
    }
};

// soxr buffers input and output inside: each call is fed until it has
// taken the whole block, every stage's output is drained into room for
// kOutFrames, so its full work is done and counted.
struct Soxr {
    soxr_t d = nullptr, u = nullptr, mono = nullptr;
    std::vector<float> mid = std::vector<float>(kOutFrames * 2);
    Soxr(double rate, unsigned long factor, double passFraction, double db) {
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
        q.precision = db / 6.0206;
        q.passband_end = passFraction;
        q.stopband_begin = 1.0;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_error_t e;
        const double low = rate / static_cast<double>(factor);
        d = soxr_create(rate, low, 2, &e, &io, &q, nullptr);
        u = soxr_create(low, rate, 2, &e, &io, &q, nullptr);
        mono = soxr_create(rate, low, 1, &e, &io, &q, nullptr);
    }
    ~Soxr() {
        soxr_delete(d);
        soxr_delete(u);
        soxr_delete(mono);
    }
    // All of `n` frames of `channels` interleaved channels through `s` into
    // `out` (room for kOutFrames); the frames given back.
    static size_t feed(soxr_t s, unsigned channels, const float* in, size_t n, float* out) {
        size_t back = 0;
        for (;;) {
            const size_t room = kOutFrames - back;
            size_t idone = 0, odone = 0;
            soxr_process(s, in, n, &idone, out + back * channels, room, &odone);
            in += idone * channels;
            n -= idone;
            back += odone;
            // Done when all input is taken and the output did not fill the
            // room (nothing more is ready), or when nothing moves.
            if ((n == 0 && odone < room) || back == kOutFrames || (idone == 0 && odone == 0)) return back;
        }
    }
    size_t roundTrip(const float* in, size_t n, float* out) {
        const size_t m = feed(d, 2, in, n, mid.data());
        return feed(u, 2, mid.data(), m, out);
    }
    size_t down(const float* in, size_t n, float* out) { return feed(mono, 1, in, n, out); }
};

struct Src {
    SRC_STATE *d, *u, *mono;
    double ratio;
    std::vector<float> mid = std::vector<float>(kOutFrames * 2);
    Src(int type, unsigned long factor) {
        int e;
        d = src_new(type, 2, &e);
        u = src_new(type, 2, &e);
        mono = src_new(type, 1, &e);
        ratio = 1.0 / static_cast<double>(factor);
    }
    ~Src() {
        src_delete(d);
        src_delete(u);
        src_delete(mono);
    }
    size_t roundTrip(const float* in, size_t n, float* out) {
        SRC_DATA a{};
        a.data_in = in;
        a.input_frames = static_cast<long>(n);
        a.data_out = mid.data();
        a.output_frames = static_cast<long>(kOutFrames);
        a.src_ratio = ratio;
        src_process(d, &a);
        SRC_DATA b{};
        b.data_in = mid.data();
        b.input_frames = a.output_frames_gen;
        b.data_out = out;
        b.output_frames = static_cast<long>(kOutFrames);
        b.src_ratio = 1.0 / ratio;
        src_process(u, &b);
        return static_cast<size_t>(b.output_frames_gen);
    }
    size_t down(const float* in, size_t n, float* out) {
        SRC_DATA a{};
        a.data_in = in;
        a.input_frames = static_cast<long>(n);
        a.data_out = out;
        a.output_frames = static_cast<long>(kOutFrames);
        a.src_ratio = ratio;
        src_process(mono, &a);
        return static_cast<size_t>(a.output_frames_gen);
    }
};

void resamplerTable() {
    std::printf("Resampling round trip, stereo, host blocks of %lu (ns per host frame; decimator measured alike)\n",
                kBlock);
    std::printf("%d interleaved rounds of 5 s each; ns/frame min / median / max, the ratio to ours per round (median)\n",
                kRounds);
    std::printf("%-8s %-34s %26s %8s %8s %10s %12s %10s\n", "rate", "resampler", "ns/frame min/median/max", "ratio",
                "out/in", "THD+N dB", "ripple dB", "alias dB");
    struct Setup {
        unsigned long rate, factor;
        double pass, db;
    } setups[] = {{96000, 2, 19000, 125}, {192000, 4, 19000, 123}};
    for (const Setup& s : setups) {
        Ours ours(s.rate);
        Soxr sox(s.rate, s.factor, s.pass / 24000.0, s.db);
        Src medium(SRC_SINC_MEDIUM_QUALITY, s.factor), best(SRC_SINC_BEST_QUALITY, s.factor);
        Resampler rs[] = {
            {"ours (linear phase)", [&](const float* i, size_t n, float* o) { return ours.roundTrip(i, n, o); },
             [&](const float* i, size_t n, float* o) { return ours.down(i, n, o); }},
            {"soxr (same edge and attenuation)", [&](const float* i, size_t n, float* o) { return sox.roundTrip(i, n, o); },
             [&](const float* i, size_t n, float* o) { return sox.down(i, n, o); }},
            {"libsamplerate SINC_MEDIUM", [&](const float* i, size_t n, float* o) { return medium.roundTrip(i, n, o); },
             [&](const float* i, size_t n, float* o) { return medium.down(i, n, o); }},
            {"libsamplerate SINC_BEST", [&](const float* i, size_t n, float* o) { return best.roundTrip(i, n, o); },
             [&](const float* i, size_t n, float* o) { return best.down(i, n, o); }},
        };
        const std::vector<float> in = noise(static_cast<size_t>(s.rate) * 5 * 2, 1);
        double back[4] = {};
        std::vector<std::function<double()>> contenders;
        for (size_t k = 0; k < 4; ++k)
            contenders.push_back([&, k] { return timeRoundTrip(rs[k], in, &back[k]); });
        bench::interleavedRounds(1, contenders);  // first touches, not counted
        const auto ns = bench::interleavedRounds(kRounds, contenders);
        for (size_t k = 0; k < 4; ++k) {
            Resampler& r = rs[k];
            double ripple = 0, alias = 0;
            measureDecimator(r, static_cast<double>(s.rate), s.factor, s.pass, &ripple, &alias);
            const double thdN = roundTripThdN(r, static_cast<double>(s.rate));
            const bench::Spread t = bench::spreadOf(ns[k]);
            std::printf("%-8lu %-34s %8.1f %8.1f %8.1f %8.2f %8.4f %10.1f %12.4f %10.1f\n", s.rate, r.name, t.min,
                        t.median, t.max, bench::spreadOf(bench::ratios(ns[k], ns[0])).median, back[k], thdN, ripple,
                        alias);
        }
    }
}

// CPU seconds of the calling thread.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The Simple reverb's frame: plug-in process against the bare master.
void frameTable() {
    const unsigned long rate = 48000, irFrames = 96000, block = 256;
    std::vector<float> hl = noise(irFrames, 3), hr = noise(irFrames, 4);
    for (unsigned long i = 0; i < irFrames; ++i) {
        const float g = std::exp(-static_cast<float>(i) / (0.4f * rate));
        hl[i] *= g;
        hr[i] *= g;
    }
    static const std::vector<float>* left;
    static const std::vector<float>* right;
    left = &hl;
    right = &hr;
    sdk::Host host;
    host.callback = [](sdk::Host*, int32_t op, int32_t, void* data) -> int {
        auto* f = static_cast<sdk::HostAudioFile*>(data);
        if (op == sdk::HOST_OP_LOAD_AUDIO_FILE) {
            f->loaded = 1;
            f->numChannels = 2;
            f->channels[0] = const_cast<float*>(left->data());
            f->channels[1] = const_cast<float*>(right->data());
            f->numFrames = left->size();
        }
        return 0;
    };
    raro::BasicConvolverPost plug(&host);
    plug.init("response", nullptr);
    sdk::DSPInfo info{};
    info.sampleRate = rate;
    info.sampleRateInt = static_cast<int32_t>(rate);
    info.blockSize = static_cast<int32_t>(block);
    plug.setDSPInfo(&info);
    ConvolverMaster* bare = nullptr;
    vuroInitConvolverStereo(hl.data(), hr.data(), irFrames, block, &bare);

    const size_t frames = rate * 20;
    const std::vector<float> x = noise(frames, 5);
    std::vector<float> l(block), r(block), wl(block), wr(block);
    auto events = std::make_unique<sdk::HDMIDIEvents>();
    events->numEvents = 0;
    const double audio = static_cast<double>(frames) / rate;
    // CPU time of this thread: both paths run here alone, and a preemption
    // on the shared machine does not count against either.
    auto throughPlugin = [&] {
        const double t0 = threadSeconds();
        for (size_t pos = 0; pos + block <= frames; pos += block) {
            std::memcpy(l.data(), x.data() + pos, block * sizeof(float));
            std::memcpy(r.data(), x.data() + pos, block * sizeof(float));
            float* ch[2] = {l.data(), r.data()};
            plug.process(ch, static_cast<int>(block), events.get(), nullptr, nullptr);
        }
        return (threadSeconds() - t0) / audio;
    };
    auto bareMaster = [&] {
        const double t0 = threadSeconds();
        for (size_t pos = 0; pos + block <= frames; pos += block) {
            std::memcpy(l.data(), x.data() + pos, block * sizeof(float));
            std::memcpy(r.data(), x.data() + pos, block * sizeof(float));
            vuroCalculateCurrentOutputStereo(wl.data(), wr.data(), l.data(), r.data(), block, bare);
            for (size_t i = 0; i < block; ++i) {
                l[i] = wl[i] * 0.05f;
                r[i] = wr[i] * 0.05f;
            }
        }
        return (threadSeconds() - t0) / audio;
    };
    // The frame's cost is small against the spread of single rounds on a
    // shared machine: more rounds than the other tables.
    constexpr int kFrameRounds = 21;
    bench::interleavedRounds(1, {bareMaster, throughPlugin});  // first touches, not counted
    const auto t = bench::interleavedRounds(kFrameRounds, {bareMaster, throughPlugin});
    vuroEndConvolver(bare);
    const bench::Spread b = bench::spreadOf(t[0]), p = bench::spreadOf(t[1]);
    std::vector<double> overhead;
    for (double q : bench::ratios(t[1], t[0])) overhead.push_back(100.0 * (q - 1.0));
    const bench::Spread o = bench::spreadOf(overhead);
    std::printf("\nSimple reverb, %lu-frame stereo response at %lu Hz, blocks of %lu, %d interleaved rounds of %.0f s\n",
                irFrames, rate, block, kFrameRounds, audio);
    std::printf("%-28s %30s\n", "", "CPU s / audio s min/median/max");
    std::printf("%-28s %10.5f %9.5f %9.5f\n", "bare master (with the mix)", b.min, b.median, b.max);
    std::printf("%-28s %10.5f %9.5f %9.5f\n", "through the plug-in", p.min, p.median, p.max);
    std::printf("%-28s %9.2f%% %8.2f%% %8.2f%%   (per round)\n", "frame overhead", o.min, o.median, o.max);
}


// A host whose loads answer from responses in memory, by path.
struct MemoryHost {
    sdk::Host host;
    static std::vector<std::vector<float>>* bank;  // index = first char - '0'
    MemoryHost() {
        host.callback = [](sdk::Host*, int32_t op, int32_t, void* data) -> int {
            auto* f = static_cast<sdk::HostAudioFile*>(data);
            if (op != sdk::HOST_OP_LOAD_AUDIO_FILE || !f->path || !*f->path) return 0;
            const size_t first = static_cast<size_t>(f->path[0] - '0');
            const size_t count = static_cast<size_t>(f->path[1] - '0');
            if (first + count > bank->size()) return 0;
            f->loaded = 1;
            f->numChannels = count;
            for (size_t c = 0; c < count; ++c) f->channels[c] = (*bank)[first + c].data();
            f->numFrames = (*bank)[first].size();
            return 0;
        };
    }
};
std::vector<std::vector<float>>* MemoryHost::bank = nullptr;

sdk::DSPInfo dsp(unsigned long rate, unsigned long block) {
    sdk::DSPInfo info{};
    info.sampleRate = static_cast<double>(rate);
    info.sampleRateInt = static_cast<int32_t>(rate);
    info.samplePeriod = 1.0 / static_cast<double>(rate);
    info.blockSize = static_cast<int32_t>(block);
    return info;
}

// CPU seconds of the calling thread per second of audio, one run over x.
double cpuPerSecond(ConvolverPost& plug, const std::vector<float>& x, unsigned long rate, unsigned long block) {
    const size_t frames = x.size() - block;
    std::vector<float> l(block), r(block);
    auto events = std::make_unique<sdk::HDMIDIEvents>();
    events->numEvents = 0;
    const double t0 = threadSeconds();
    for (size_t pos = 0; pos + block <= frames; pos += block) {
        std::memcpy(l.data(), x.data() + pos, block * sizeof(float));
        std::memcpy(r.data(), x.data() + pos, block * sizeof(float));
        float* ch[2] = {l.data(), r.data()};
        plug.process(ch, static_cast<int>(block), events.get(), nullptr, nullptr);
    }
    return (threadSeconds() - t0) / (static_cast<double>(frames) / static_cast<double>(rate));
}

void roomTable() {
    // Decaying noise: 2 s at 48 kHz in four channels (slots 0..3), and the
    // same length at 96 kHz in two (slots 4, 5).
    std::vector<std::vector<float>> bank;
    for (int c = 0; c < 4; ++c) bank.push_back(noise(96000, 20 + static_cast<uint32_t>(c)));
    for (int c = 0; c < 2; ++c) bank.push_back(noise(192000, 30 + static_cast<uint32_t>(c)));
    for (auto& ch : bank) {
        const double rate = ch.size() == 96000 ? 48000.0 : 96000.0;
        for (size_t i = 0; i < ch.size(); ++i) ch[i] *= static_cast<float>(std::exp(-double(i) / (0.5 * rate)));
    }
    MemoryHost::bank = &bank;
    MemoryHost host;
    const unsigned long block = 256;
    struct Row {
        const char* name;
        bool room;
        const char* path;
    } rows[] = {
        {"Simple, stereo 2 s at 96 kHz", false, "42"},
        {"Room, stereo 2 s (48 kHz)", true, "02"},
        {"Room, four channels 2 s (48 kHz)", true, "04"},
    };
    std::printf("\nRoom reverb at 96 kHz against the Simple reverb at 96 kHz, blocks of %lu (CPU s / audio s),\n"
                "%d interleaved rounds of 10 s; ratio to the Simple reverb per round\n",
                block, kRounds);
    std::printf("%-36s %30s %22s\n", "", "CPU s/s min/median/max", "ratio min/median/max");
    std::vector<std::unique_ptr<ConvolverPost>> plugs;
    for (const Row& row : rows) {
        if (row.room)
            plugs.push_back(std::make_unique<raro::RoomConvolverPost>(&host.host));
        else
            plugs.push_back(std::make_unique<raro::BasicConvolverPost>(&host.host));
        plugs.back()->init((std::string(row.path) + "|0|1").c_str(), nullptr);
        sdk::DSPInfo info = dsp(96000, block);
        plugs.back()->setDSPInfo(&info);
    }
    const std::vector<float> x = noise(96000 * 10 + block, 9);
    // Warm-up, unmeasured: the Room reverb's worker (polling every 100 ms)
    // builds its convolvers meanwhile, so every measured block convolves.
    const std::vector<float> warm(x.begin(), x.begin() + 96000 + block);
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& plug : plugs) cpuPerSecond(*plug, warm, 96000, block);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::vector<std::function<double()>> contenders;
    for (auto& plug : plugs) contenders.push_back([&] { return cpuPerSecond(*plug, x, 96000, block); });
    const auto cpu = bench::interleavedRounds(kRounds, contenders);
    for (size_t k = 0; k < plugs.size(); ++k) {
        const bench::Spread c = bench::spreadOf(cpu[k]), q = bench::spreadOf(bench::ratios(cpu[k], cpu[0]));
        std::printf("%-36s %10.5f %9.5f %9.5f %8.2f %6.2f %6.2f\n", rows[k].name, c.min, c.median, c.max, q.min,
                    q.median, q.max);
    }
}

// Audio runs paced in real time in blocks of 256 at 96 kHz; the longest
// stretch of output blocks left dry (silent with dry 0) while the control
// thread swaps responses.
void dryTable() {
    std::vector<std::vector<float>> bank;
    for (int c = 0; c < 4; ++c) bank.push_back(noise(240000, 50 + static_cast<uint32_t>(c)));  // 5 s at 48 kHz
    MemoryHost::bank = &bank;
    MemoryHost host;
    const unsigned long block = 256, rate = 96000;
    const double blockMs = 1000.0 * static_cast<double>(block) / static_cast<double>(rate);
    std::printf("\nDry blocks of the Room reverb at 96 kHz, blocks of %lu (%.2f ms), real-time paced\n", block,
                blockMs);
    std::printf("%-44s %14s\n", "", "longest dry ms");
    for (int withRebuild = 0; withRebuild < 2; ++withRebuild) {
        raro::RoomConvolverPost plug(&host.host);
        plug.init("02|0|1", nullptr);
        sdk::DSPInfo info = dsp(rate, block);
        plug.setDSPInfo(&info);
        std::atomic<bool> stop{false};
        std::atomic<bool> rebuild{false};
        double longest = 0;
        std::thread audio([&] {
            const std::vector<float> x = noise(8192, 3);
            std::vector<float> l(block), r(block);
            auto events = std::make_unique<sdk::HDMIDIEvents>();
            size_t pos = 0;
            long dryRun = 0, longestRun = 0;
            auto next = Clock::now();
            float length = 1.0f;
            while (!stop.load()) {
                events->numEvents = 0;
                if (rebuild.exchange(false)) {
                    // A long response at a new length: the worker rebuilds.
                    length = length == 1.0f ? 0.99f : 1.0f;
                    sdk::HDMIDIEvent& e = events->events[events->numEvents++];
                    std::memset(&e, 0, sizeof e);
                    e.status = 0xB0;
                    e.data1 = 4;
                    e.value = length;
                }
                for (size_t i = 0; i < block; ++i) l[i] = r[i] = x[(pos + i) % x.size()];
                float* ch[2] = {l.data(), r.data()};
                plug.process(ch, static_cast<int>(block), events.get(), nullptr, nullptr);
                bool dry = true;
                for (size_t i = 0; i < block && dry; ++i) dry = l[i] == 0.0f;
                dryRun = dry ? dryRun + 1 : 0;
                longestRun = std::max(longestRun, dryRun);
                pos += block;
                next += std::chrono::microseconds(static_cast<long>(blockMs * 1000));
                std::this_thread::sleep_until(next);
            }
            longest = static_cast<double>(longestRun) * blockMs;
        });
        const char* paths[2] = {"22", "02"};
        std::vector<unsigned char> blockData(sdk::kCustomDataPathOffset + 8, 0);
        const uint32_t kind = sdk::CUSTOM_DATA_KIND_FILE;
        std::memcpy(blockData.data(), &kind, 4);
        for (int round = 0; round < 6; ++round) {
            if (withRebuild) {
                rebuild = true;
                // Let the worker wake and start building.
                std::this_thread::sleep_for(std::chrono::milliseconds(110));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::memcpy(blockData.data() + sdk::kCustomDataPathOffset, paths[round % 2], 3);
            blockData[sdk::kCustomDataChangedOffset] = 1;
            plug.setCustomDataPtr(blockData.data(), static_cast<unsigned int>(blockData.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        audio.join();
        std::printf("%-44s %14.1f\n", withRebuild ? "swap while the old helper rebuilds (5 s response)"
                                                  : "swap (5 s response, 100 ms worker poll)",
                    longest);
    }
}

}  // namespace

// Without an argument every table; with one, only the tables named
// (resampler, frame, room, dry).
int main(int argc, char** argv) {
    static const char* const kTables[] = {"resampler", "frame", "room", "dry"};
    bool known = true;
    for (int i = 1; i < argc; ++i)
        known = known && std::any_of(std::begin(kTables), std::end(kTables),
                                     [&](const char* t) { return std::strcmp(argv[i], t) == 0; });
    if (!known) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fprintf(help ? stdout : stderr,
                     "usage: lumbrel_bench [resampler] [frame] [room] [dry]   (no table named: all four)\n"
                     "Measures the lumbrel bundle: resampler: the FIR resampler's round trip (down and back up,\n"
                     "stereo, blocks of 512) at 96 and 192 kHz against soxr and libsamplerate, ns per frame with\n"
                     "frames given back, THD+N, passband ripple and worst alias; frame: the Simple reverb's plug-in\n"
                     "frame against the bare master; room: the Room reverb at 96 kHz against the Simple reverb;\n"
                     "dry: the longest run of dry blocks while a response is swapped in.\n");
        return help ? 0 : 2;
    }
    auto wanted = [&](const char* name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return true;
        return false;
    };
    if (wanted("resampler")) resamplerTable();
    if (wanted("frame")) frameTable();
    if (wanted("room")) roomTable();
    if (wanted("dry")) dryTable();
    return 0;
}
