// fftbench: the convolution library's transforms, kernels and filters beside
// FFTW doing the same work, in one run. Prints ns per call and the ratio.
//
//   fftbench [seconds per row, default 0.2]
#include "common/Common.h"
#include "common/Platform.h"
#include "convolution/Filters.h"
#include "fourier/FTcomplex.h"
#include "fourier/FTreal_odd.h"
#include "fourier/RealOdd32.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace brinmoor;

namespace {

double gSeconds = 0.2;

// Best of five runs of the mean ns per call over about gSeconds / 5 each.
double nsPerCall(const std::function<void()>& f) {
    using clock = std::chrono::steady_clock;
    uint64_t reps = 1;
    for (;;) {  // calibrate
        const auto t0 = clock::now();
        for (uint64_t i = 0; i < reps; ++i) f();
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        if (s > gSeconds / 50) {
            reps = std::max<uint64_t>(1, uint64_t(reps * (gSeconds / 5) / s));
            break;
        }
        reps *= 2;
    }
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = clock::now();
        for (uint64_t i = 0; i < reps; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::nano>(clock::now() - t0).count() / double(reps));
    }
    return best;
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

void row(const char* name, double ours, double peer, const char* peerName, double goalRatio) {
    const double ratio = ours / peer;
    std::printf("  %-38s %9.1f   %-26s %9.1f   %6.2f   %s\n", name, ours, peerName, peer, ratio,
                goalRatio > 0 ? (ratio <= goalRatio ? "met" : "NOT met") : "");
}

void complexTransforms() {
    std::printf("\nComplex transforms, forward (ns per transform)\n");
    std::printf("  %-38s %9s   %-26s %9s   %6s   %s\n", "ours", "ns", "FFTW", "ns", "ratio", "goal <= 1.10");
    for (int n : {64, 128}) {
        std::unique_ptr<fourier::FourierTransformComplex> ft(fourier::CreateFourierTransformComplex(n, 64));
        Floats in(2 * n), out(2 * n);
        const double ours = nsPerCall([&] { ft->ForwardTransform(out.get(), out.get() + n, in.get(), in.get() + n, 1); });
        fftwf_complex* a = fftwf_alloc_complex(n);
        fftwf_complex* b = fftwf_alloc_complex(n);
        fftwf_plan p = fftwf_plan_dft_1d(n, a, b, FFTW_FORWARD, FFTW_PATIENT);  // as the layer plans these sizes
        for (int i = 0; i < n; ++i) a[i][0] = a[i][1] = 0.5f;
        const double peer = nsPerCall([&] { fftwf_execute(p); });
        char name[64], peerName[64];
        std::snprintf(name, sizeof name, "%d-point split, through the layer", n);
        std::snprintf(peerName, sizeof peerName, "%d-point interleaved plan", n);
        row(name, ours, peer, peerName, 1.10);
        const double inv = nsPerCall([&] { ft->InverseTransform(out.get(), out.get() + n, in.get(), in.get() + n, 1); });
        std::snprintf(name, sizeof name, "%d-point split inverse", n);
        row(name, inv, peer, peerName, 1.10);
        // For reference: FFTW's own split plan on the same arrays (the layer's work without the layer).
        float* si = fftwf_alloc_real(2 * n);
        float* so = fftwf_alloc_real(2 * n);
        fftwf_iodim dim{n, 1, 1};
        fftwf_plan sp = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, si, si + n, so, so + n, FFTW_PATIENT);
        for (int i = 0; i < 2 * n; ++i) si[i] = 0.25f;
        const double split = nsPerCall([&] { fftwf_execute(sp); });
        row("  FFTW's own split plan, no layer", split, peer, peerName, 0);
        fftwf_destroy_plan(sp);
        fftwf_free(si);
        fftwf_free(so);
        fftwf_destroy_plan(p);
        fftwf_free(a);
        fftwf_free(b);
    }
}

// FFTW's real transforms of n points, r2c then c2r, out of place.
double fftwRealPair(int n) {
    float* r = fftwf_alloc_real(n);
    fftwf_complex* c = fftwf_alloc_complex(n / 2 + 1);
    float* back = fftwf_alloc_real(n);
    fftwf_plan f = fftwf_plan_dft_r2c_1d(n, r, c, FFTW_MEASURE);
    fftwf_plan b = fftwf_plan_dft_c2r_1d(n, c, back, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) r[i] = float(i % 7) * 0.1f;
    const double ns = nsPerCall([&] {
        fftwf_execute(f);
        fftwf_execute(b);
    });
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(b);
    fftwf_free(r);
    fftwf_free(c);
    fftwf_free(back);
    return ns;
}

