// convbench: the zero-latency master convolvers beside zita-convolver, a
// plain FFTW uniformly partitioned overlap-save convolver and a direct FIR,
// stereo at 48 kHz, in one run. Prints CPU seconds per second of audio
// (process CPU clock, so the peers' threads count), per-call p50, p99,
// p99.9 and maximum in microseconds of the calling thread's CPU time, zita's
// late cycles, latency in samples (measured with an impulse), build time and
// the heap memory the engine holds. Every engine of a table gets the same
// passes, one a round in interleaved rounds; figures are the minimum, median
// and maximum over the rounds.
//
//   convbench [seconds of audio per pass, default 1]
#include "convolution/ConvolverAPI.h"

#include <fftw3.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <zita-convolver.h>

#include "BenchArgs.h"
#include "Rounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

double gSeconds = 1.0;
constexpr unsigned kRate = 48000;

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Heap memory in use, in MB (malloc's own count, mapped blocks included).
double residentMB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// One stereo convolver as the bench drives it: fixed-size calls.
class Engine {
public:
    virtual ~Engine() = default;
    virtual void process(float* outL, float* outR, const float* inL, const float* inR, unsigned n) = 0;
};

class Ours final : public Engine {
public:
    Ours(const std::vector<float>& hL, const std::vector<float>& hR, unsigned maxFrames) {
        if (vuroInitConvolverStereo(hL.data(), hR.data(), hL.size(), maxFrames, &_m) != 0) std::abort();
    }
    ~Ours() override { vuroEndConvolver(_m); }
    void process(float* oL, float* oR, const float* iL, const float* iR, unsigned n) override {
        vuroCalculateCurrentOutputStereo(oL, oR, iL, iR, n, _m);
    }

private:
    ConvolverMaster* _m = nullptr;
};

class Zita final : public Engine {
public:
    // sync: the later partitions' threads finish within each call (full
    // cost even when driven faster than real time); otherwise they run as
    // in real time and the bench paces the calls.
    Zita(const std::vector<float>& hL, const std::vector<float>& hR, unsigned period, bool sync)
        : _l(hL), _r(hR), _sync(sync) {
        const unsigned L = unsigned(hL.size());
        // In real time a late cycle must not stop the convolver: it goes on
        // and the bench counts the cycle.
        if (!sync) _p.set_options(Convproc::OPT_LATE_CONTIN);
        if (_p.configure(2, 2, L, period, std::max(64u, period), Convproc::MAXPART, 0.5f) ||
            _p.impdata_create(0, 0, 1, _l.data(), 0, int(L)) || _p.impdata_create(1, 1, 1, _r.data(), 0, int(L)) ||
            _p.start_process(0, SCHED_OTHER))
            std::abort();
        usleep(20000);  // its worker threads must be waiting before the first period
    }
    ~Zita() override {
        _p.stop_process();
        while (!_p.check_stop()) usleep(500);
        _p.cleanup();
    }
    void process(float* oL, float* oR, const float* iL, const float* iR, unsigned n) override {
        std::copy(iL, iL + n, _p.inpdata(0));
        std::copy(iR, iR + n, _p.inpdata(1));
        // Run faster than real time, the asynchronous mode lets the later
        // partitions fall behind and skip work, which would understate
        // their cost: unpaced runs use the synchronous mode.
        const int flags = _p.process(_sync);
        if (flags & Convproc::FL_LATE) ++lateCalls;
        if (_p.state() != Convproc::ST_PROC) ++stoppedCalls;
        std::copy(_p.outdata(0), _p.outdata(0) + n, oL);
        std::copy(_p.outdata(1), _p.outdata(1) + n, oR);
    }

    long lateCalls = 0;
    long stoppedCalls = 0;  // calls made while it was no longer processing

private:
    std::vector<float> _l, _r;
    bool _sync;
    Convproc _p;
};

// Uniformly partitioned overlap-save: partition = call size B, transforms of 2B.
class OverlapSave final : public Engine {
public:
    OverlapSave(const std::vector<float>& hL, const std::vector<float>& hR, unsigned B) : _B(B) {
        const unsigned N = 2 * B, bins = B + 1;
        _P = unsigned((hL.size() + B - 1) / B);
        _time = fftwf_alloc_real(N);
        _spec = fftwf_alloc_complex(bins);
        _fwd = fftwf_plan_dft_r2c_1d(int(N), _time, _spec, FFTW_MEASURE);
        _inv = fftwf_plan_dft_c2r_1d(int(N), _spec, _time, FFTW_MEASURE);
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& h = c ? hR : hL;
            Ch& ch = _ch[c];
            ch.H.resize(size_t(_P) * bins);
            ch.X.assign(size_t(_P) * bins, {0, 0});
            ch.in.assign(N, 0.0f);
            ch.acc.resize(bins);
            for (unsigned p = 0; p < _P; ++p) {
                std::fill(_time, _time + N, 0.0f);
                for (unsigned i = 0; i < B && size_t(p) * B + i < h.size(); ++i) _time[i] = h[size_t(p) * B + i] / float(N);
                fftwf_execute(_fwd);
                for (unsigned k = 0; k < bins; ++k) ch.H[size_t(p) * bins + k] = {_spec[k][0], _spec[k][1]};
            }
        }
    }
    ~OverlapSave() override {
        fftwf_destroy_plan(_fwd);
        fftwf_destroy_plan(_inv);
        fftwf_free(_time);
        fftwf_free(_spec);
    }
    void process(float* oL, float* oR, const float* iL, const float* iR, unsigned n) override {
        const unsigned N = 2 * _B, bins = _B + 1;
        for (int c = 0; c < 2; ++c) {
            Ch& ch = _ch[c];
            const float* in = c ? iR : iL;
            float* out = c ? oR : oL;
            std::copy(ch.in.begin() + _B, ch.in.end(), ch.in.begin());
            std::copy(in, in + n, ch.in.begin() + _B);
            std::copy(ch.in.begin(), ch.in.end(), _time);
            fftwf_execute(_fwd);
            std::complex<float>* X = &ch.X[size_t(_cur) * bins];
            for (unsigned k = 0; k < bins; ++k) X[k] = {_spec[k][0], _spec[k][1]};
            std::fill(ch.acc.begin(), ch.acc.end(), std::complex<float>(0, 0));
            for (unsigned p = 0; p < _P; ++p) {
                const std::complex<float>* x = &ch.X[size_t((_cur + _P - p) % _P) * bins];
                const std::complex<float>* h = &ch.H[size_t(p) * bins];
                for (unsigned k = 0; k < bins; ++k) ch.acc[k] += x[k] * h[k];
            }
            for (unsigned k = 0; k < bins; ++k) {
                _spec[k][0] = ch.acc[k].real();
                _spec[k][1] = ch.acc[k].imag();
            }
            fftwf_execute(_inv);
            std::copy(_time + _B, _time + N, out);
        }
        _cur = (_cur + 1) % _P;
    }

private:
    struct Ch {
        std::vector<std::complex<float>> H, X, acc;
        std::vector<float> in;
    };
    unsigned _B, _P = 0, _cur = 0;
    float* _time;
    fftwf_complex* _spec;
    fftwf_plan _fwd, _inv;
    Ch _ch[2];
};

