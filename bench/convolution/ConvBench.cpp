// convbench: the zero-latency master convolvers beside zita-convolver, a
// plain FFTW uniformly partitioned overlap-save convolver and a direct FIR,
// stereo at 48 kHz, in one run. Prints CPU seconds per second of audio
// (process CPU clock, so the peers' threads count), per-call p50, p99 and
// maximum in microseconds of the calling thread's CPU time (for ours the
// smallest of three passes, and a single pass's p99.9 and maximum beside
// them), zita's late cycles, latency in samples (measured with an impulse),
// build time and the heap memory the engine holds.
//
//   convbench [seconds of audio per row, default 1]
#include "convolution/ConvolverAPI.h"

#include <fftw3.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <zita-convolver.h>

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

struct Result {
    double cpuPerSecond, p50, p99, max, buildSeconds, memoryMB;
    double singleP999, singleMax;  // one pass's 99.9th percentile and maximum (median over the passes)
    long latency;
    long lateCalls;     // zita: measured calls in which a later partition was late
    long stoppedCalls;  // zita: measured calls made after it stopped processing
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

// passes: runs over the same input with a fresh engine each; a call's time
// is its smallest over the passes, which removes interrupts and cache
// upsets that hit one pass, and keeps what the work itself costs.
Result measure(const std::function<std::unique_ptr<Engine>()>& make, unsigned call, bool paced = false,
               int passes = 1) {
    Result r{};
    const double mem0 = residentMB();
    const double t0 = wallSeconds();
    std::unique_ptr<Engine> e = make();
    r.buildSeconds = wallSeconds() - t0;
    r.memoryMB = residentMB() - mem0;
    // Real time: sleep to the deadline of period i from w0.
    auto waitForPeriod = [&](double w0, size_t i) {
        const double due = w0 + double(i) * call / kRate;
        const double now = wallSeconds();
        if (due > now) {
            timespec ts{time_t(due - now), long((due - now - double(time_t(due - now))) * 1e9)};
            nanosleep(&ts, nullptr);
        }
    };
    // latency: an impulse through a fresh engine (paced like the run)
    {
        std::unique_ptr<Engine> f = make();
        std::vector<float> in(call, 0.0f), outL(call), outR(call);
        in[0] = 1.0f;
        r.latency = -1;
        const double w0 = wallSeconds();
        for (unsigned p = 0; p < 20000 / call + 2 && r.latency < 0; ++p) {
            if (paced) waitForPeriod(w0, p);
            f->process(outL.data(), outR.data(), in.data(), in.data(), call);
            in[0] = 0.0f;
            for (unsigned i = 0; i < call; ++i)
                if (std::fabs(outL[i]) > 0.5f) {
                    r.latency = long(p) * call + i;
                    break;
                }
        }
    }
    const size_t calls = std::max<size_t>(1, size_t(gSeconds * kRate / call));
    std::vector<float> outL(call), outR(call);
    std::vector<float> input(2 * calls * call);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (float& v : input) v = d(rng);
    std::vector<double> times(calls, 1e300), pass(calls), p999s, maxes;
    double cpuTotal = 0;
    for (int p = 0; p < passes; ++p) {
        if (p > 0) e = make();
        // Warm up: a tenth of a second unmeasured (first touches of memory),
        // paced like the measured calls, so a convolver whose later
        // partitions run in their own threads is never driven ahead of them.
        const double wu = wallSeconds();
        for (size_t i = 0; i < kRate / 10 / call + 1; ++i) {
            if (paced) waitForPeriod(wu, i);
            e->process(outL.data(), outR.data(), input.data(), input.data() + call, call);
        }
        if (auto* z = dynamic_cast<Zita*>(e.get())) {
            r.lateCalls += -z->lateCalls;  // count the measured calls only
            r.stoppedCalls += -z->stoppedCalls;
        }
        const double c0 = cpuSeconds(), tc0 = threadCpuSeconds();
        const double w0 = wallSeconds() + double(call) / kRate;
        double inCalls = 0;
        for (size_t i = 0; i < calls; ++i) {
            if (paced) waitForPeriod(w0, i);
            const float* inL = &input[2 * i * call];
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            e->process(outL.data(), outR.data(), inL, inL + call, call);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            const double us = 1e6 * (double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec));
            times[i] = std::min(times[i], us);
            pass[i] = us;
            inCalls += us * 1e-6;
        }
        if (auto* z = dynamic_cast<Zita*>(e.get())) {
            r.lateCalls += z->lateCalls;
            r.stoppedCalls += z->stoppedCalls;
        }
        std::sort(pass.begin(), pass.end());
        p999s.push_back(percentile(pass, 0.999));
        maxes.push_back(pass.back());
        // The process's CPU without the calling thread's time outside the
        // calls (pacing, bookkeeping): the convolver's own threads count.
        const double cpu = (cpuSeconds() - c0) - (threadCpuSeconds() - tc0) + inCalls;
        cpuTotal += cpu;
    }
    r.cpuPerSecond = cpuTotal / passes / (double(calls) * call / kRate);
    std::sort(times.begin(), times.end());
    r.p50 = percentile(times, 0.5);
    r.p99 = percentile(times, 0.99);
    r.max = times.back();
    std::sort(p999s.begin(), p999s.end());
    std::sort(maxes.begin(), maxes.end());
    r.singleP999 = p999s[p999s.size() / 2];
    r.singleMax = maxes[maxes.size() / 2];
    return r;
}

