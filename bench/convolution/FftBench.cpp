// fftbench: the convolution library's transforms, kernels and filters beside
// FFTW doing the same work, in one run. Every table times its contestants in
// interleaved rounds (each round runs every contestant once, in a rotating
// order, for about the same time), so a change of machine load falls on all
// of them alike; it prints min/median/max ns per call over the rounds and
// the ratio of the medians.
//
//   fftbench [seconds per table row, default 0.2]
#include "common/Common.h"
#include "common/Platform.h"
#include "convolution/Filters.h"
#include "fourier/FTcomplex.h"
#include "fourier/FTreal_odd.h"
#include "fourier/RealOdd32.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace brinmoor;

namespace {

double gSeconds = 0.2;
constexpr int kRounds = 51;

// One contestant of a table: runs its call reps times.
struct Contestant {
    std::string name;
    std::function<void(uint64_t reps)> run;
};

// The call is inlined into the loop, so the timing holds no indirect call
// beyond what the contestant itself makes.
template <class F>
Contestant contestant(std::string name, F f) {
    return {std::move(name), [f](uint64_t reps) mutable {
                for (uint64_t i = 0; i < reps; ++i) f();
            }};
}

struct Spread {
    double min, median, max;  // ns per call over the rounds
};

// The thread's own CPU time in seconds: time the thread spends preempted on
// a shared machine is not counted against whichever contestant was running.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// kRounds interleaved rounds; each contestant runs about gSeconds / kRounds
// per round, the first in the order moving on by one every round.
std::vector<Spread> interleaved(std::vector<Contestant>& cs) {
    const double batchSeconds = gSeconds / kRounds;
    std::vector<uint64_t> reps(cs.size(), 1);
    for (size_t c = 0; c < cs.size(); ++c) {  // calibrate, warming each up
        for (;;) {
            const double t0 = threadSeconds();
            cs[c].run(reps[c]);
            const double s = threadSeconds() - t0;
            if (s > batchSeconds / 10) {
                reps[c] = std::max<uint64_t>(1, uint64_t(double(reps[c]) * batchSeconds / s));
                break;
            }
            reps[c] *= 2;
        }
    }
    std::vector<std::vector<double>> ns(cs.size());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < cs.size(); ++k) {
            const size_t c = (size_t(round) + k) % cs.size();
            const double t0 = threadSeconds();
            cs[c].run(reps[c]);
            ns[c].push_back(1e9 * (threadSeconds() - t0) / double(reps[c]));
        }
    }
    std::vector<Spread> out;
    for (auto& v : ns) {
        std::sort(v.begin(), v.end());
        out.push_back({v.front(), v[v.size() / 2], v.back()});
    }
    return out;
}

struct Floats {
    std::unique_ptr<float, common::AlignedDeleter> p;
    explicit Floats(size_t n) : p(common::AllocFloats(n, 64)) {
        std::mt19937 rng{static_cast<unsigned>(n)};
        std::uniform_real_distribution<float> d(-1, 1);
        for (size_t i = 0; i < n; ++i) p.get()[i] = d(rng);
    }
    float* get() { return p.get(); }
};

void header(const char* unit) {
    std::printf("  %-40s %9s %9s %9s   %s\n", "", "min", "median", "max", unit);
}

void spreadRow(const std::string& name, const Spread& s, const char* ratioText = "") {
    std::printf("  %-40s %9.1f %9.1f %9.1f   %s\n", name.c_str(), s.min, s.median, s.max, ratioText);
}

std::string ratioGoal(double ratio, double goal) {
    char t[96];
    std::snprintf(t, sizeof t, "%.3f  (goal <= %.2f: %s)", ratio, goal, ratio <= goal ? "met" : "NOT met");
    return t;
}

