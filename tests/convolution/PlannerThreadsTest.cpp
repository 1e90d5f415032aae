// Two threads building, running and releasing transforms of many sizes at
// once: the platform FFT's planner must be serialised process-wide.
#include "Oracle.h"

#include "fourier/FTcomplex.h"
#include "fourier/FTreal_odd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brinmoor::fourier;
using namespace convtest;

namespace {

// inverse(forward(x)) = N x, for a range of lengths of every kind
bool buildAndRun(uint32_t seed, std::atomic<int>& failures) {
    const uint64_t lengths[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 12, 20, 28, 36, 44, 60, 96, 100, 1000};
    // Sanitizers slow the run, so those builds do 2 rounds instead of 6.
    for (int round = 0; round < (kSanitized ? 2 : 6); ++round) {
        for (uint64_t n : lengths) {
            // Each transform is released at the end of its iteration, so one thread's teardown can
            // overlap the other's planning.
            std::unique_ptr<FourierTransformComplex> ft(CreateFourierTransformComplex(n, 64));
            Floats x(2 * n), X(2 * n), y(2 * n);
            fillRandom(x.get(), 2 * n, seed + uint32_t(n));
            ft->ForwardTransform(X.get(), X.get() + n, x.get(), x.get() + n, 1);
            ft->InverseTransform(y.get(), y.get() + n, X.get(), X.get() + n, 1);
            std::vector<double> ref(2 * n);
            for (uint64_t i = 0; i < 2 * n; ++i) ref[i] = double(n) * x[i];
            const double err = errorDB(y.get(), ref, 2 * n);
            // -100 dB is an error of 1e-5 relative to the RMS. Both threads report through the
            // shared atomic, which the test checks after the joins.
            if (err > -100.0) {
                ++failures;
                std::printf("  N=%llu round trip %.1f dB\n", (unsigned long long)n, err);
            }
            // Only building, running and releasing matter here: the result overwrites X, which the
            // round trip has finished with, and is not compared.
            FourierTransformRealOdd ro(2 * n, 64);
            ro.FTAndReorder(X.get(), x.get(), 2 * n);
        }
    }
    return true;
}

}  // namespace

TEST(fourier_threads, TwoThreadsBuildTransformsAtOnce) {
    std::atomic<int> failures{0};
    // The lambdas hold failures by reference, so both joins must come before the count is read and
    // goes out of scope.
    std::thread a([&] { buildAndRun(1, failures); });
    std::thread b([&] { buildAndRun(2, failures); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}