class DirectFIR final : public Engine {
public:
    DirectFIR(const std::vector<float>& hL, const std::vector<float>& hR) : _h{hL, hR} {
        for (auto& b : _buf) b.assign(hL.size() - 1 + 1024, 0.0f);
    }
    void process(float* oL, float* oR, const float* iL, const float* iR, unsigned n) override {
        const size_t keep = _h[0].size() - 1;
        for (int c = 0; c < 2; ++c) {
            std::vector<float>& buf = _buf[c];  // the previous `keep` inputs, then this call's
            const float* in = c ? iR : iL;
            float* out = c ? oR : oL;
            std::copy(in, in + n, buf.begin() + keep);
            const std::vector<float>& h = _h[c];
            for (unsigned i = 0; i < n; ++i) {
                float s = 0;
                const float* x = &buf[keep + i];
                for (size_t k = 0; k <= keep; ++k) s += h[k] * x[-long(k)];
                out[i] = s;
            }
            std::copy(buf.begin() + n, buf.begin() + n + keep, buf.begin());
        }
    }

private:
    std::vector<float> _h[2];
    std::vector<float> _buf[2];
};

// One pass of one engine over the input: its figures.
struct Pass {
    double cpuPerSecond = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;
    long lateCalls = 0;     // zita: measured calls in which a later partition was late
    long stoppedCalls = 0;  // zita: measured calls made after it stopped processing
};

