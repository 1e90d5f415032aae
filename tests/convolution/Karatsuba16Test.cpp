// The 16-way Karatsuba convolvers driven block by block as their processor
// drives them: forward slices, sixteen stages, inverse slices.
#include "Oracle.h"

#include "convolution/DistributedRealOddRad4.h"
#include "convolution/KaratsubaConvolver16Way.h"
#include "convolution/StepwiseComplexRad4.h"
#include "fourier/FTcomplex.h"

#include <gtest/gtest.h>

using namespace brinmoor::convolution;
using namespace convtest;

namespace {

struct Transforms {
    StepwiseComplexRad4 stepwise{256, 64};
    DistributedRealOddRad4 distributed{2048, 8, 64};
    std::unique_ptr<brinmoor::fourier::FourierTransformComplex> complex64{
        brinmoor::fourier::CreateFourierTransformComplex(64, 64)};
};

// Output block n for input block n, for every block of x (a multiple of 1024).
std::vector<float> drive(KaratsubaConvolver16Way& k, const std::vector<float>& x,
                         const std::function<void(uint64_t)>& beforeBlock = nullptr) {
    std::vector<float> y(x.size());
    for (uint64_t b = 0; b * 1024 < x.size(); ++b) {
        if (beforeBlock) beforeBlock(b);
        for (uint64_t s = 0; s < 8; ++s) k.PreForwardInput(&x[1024 * b], s);
        for (uint64_t s = 0; s < 16; ++s) k.ProcessStage(s);
        for (uint64_t s = 0; s < 8; ++s) k.PostInverseOutput(&y[1024 * b], s);
    }
    return y;
}

std::vector<float> response(uint64_t n, uint32_t seed) {
    std::vector<float> h(n);
    fillRandom(h.data(), n, seed);
    return h;
}

}  // namespace

TEST(convolver_karatsuba16, ImpulseResponsesPlaceTheInputWhereTheContractSays) {
    Transforms t;
    const auto x = response(8 * 1024, 1);
    {   // h[1024] = 1: output block n equals input block n
        std::vector<float> h(3000, 0.0f);
        h[1024] = 1.0f;
        KaratsubaConvolver16Way k(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get(), 0);
        EXPECT_EQ(k.GetTotalPartitions(), 3u);
        const auto y = drive(k, x);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-5) << i;
    }
    {   // only h[0]: the output is silent (the tap lies before the first output block)
        std::vector<float> h(3000, 0.0f);
        h[0] = 1.0f;
        KaratsubaConvolver16Way k(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get(), 0);
        const auto y = drive(k, x);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], 0.0f, 1e-5) << i;
    }
    {   // an input impulse at 500 of block 0: output block 0 sample t = h[t + 524]
        const auto h = response(3000, 2);
        std::vector<float> imp(4096, 0.0f);
        imp[500] = 1.0f;
        KaratsubaConvolver16Way k(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get(), 0);
        const auto y = drive(k, imp);
        for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(y[i], h[i + 524], 1e-5) << i;
    }
}

TEST(convolver_karatsuba16, BufferedAndDecayFormsEqualTheBase) {
    Transforms t;
    const auto h = response(6000, 3);
    const auto x = response(16 * 1024, 4);
    KaratsubaConvolver16Way base(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get(), 0);
    const auto y = drive(base, x);
    KaratsubaConvolver16WayBuffered buffered(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get());
    const auto yb = drive(buffered, x);
    EXPECT_LT(errorDB(yb.data(), y, y.size()), -110.0);
    KaratsubaConvolver16WayVardecay decay(h.data(), h.size(), 0, &t.stepwise, &t.distributed, t.complex64.get());
    const uint64_t P = decay.GetTotalPartitions();
    // attenuation 1 at every cycle boundary (the last slot of each cycle)
    const auto yd = drive(decay, x, [&](uint64_t b) {
        if (b % P == P - 1) decay.SetCycleBoundaryAttenuation(1.0f);
    });
    // the first cycle has no previous one: compare from the second cycle on
    EXPECT_LT(errorDB(yd.data() + 1024 * P, std::vector<float>(y.begin() + 1024 * P, y.end()), y.size() - 1024 * P),
              -110.0);
    // Reset restarts the cycle: the same input gives the same output.
    base.Reset();
    const auto again = drive(base, x);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(again[i], y[i]) << i;
}

TEST(convolver_karatsuba16, MisuseStops) {
    Transforms t;
    const auto h = response(4096, 5);
    EXPECT_DEATH(KaratsubaConvolver16WayBuffered(h.data(), 4096, 0, &t.stepwise, &t.distributed, t.complex64.get()),
                 "impulse_length > BUFFERED_PARTITIONS \\* STAGE2_BUFFER_SIZE");
    KaratsubaConvolver16WayVardecay decay(h.data(), 4096, 0, &t.stepwise, &t.distributed, t.complex64.get());
    EXPECT_DEATH(decay.SetCycleBoundaryAttenuation(1.0f), "_curFilterBlock == _filterTotalBlocks - 1");
}