// FFTW's plans of one size and direction: split arrays laid out as the
// layer's (imaginary parts right behind the real parts) and interleaved.
// Each is given the choice the layer makes for itself: FFTW's estimated,
// measured and patient plans, timed against each other in interleaved rounds,
// and the fastest kept.
struct FftwPeers {
    int n;
    float *si, *so;
    fftwf_complex *ci, *co;
    fftwf_plan split = nullptr, inter = nullptr;
    const char* splitRigour = "";
    const char* interRigour = "";
    FftwPeers(int n_, bool inverse) : n(n_) {
        si = fftwf_alloc_real(2 * n);
        so = fftwf_alloc_real(2 * n);
        ci = fftwf_alloc_complex(n);
        co = fftwf_alloc_complex(n);
        fftwf_iodim dim{n, 1, 1};
        const unsigned rigours[3] = {FFTW_ESTIMATE, FFTW_MEASURE, FFTW_PATIENT};
        fftwf_plan splits[3], inters[3];
        for (int r = 0; r < 3; ++r) {
            // The split transform is the forward one; the inverse swaps real
            // and imaginary parts on both sides, as the layer does.
            splits[r] = inverse ? fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, si + n, si, so + n, so, rigours[r])
                                : fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, si, si + n, so, so + n, rigours[r]);
            inters[r] = fftwf_plan_dft_1d(n, ci, co, inverse ? FFTW_BACKWARD : FFTW_FORWARD, rigours[r]);
        }
        std::mt19937 rng{static_cast<unsigned>(n)};
        std::uniform_real_distribution<float> d(-1, 1);
        for (int i = 0; i < n; ++i) {
            si[i] = ci[i][0] = d(rng);
            si[n + i] = ci[i][1] = d(rng);
        }
        split = fastest(splits, splitRigour);
        inter = fastest(inters, interRigour);
    }
    ~FftwPeers() {
        fftwf_destroy_plan(split);
        fftwf_destroy_plan(inter);
        fftwf_free(si);
        fftwf_free(so);
        fftwf_free(ci);
        fftwf_free(co);
    }
    FftwPeers(const FftwPeers&) = delete;
    FftwPeers& operator=(const FftwPeers&) = delete;

private:
    // The fastest of three plans by the median of interleaved rounds; the
    // others are destroyed.
    // Plans FFTW could not make are left out; none at all ends the bench.
    static fftwf_plan fastest(fftwf_plan (&plans)[3], const char*& rigour) {
        static const char* const names[3] = {"estimate", "measure", "patient"};
        std::vector<Contestant> cs;
        std::vector<size_t> made;
        for (size_t c = 0; c < 3; ++c)
            if (fftwf_plan p = plans[c]) {
                cs.push_back(contestant("plan", [p] { fftwf_execute(p); }));
                made.push_back(c);
            }
        if (made.empty()) {
            std::fprintf(stderr, "fftbench: FFTW made no plan\n");
            std::exit(1);
        }
        const std::vector<Spread> s = interleaved(cs);
        size_t best = 0;
        for (size_t k = 1; k < made.size(); ++k)
            if (s[k].median < s[best].median) best = k;
        for (size_t k = 0; k < made.size(); ++k)
            if (k != best) fftwf_destroy_plan(plans[made[k]]);
        rigour = names[made[best]];
        return plans[made[best]];
    }
};

void complexTransforms() {
    std::printf("\nComplex transforms through the layer beside FFTW's fastest own plans (ns per transform)\n");
    header("ratio of medians");
    for (int n : {64, 128}) {
        std::unique_ptr<fourier::FourierTransformComplex> ft(fourier::CreateFourierTransformComplex(n, 64));
        Floats in(2 * n), out(2 * n);
        for (bool inverse : {false, true}) {
            FftwPeers peers(n, inverse);
            float* i = in.get();
            float* o = out.get();
            fourier::FourierTransformComplex* t = ft.get();
            std::vector<Contestant> cs;
            if (inverse)
                cs.push_back(contestant("ours", [=] { t->InverseTransform(o, o + n, i, i + n, 1); }));
            else
                cs.push_back(contestant("ours", [=] { t->ForwardTransform(o, o + n, i, i + n, 1); }));
            fftwf_plan split = peers.split, inter = peers.inter;
            cs.push_back(contestant("split", [=] { fftwf_execute(split); }));
            cs.push_back(contestant("interleaved", [=] { fftwf_execute(inter); }));
            const std::vector<Spread> s = interleaved(cs);
            const char* dir = inverse ? "inverse" : "forward";
            char name[80], ratio[64];
            std::snprintf(name, sizeof name, "%d-point %s, split through the layer", n, dir);
            spreadRow(name, s[0]);
            std::snprintf(name, sizeof name, "  FFTW split plan (%s), same layout", peers.splitRigour);
            spreadRow(name, s[1], ratioGoal(s[0].median / s[1].median, 1.05).c_str());
            std::snprintf(name, sizeof name, "  FFTW interleaved plan (%s)", peers.interRigour);
            std::snprintf(ratio, sizeof ratio, "%.3f  (ours / interleaved)", s[0].median / s[2].median);
            spreadRow(name, s[2], ratio);
        }
    }
}