// The value at fraction q of an ascending list.
double percentile(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * q))];
}

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// How the calls are spread in time: as fast as they go; at real time,
// sleeping to each period's deadline (as a host's audio thread waits for
// its device); or at real time, spinning to the same deadlines (the
// calling thread never leaves the core, so its data stay in the cache).
enum class Pacing { none, sleep, spin };

void waitUntil(double due, Pacing pacing) {
    if (pacing == Pacing::none) return;
    if (pacing == Pacing::spin) {
        while (wallSeconds() < due) {
        }
        return;
    }
    const double now = wallSeconds();
    if (due > now) {
        timespec ts{time_t(due - now), long((due - now - double(time_t(due - now))) * 1e9)};
        nanosleep(&ts, nullptr);
    }
}

using Make = std::function<std::unique_ptr<Engine>()>;

// Latency in samples: an impulse through a fresh engine, paced like the run.
long latencyOf(Engine& f, unsigned call, Pacing pacing) {
    std::vector<float> in(call, 0.0f), outL(call), outR(call);
    in[0] = 1.0f;
    const double w0 = wallSeconds();
    for (unsigned p = 0; p < 20000 / call + 2; ++p) {
        waitUntil(w0 + double(p) * call / kRate, pacing);
        f.process(outL.data(), outR.data(), in.data(), in.data(), call);
        in[0] = 0.0f;
        for (unsigned i = 0; i < call; ++i)
            if (std::fabs(outL[i]) > 0.5f) return long(p) * call + i;
    }
    return -1;
}

// One pass: a fresh engine, a tenth of a second of warm-up, then the
// measured calls over `input` (two channels of `calls` x `call` samples).
Pass runPass(const Make& make, unsigned call, Pacing pacing, const std::vector<float>& input, size_t calls) {
    Pass r;
    std::unique_ptr<Engine> e = make();
    std::vector<float> outL(call), outR(call);
    // Warm-up unmeasured (first touches of memory), paced like the measured
    // calls, so a convolver whose later partitions run in their own threads
    // is never driven ahead of them.
    const double wu = wallSeconds();
    for (size_t i = 0; i < kRate / 10 / call + 1; ++i) {
        waitUntil(wu + double(i) * call / kRate, pacing);
        e->process(outL.data(), outR.data(), input.data(), input.data() + call, call);
    }
    auto* z = dynamic_cast<Zita*>(e.get());
    const long late0 = z ? z->lateCalls : 0, stopped0 = z ? z->stoppedCalls : 0;
    std::vector<double> times(calls);
    const double c0 = cpuSeconds(), tc0 = threadCpuSeconds();
    const double w0 = wallSeconds() + double(call) / kRate;
    double inCalls = 0;
    for (size_t i = 0; i < calls; ++i) {
        waitUntil(w0 + double(i) * call / kRate, pacing);
        const float* inL = &input[2 * i * call];
        timespec a, b;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        e->process(outL.data(), outR.data(), inL, inL + call, call);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        const double us = 1e6 * (double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec));
        times[i] = us;
        inCalls += us * 1e-6;
    }
    // The process's CPU without the calling thread's time outside the calls
    // (pacing, bookkeeping): the convolver's own threads count.
    const double cpu = (cpuSeconds() - c0) - (threadCpuSeconds() - tc0) + inCalls;
    r.cpuPerSecond = cpu / (double(calls) * call / kRate);
    if (z) {
        r.lateCalls = z->lateCalls - late0;
        r.stoppedCalls = z->stoppedCalls - stopped0;
    }
    std::sort(times.begin(), times.end());
    r.p50 = percentile(times, 0.5);
    r.p99 = percentile(times, 0.99);
    r.p999 = percentile(times, 0.999);
    r.max = times.back();
    return r;
}