void realOddTransforms() {
    std::printf("\nReal transforms, forward plus inverse (ns per pair)\n");
    std::printf("  %-38s %9s   %-26s %9s   %6s   %s\n", "ours", "ns", "FFTW", "ns", "ratio", "goal <= 1.00");
    {
        fourier::RealOdd32 r;
        Floats in(32), spec(64), out(32);
        const double ours = nsPerCall([&] {
            r.ForwardFFT(spec.get(), in.get());
            r.InverseFFT(out.get(), spec.get());
        });
        row("RealOdd32 (64 samples)", ours, fftwRealPair(64), "r2c + c2r, 64 points", 1.0);
    }
    {
        fourier::FourierTransformRealOdd r(256, 64);
        Floats in(256), spec(256), out(256);
        const double ours = nsPerCall([&] {
            r.FTAndReorder(spec.get(), in.get(), 256);
            r.ReorderAndIFT(out.get(), spec.get());
        });
        row("FourierTransformRealOdd(256)", ours, fftwRealPair(256), "r2c + c2r, 256 points", 1.0);
    }
}

void multAccum() {
    std::printf("\nSpectrum multiply-accumulate (do_block_mult_accum_c_for)\n");
    std::printf("  %-38s %9s   %-26s %9s   %6s\n", "ours", "GFLOP/s", "scalar loop", "GFLOP/s", "ratio");
    const uint64_t len = 64;
    for (uint64_t stages : {8, 32}) {
        Floats dst(len), a(len * stages), b(len * stages);
        const double flops = double(stages) * double(len / 2) * 8.0;
        const double ours = nsPerCall([&] { convolution::do_block_mult_accum_c_for(dst.get(), a.get(), b.get(), len, stages); });
        auto scalar = [&] {
            float* d = dst.get();
            const float* pa = a.get();
            const float* pb = b.get();
            for (uint64_t s = 0; s < stages; ++s, pa += len, pb += len)
                for (uint64_t g = 0; g < len; g += 8)
                    for (int l = 0; l < 4; ++l) {
                        const float ar = pa[g + l], ai = pa[g + 4 + l], br = pb[g + l], bi = pb[g + 4 + l];
                        d[g + l] += ar * br - ai * bi;
                        d[g + 4 + l] += ar * bi + ai * br;
                    }
        };
        const double peer = nsPerCall(scalar);
        char name[64];
        std::snprintf(name, sizeof name, "64 floats x %llu stages", (unsigned long long)stages);
        std::printf("  %-38s %9.2f   %-26s %9.2f   %6.2f\n", name, flops / ours, "same, plain C++", flops / peer,
                    peer / ours);
    }
}

void filterNests() {
    std::printf("\nBlock filters, ns per position (64-float blocks, direct base of 12 blocks, Run through whole cycles)\n");
    std::printf("  %-30s %9s   %-12s %-9s %s\n", "filter", "ns", "x previous", "(2/3)^k", "goal: each level >= 20 % cheaper than the form it replaces");
    const uint64_t blk = 64;
    for (int depth = 1; depth <= 3; ++depth) {
        uint64_t n = 12;
        for (int i = 0; i < depth; ++i) n *= 3;
        Floats ring(n * blk), H(n * blk), out(blk);
        const float* Hb = H.get() + (n - 1) * blk;
        double previous = 0;
        for (int k = 0; k <= depth; ++k) {  // k three-way levels over a direct base of n / 3^k blocks
            std::vector<uint32_t> levels(size_t(k), convolution::kLevelThreeWay);
            levels.push_back(convolution::kLevelDirect);
            std::unique_ptr<convolution::GenericFilter> f(
                convolution::GenericFilter::CreateFilter(n * blk, blk, levels.data(), 64));
            for (uint64_t s = 0; s < n; ++s) f->RunStart(out.get(), ring.get(), Hb, s);
            uint64_t s = 0;
            const double ns = nsPerCall([&] {
                f->Run(out.get(), ring.get(), Hb, ring.get(), Hb, s);
                s = (s + 1) % n;
            });
            char name[64];
            if (k == 0)
                std::snprintf(name, sizeof name, "FilterDirect, %llu blocks", (unsigned long long)n);
            else
                std::snprintf(name, sizeof name, "  Filter3 x%d", k);
            if (k == 0) {
                std::printf("  %-30s %9.1f\n", name, ns);
            } else {
                const double ratio = ns / previous;
                std::printf("  %-30s %9.1f   %-12.2f %-9.3f %s\n", name, ns, ratio, std::pow(2.0 / 3.0, k),
                            ratio <= 0.8 ? "met" : "NOT met");
            }
            previous = ns;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || argc > 2 || (argc > 1 && !(std::atof(argv[1]) > 0))) {
        std::fprintf(help ? stdout : stderr,
                     "usage: fftbench [seconds per row]   (default 0.2, at least 0.01)\n"
                     "Measures the convolution library's complex and real-odd transforms, its multiply-accumulate\n"
                     "kernels and its filter nests beside FFTW doing the same work (single precision), in ns per\n"
                     "call with the ratio, best of 5.\n");
        return help ? 0 : 2;
    }
    if (argc > 1) gSeconds = std::max(0.01, std::atof(argv[1]));
    std::printf("fftbench: convolution library against FFTW (single precision), best of 5\n");
    complexTransforms();
    realOddTransforms();
    multAccum();
    filterNests();
    return 0;
}