// FFTW's real transforms of n points, r2c then c2r, out of place.
struct FftwRealPair {
    float *r, *back;
    fftwf_complex* c;
    fftwf_plan f, b;
    explicit FftwRealPair(int n) {
        r = fftwf_alloc_real(n);
        c = fftwf_alloc_complex(n / 2 + 1);
        back = fftwf_alloc_real(n);
        f = fftwf_plan_dft_r2c_1d(n, r, c, FFTW_MEASURE);
        b = fftwf_plan_dft_c2r_1d(n, c, back, FFTW_MEASURE);
        for (int i = 0; i < n; ++i) r[i] = float(i % 7) * 0.1f;
    }
    ~FftwRealPair() {
        fftwf_destroy_plan(f);
        fftwf_destroy_plan(b);
        fftwf_free(r);
        fftwf_free(c);
        fftwf_free(back);
    }
    FftwRealPair(const FftwRealPair&) = delete;
    FftwRealPair& operator=(const FftwRealPair&) = delete;
    void run() const {
        fftwf_execute(f);
        fftwf_execute(b);
    }
};

void realPairRows(const char* name, Contestant ours, int n) {
    FftwRealPair peer(n);
    const FftwRealPair* p = &peer;
    std::vector<Contestant> cs{std::move(ours), contestant("fftw", [p] { p->run(); })};
    const std::vector<Spread> s = interleaved(cs);
    spreadRow(name, s[0]);
    char peerName[64];
    std::snprintf(peerName, sizeof peerName, "  FFTW r2c + c2r, %d points", n);
    spreadRow(peerName, s[1], ratioGoal(s[0].median / s[1].median, 1.0).c_str());
}

void realOddTransforms() {
    std::printf("\nReal transforms, forward plus inverse (ns per pair)\n");
    header("ratio of medians, ours / FFTW");
    {
        fourier::RealOdd32 r;
        Floats in(32), spec(64), out(32);
        fourier::RealOdd32* rp = &r;
        float *i = in.get(), *sp = spec.get(), *o = out.get();
        realPairRows("RealOdd32 (64 samples)", contestant("ours", [=] {
                         rp->ForwardFFT(sp, i);
                         rp->InverseFFT(o, sp);
                     }),
                     64);
    }
    {
        fourier::FourierTransformRealOdd r(256, 64);
        Floats in(256), spec(256), out(256);
        fourier::FourierTransformRealOdd* rp = &r;
        float *i = in.get(), *sp = spec.get(), *o = out.get();
        realPairRows("FourierTransformRealOdd(256)", contestant("ours", [=] {
                         rp->FTAndReorder(sp, i, 256);
                         rp->ReorderAndIFT(o, sp);
                     }),
                     256);
    }
}