// An engine's row: its passes (one per round), latency, build and memory.
struct Row {
    const char* name;
    Make make;
    std::vector<Pass> passes;
    long latency = 0;
    double buildSeconds = 0, memoryMB = 0;

    std::vector<double> figure(double Pass::*f) const {
        std::vector<double> v;
        for (const Pass& p : passes) v.push_back(p.*f);
        return v;
    }
    bench::Spread cpu() const { return bench::spreadOf(figure(&Pass::cpuPerSecond)); }
    // Per pass: its maximum over its median.
    std::vector<double> tail() const { return bench::ratios(figure(&Pass::max), figure(&Pass::p50)); }
};

// Measures the rows at one call size in interleaved rounds: every round
// one pass of each, the order turning, each pass with a fresh engine over
// the same input.
void measureRows(std::vector<Row>& rows, unsigned call, Pacing pacing, int rounds) {
    const size_t calls = std::max<size_t>(1, size_t(gSeconds * kRate / call));
    std::vector<float> input(2 * calls * call);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (float& v : input) v = d(rng);
    for (Row& row : rows) {
        const double mem0 = residentMB();
        const double t0 = wallSeconds();
        std::unique_ptr<Engine> e = row.make();
        row.buildSeconds = wallSeconds() - t0;
        row.memoryMB = residentMB() - mem0;
        // The fresh engine measures the latency, so it has run before it
        // ends (zita-convolver's threads stop at a period boundary).
        row.latency = latencyOf(*e, call, pacing);
    }
    std::vector<std::function<double()>> contenders;
    for (Row& row : rows)
        contenders.push_back([&row, call, pacing, &input, calls] {
            row.passes.push_back(runPass(row.make, call, pacing, input, calls));
            return 0.0;
        });
    bench::interleavedRounds(rounds, contenders);
}

void print(const Row& r, unsigned call) {
    const bench::Spread cpu = r.cpu();
    long late = 0, stopped = 0;
    for (const Pass& p : r.passes) {
        late += p.lateCalls;
        stopped += p.stoppedCalls;
    }
    std::printf("  %-9s %5u  %7.4f %7.4f %7.4f  %5ld  %8.1f  %8.1f  %8.1f  %8.1f  %7ld  %7.3f  %7.2f", r.name, call,
                cpu.min, cpu.median, cpu.max, late, bench::spreadOf(r.figure(&Pass::p50)).median,
                bench::spreadOf(r.figure(&Pass::p99)).median, bench::spreadOf(r.figure(&Pass::p999)).median,
                bench::spreadOf(r.figure(&Pass::max)).median, r.latency, r.buildSeconds, r.memoryMB);
    if (stopped) std::printf("  (stopped: %ld calls)", stopped);
    std::printf("\n");
}

// Our CPU over the peer's, per round.
bench::Spread cpuRatio(const Row& ours, const Row& peer) {
    return bench::spreadOf(bench::ratios(ours.figure(&Pass::cpuPerSecond), peer.figure(&Pass::cpuPerSecond)));
}

constexpr int kRounds = 3;
// The goal at calls of 64 frames: our zero-latency output at most half of
// zita-convolver's CPU at its minimum latency (median of the per-round ratios).
constexpr double kCpuGoal = 0.5;