void print(const char* name, unsigned call, const Result& r) {
    std::printf("  %-10s %6u  %9.4f  %6ld  %9.1f  %9.1f  %9.1f  %9.1f  %9.1f  %8ld  %8.3f  %8.2f", name, call,
                r.cpuPerSecond, r.lateCalls, r.p50, r.p99, r.max, r.singleP999, r.singleMax, r.latency, r.buildSeconds,
                r.memoryMB);
    if (r.stoppedCalls) std::printf("  (stopped: %ld calls)", r.stoppedCalls);
    std::printf("\n");
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: convbench [seconds of audio per row]   (default 1, at least 0.05)\n"
                 "Measures the zero-latency master convolvers (stereo, 48 kHz) beside zita-convolver (synchronous\n"
                 "and unpaced; asynchronous, paced at real time and continuing when late, beside ours paced the\n"
                 "same way), a plain FFTW overlap-save convolver and a direct FIR, for responses of 64 to 480000\n"
                 "taps and calls of 1 to 1024 frames: CPU seconds per second of audio (all threads), zita's late\n"
                 "cycles, per-call median, p99 and maximum (ours: smallest of three passes; single-pass p99.9 and\n"
                 "maximum beside them), latency, build time and heap memory. Takes several minutes.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc > 2 || (argc > 1 && !(std::atof(argv[1]) > 0))) {
        usage(stderr);
        return 2;
    }
    if (argc > 1) gSeconds = std::max(0.05, std::atof(argv[1]));
    std::printf("convbench: stereo convolution at 48 kHz, %.2f s of audio per row\n", gSeconds);
    std::printf("  (ours: p50, p99 and max are per-call times, the smallest of three passes over the same input;\n"
                "   1p p99.9 and 1p max: a single pass's (median over the three passes);\n"
                "   zita: synchronous mode, unpaced; zita-rt: asynchronous, calls paced at real time (warm-up too),\n"
                "   continuing when late; ours-rt: ours paced the same way, one pass;\n"
                "   late: measured calls in which zita reported a late partition;\n"
                "   cpu s/s: process CPU seconds per second of audio, all threads; times per call: microseconds of the\n"
                "   calling thread's CPU time (zita's worker threads count only in cpu s/s);\n"
                "   latency in samples from an input impulse; build in seconds; memory: heap MB the engine holds)\n");
    std::vector<std::string> goals;
    double singleLow = 1e300, singleHigh = 0, singleP999High = 0;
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
        std::printf("\nresponse of %u taps\n  %-10s %6s  %9s  %6s  %9s  %9s  %9s  %9s  %9s  %8s  %8s  %8s\n", L, "engine",
                    "call", "cpu s/s", "late", "p50 us", "p99 us", "max us", "1p p99.9", "1p max", "latency", "build s",
                    "mem MB");
        double ours64 = 0, zita64 = 0;
        for (unsigned call : {1u, 32u, 33u, 64u, 100u, 128u, 256u, 512u, 1024u}) {
            if (call == 1 && L > 16000) continue;  // one-sample calls on the longest responses take too long to run
            const Result r = measure([&] { return std::make_unique<Ours>(hL, hR, 1024); }, call, false, 3);
            print("ours", call, r);
            if (call == 64) ours64 = r.cpuPerSecond;
            if (call >= 32 && call <= 256) {
                if (r.max > 4 * r.p50) {
                    char g[160];
                    std::snprintf(g, sizeof g, "%u taps, calls of %u: maximum %.1f us is %.1f x the median", L, call,
                                  r.max, r.max / r.p50);
                    goals.push_back(g);
                }
                const double single = r.singleMax / r.p50;
                singleLow = std::min(singleLow, single);
                singleHigh = std::max(singleHigh, single);
                singleP999High = std::max(singleP999High, r.singleP999 / r.p50);
            }
        }
        for (unsigned call : {32u, 64u, 128u, 256u, 512u, 1024u}) {
            const Result r = measure([&] { return std::make_unique<Zita>(hL, hR, call, true); }, call);
            print("zita", call, r);
            if (call == 64) zita64 = r.cpuPerSecond;
        }
        double oursRt64 = 0;
        for (unsigned call : {32u, 64u, 128u, 256u}) {  // in real time, like zita-rt
            const Result r = measure([&] { return std::make_unique<Ours>(hL, hR, 1024); }, call, true);
            print("ours-rt", call, r);
            if (call == 64) oursRt64 = r.cpuPerSecond;
        }
        double zitaRt64 = 0;
        long zitaRt64Late = 0;
        for (unsigned call : {32u, 64u, 128u, 256u}) {  // in real time, asynchronous
            const Result r = measure([&] { return std::make_unique<Zita>(hL, hR, call, false); }, call, true);
            print("zita-rt", call, r);
            if (call == 64) {
                zitaRt64 = r.cpuPerSecond;
                zitaRt64Late = r.lateCalls;
            }
        }
        for (unsigned call : {32u, 64u, 128u, 256u, 512u, 1024u}) {
            if (L >= 144000 && call < 128) continue;  // thousands of partitions per call: too slow to be a peer
            print("fftw-ols", call, measure([&] { return std::make_unique<OverlapSave>(hL, hR, call); }, call));
        }
        if (L <= 2112)
            for (unsigned call : {32u, 64u, 128u, 256u, 512u, 1024u})
                print("fir", call, measure([&] { return std::make_unique<DirectFIR>(hL, hR); }, call));
        if (L >= 2112) {
            std::printf("  goal (calls of 64, from 2112 taps): ours %.4f <= zita %.4f cpu s/s: %s (ratio %.2f)\n", ours64,
                        zita64, ours64 <= zita64 ? "met" : "NOT met", ours64 / zita64);
            std::printf("        both in real time: ours-rt %.4f <= zita-rt %.4f: %s (ratio %.2f; zita late in %ld calls)\n",
                        oursRt64, zitaRt64, oursRt64 <= zitaRt64 ? "met" : "NOT met", oursRt64 / zitaRt64, zitaRt64Late);
        }
    }
    std::printf("\ngoal: per-call maximum within 4 x the median for calls of 32 to 256 frames: %s\n",
                goals.empty() ? "met for every row" : "NOT met in these rows:");
    for (const std::string& g : goals) std::printf("  %s\n", g.c_str());
    std::printf("      (per-call times the smallest of three passes); a single pass's maximum is %.1f to %.1f x the\n"
                "      median in those rows, its 99.9th percentile at most %.1f x\n",
                singleLow, singleHigh, singleP999High);
    return 0;
}