void multAccum() {
    std::printf("\nSpectrum multiply-accumulate (do_block_mult_accum_c_for) beside the same loop in plain C++\n");
    header("ns per call; ratio of medians, plain / ours");
    const uint64_t len = 64;
    for (uint64_t stages : {8, 32}) {
        Floats dst(len), a(len * stages), b(len * stages);
        float* d = dst.get();
        const float* pa0 = a.get();
        const float* pb0 = b.get();
        std::vector<Contestant> cs;
        cs.push_back(contestant("ours", [=] { convolution::do_block_mult_accum_c_for(d, pa0, pb0, len, stages); }));
        cs.push_back(contestant("plain", [=] {
            const float* pa = pa0;
            const float* pb = pb0;
            for (uint64_t s = 0; s < stages; ++s, pa += len, pb += len)
                for (uint64_t g = 0; g < len; g += 8)
                    for (int l = 0; l < 4; ++l) {
                        const float ar = pa[g + l], ai = pa[g + 4 + l], br = pb[g + l], bi = pb[g + 4 + l];
                        d[g + l] += ar * br - ai * bi;
                        d[g + 4 + l] += ar * bi + ai * br;
                    }
        }));
        const std::vector<Spread> s = interleaved(cs);
        const double flops = double(stages) * double(len / 2) * 8.0;
        char name[80], ratio[64];
        std::snprintf(name, sizeof name, "64 floats x %llu stages (%.2f GFLOP/s)", (unsigned long long)stages,
                      flops / s[0].median);
        spreadRow(name, s[0]);
        std::snprintf(name, sizeof name, "  same, plain C++ (%.2f GFLOP/s)", flops / s[1].median);
        std::snprintf(ratio, sizeof ratio, "%.2f", s[1].median / s[0].median);
        spreadRow(name, s[1], ratio);
    }
}

void filterNests() {
    std::printf("\nBlock filters, ns per position (64-float blocks, direct base of 12 blocks, Run through whole cycles)\n");
    header("x previous (medians), (2/3)^k, goal: each level >= 20 % cheaper than the form it replaces");
    const uint64_t blk = 64;
    for (int depth = 1; depth <= 3; ++depth) {
        uint64_t n = 12;
        for (int i = 0; i < depth; ++i) n *= 3;
        Floats ring(n * blk), H(n * blk), out(blk);
        const float* Hb = H.get() + (n - 1) * blk;
        float* r = ring.get();
        float* o = out.get();
        std::vector<std::unique_ptr<convolution::GenericFilter>> filters;
        std::vector<uint64_t> positions(size_t(depth) + 1, 0);
        std::vector<Contestant> cs;
        for (int k = 0; k <= depth; ++k) {  // k three-way levels over a direct base of n / 3^k blocks
            std::vector<uint32_t> levels(size_t(k), convolution::kLevelThreeWay);
            levels.push_back(convolution::kLevelDirect);
            filters.emplace_back(convolution::GenericFilter::CreateFilter(n * blk, blk, levels.data(), 64));
            convolution::GenericFilter* f = filters.back().get();
            for (uint64_t s = 0; s < n; ++s) f->RunStart(o, r, Hb, s);
            uint64_t* s = &positions[size_t(k)];
            cs.push_back(contestant("filter", [=] {
                f->Run(o, r, Hb, r, Hb, *s);
                *s = (*s + 1) % n;
            }));
        }
        const std::vector<Spread> s = interleaved(cs);
        for (int k = 0; k <= depth; ++k) {
            char name[64], verdict[96];
            if (k == 0) {
                std::snprintf(name, sizeof name, "FilterDirect, %llu blocks", (unsigned long long)n);
                spreadRow(name, s[0]);
                continue;
            }
            std::snprintf(name, sizeof name, "  Filter3 x%d", k);
            const double ratio = s[size_t(k)].median / s[size_t(k) - 1].median;
            std::snprintf(verdict, sizeof verdict, "%.2f   %.3f   %s", ratio, std::pow(2.0 / 3.0, k),
                          ratio <= 0.8 ? "met" : "NOT met");
            spreadRow(name, s[size_t(k)], verdict);
        }
    }
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: fftbench [seconds per table row]   (default 0.2; from 0.01 to 60)\n"
                 "Measures the convolution library's complex and real-odd transforms, its multiply-accumulate\n"
                 "kernel and its filter nests beside FFTW (single precision) or plain C++ doing the same work,\n"
                 "in %d interleaved rounds: min/median/max ns per call and the ratio of the medians.\n",
                 kRounds);
}

// A number of seconds: the whole argument, finite, within the bench's range.
bool parseSeconds(const char* text, double* seconds) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0.01 || v > 60) return false;
    *seconds = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], &gSeconds))) {
        usage(stderr);
        return 2;
    }
    std::printf("fftbench: convolution library against FFTW (single precision), %d interleaved rounds\n", kRounds);
    complexTransforms();
    realOddTransforms();
    multAccum();
    filterNests();
    return 0;
}