const char kUsage[] =
    "usage: convbench [seconds of audio per pass]   (default 1, 0.05 to 600)\n"
    "Measures the zero-latency master convolvers (stereo, 48 kHz) beside zita-convolver, a plain\n"
    "FFTW overlap-save convolver and a direct FIR, for responses of 64 to 480000 taps and calls of\n"
    "1 to 1024 frames, in 3 interleaved rounds (one pass of every engine a round, each with a fresh\n"
    "engine, the order turning): unpaced against zita's synchronous mode; paced at real time by\n"
    "sleeping to each deadline, against zita's asynchronous mode; and at calls of 64, paced by\n"
    "spinning to the same deadlines. Prints CPU seconds per second of audio (all threads; minimum,\n"
    "median and maximum over the rounds), zita's late cycles, per-call median, p99, p99.9 and\n"
    "maximum (medians over the passes), latency, build time and heap memory, and the goals with the\n"
    "per-round ratios. Takes several minutes.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 2) return bench::refuse("convbench", "one argument at most, got", argv[2], kUsage);
    if (argc == 2 && !bench::parseNumber(argv[1], 0.05, 600, gSeconds))
        return bench::refuse("convbench", "seconds must be a number from 0.05 to 600:", argv[1], kUsage);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
    std::printf("convbench: stereo convolution at 48 kHz, %.2f s of audio per pass, %d interleaved rounds\n", gSeconds,
                kRounds);
    std::printf("  (every round one pass of each engine in the table at that call size, fresh engines, order turning;\n"
                "   cpu s/s: process CPU seconds per second of audio, all threads, min / median / max over the rounds;\n"
                "   p50, p99, p99.9, max: one pass's per-call times in microseconds of the calling thread's CPU time,\n"
                "   median over the rounds (zita's worker threads count only in cpu s/s);\n"
                "   zita: synchronous mode, unpaced; -rt: paced at real time, sleeping to each deadline (zita\n"
                "   asynchronous, continuing when late); -spin: paced to the same deadlines by spinning;\n"
                "   late: measured calls in which zita reported a late partition, all rounds;\n"
                "   latency in samples from an input impulse; build in seconds; memory: heap MB the engine holds)\n");
    std::vector<std::string> tails;
    double tailLow = 1e300, tailHigh = 0;
    struct Goal {
        unsigned taps;
        bench::Spread sync, paced, spin;
        long pacedLate;
    };
    std::vector<Goal> goals;
    for (unsigned L : {64u, 2112u, 4736u, 16000u, 48000u, 144000u, 480000u}) {
        std::vector<float> hL(L), hR(L);
        std::mt19937 rng(L);
        std::normal_distribution<float> nd(0.0f, 1.0f);
        for (unsigned i = 0; i < L; ++i) {
            const float env = std::exp(-double(i) / (L / 4.0 + 8));
            hL[i] = nd(rng) * env;
            hR[i] = nd(rng) * env;
        }
        hL[0] = hR[0] = 1.0f;  // so the latency probe finds the direct path
        std::printf("\nresponse of %u taps\n  %-9s %5s  %7s %7s %7s  %5s  %8s  %8s  %8s  %8s  %7s  %7s  %7s\n", L,
                    "engine", "call", "cpu min", "median", "max", "late", "p50 us", "p99 us", "p99.9 us", "max us",
                    "latency", "build s", "mem MB");
        const Make ours = [&] { return std::make_unique<Ours>(hL, hR, 1024); };
        Goal goal{L, {}, {}, {}, 0};
        for (unsigned call : {1u, 32u, 33u, 64u, 100u, 128u, 256u, 512u, 1024u}) {
            if (call == 1 && L > 16000) continue;  // one-sample calls on the longest responses take too long to run
            std::vector<Row> rows;
            rows.push_back({"ours", ours, {}});
            const bool power = (call & (call - 1)) == 0 && call >= 32;
            if (power) rows.push_back({"zita", [&, call] { return std::make_unique<Zita>(hL, hR, call, true); }, {}});
            if (power && !(L >= 144000 && call < 128))  // thousands of partitions per call: too slow to be a peer
                rows.push_back({"fftw-ols", [&, call] { return std::make_unique<OverlapSave>(hL, hR, call); }, {}});
            if (power && L <= 2112) rows.push_back({"fir", [&] { return std::make_unique<DirectFIR>(hL, hR); }, {}});
            measureRows(rows, call, Pacing::none, kRounds);
            for (const Row& r : rows) print(r, call);
            if (call == 64 && rows.size() > 1) goal.sync = cpuRatio(rows[0], rows[1]);
            if (call >= 32 && call <= 256) {
                const bench::Spread t = bench::spreadOf(rows[0].tail());
                tailLow = std::min(tailLow, t.median);
                tailHigh = std::max(tailHigh, t.median);
                if (t.median > 4) {
                    char g[160];
                    std::snprintf(g, sizeof g, "%u taps, calls of %u: a pass's maximum is %.1f x its median", L, call,
                                  t.median);
                    tails.push_back(g);
                }
            }
        }
        for (unsigned call : {32u, 64u, 128u, 256u}) {  // in real time, sleeping
            std::vector<Row> rows;
            rows.push_back({"ours-rt", ours, {}});
            rows.push_back({"zita-rt", [&, call] { return std::make_unique<Zita>(hL, hR, call, false); }, {}});
            measureRows(rows, call, Pacing::sleep, kRounds);
            for (const Row& r : rows) print(r, call);
            if (call == 64) {
                goal.paced = cpuRatio(rows[0], rows[1]);
                for (const Pass& p : rows[1].passes) goal.pacedLate += p.lateCalls;
            }
        }
        {  // in real time, spinning, at calls of 64
            std::vector<Row> rows;
            rows.push_back({"ours-spin", ours, {}});
            rows.push_back({"zita-spin", [&] { return std::make_unique<Zita>(hL, hR, 64, false); }, {}});
            measureRows(rows, 64, Pacing::spin, kRounds);
            for (const Row& r : rows) print(r, 64);
            goal.spin = cpuRatio(rows[0], rows[1]);
        }
        if (L >= 2112) {
            goals.push_back(goal);
            std::printf("  goal (calls of 64, from 2112 taps): ours <= %.1f x zita's CPU, per-round ratio min / median"
                        " / max:\n", kCpuGoal);
            std::printf("    unpaced, zita synchronous:  %.2f / %.2f / %.2f  %s\n", goal.sync.min, goal.sync.median,
                        goal.sync.max, goal.sync.median <= kCpuGoal ? "met" : "NOT met");
            std::printf("    paced, sleeping:            %.2f / %.2f / %.2f  %s (zita late in %ld calls)\n",
                        goal.paced.min, goal.paced.median, goal.paced.max,
                        goal.paced.median <= kCpuGoal ? "met" : "NOT met", goal.pacedLate);
            std::printf("    paced, spinning:            %.2f / %.2f / %.2f  %s\n", goal.spin.min, goal.spin.median,
                        goal.spin.max, goal.spin.median <= kCpuGoal ? "met" : "NOT met");
        }
    }
    std::printf("\ngoal: ours <= %.1f x zita's CPU at calls of 64 (median of the per-round ratios), from 2112 taps\n",
                kCpuGoal);
    std::printf("  %-8s %20s %20s %20s\n", "taps", "unpaced (sync zita)", "paced, sleeping", "paced, spinning");
    for (const Goal& g : goals)
        std::printf("  %-8u %9.2f %-10s %9.2f %-10s %9.2f %-10s\n", g.taps, g.sync.median,
                    g.sync.median <= kCpuGoal ? "met" : "NOT met", g.paced.median,
                    g.paced.median <= kCpuGoal ? "met" : "NOT met", g.spin.median,
                    g.spin.median <= kCpuGoal ? "met" : "NOT met");
    std::printf("\ngoal: a pass's per-call maximum within 4 x its median for calls of 32 to 256 frames (median over "
                "the rounds): %s\n",
                tails.empty() ? "met for every row" : "NOT met in these rows:");
    for (const std::string& t : tails) std::printf("  %s\n", t.c_str());
    std::printf("  (over those rows the median pass's maximum is %.1f to %.1f x its median)\n", tailLow, tailHigh);
    return 0;
}
