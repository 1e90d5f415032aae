// CalculateOutput allocates nothing: every master, driven with seeded call
// splits, under the plug-in host's allocation counter.
#include "MasterHarness.h"

#include "convolution/ConvolverAPI.h"
#include "testhosts/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace convtest;

// Setup, buffers and call splits are all allocated before counting begins, so the count covers
// just the processing calls and, for the plain masters, the reset.
TEST(convolver_alloc, ProcessingAllocatesNothing) {
    // Without a working counter, a count of zero would prove nothing.
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    // By the library's selection by length, 10 and 50 reach the two very short masters, 1000 the
    // short one, 3000 the mid-short one, and 9000 and 17000 the long one.
    for (unsigned long L : {10ul, 50ul, 1000ul, 3000ul, 9000ul, 17000ul}) {
        const uint64_t maxFrames = 700, total = L + 6000;
        const auto h = decayingNoise(L, 1);
        const auto x = noise(total, 2);
        ConvolverMaster* m = nullptr;
        ASSERT_EQ(vuroInitConvolverStereo(h.data(), h.data(), L, maxFrames, &m), 0);
        std::vector<float> outL(total), outR(total);
        const auto calls = callSplits(total, maxFrames, 3);
        kelt_alloc_counter_begin();
        uint64_t pos = 0;
        for (uint64_t n : calls) {
            vuroCalculateCurrentOutputStereo(outL.data() + pos, outR.data() + pos, x.data() + pos, x.data() + pos, n, m);
            pos += n;
        }
        vuroResetConvolver(m);
        // Counting stops before the expectation and the master's release, so neither can affect
        // the result.
        const size_t allocations = kelt_alloc_counter_end();
        EXPECT_EQ(allocations, 0u) << "L=" << L;
        vuroEndConvolver(m);
    }
    {
        const unsigned long L = 3000;
        const uint64_t maxFrames = 700, total = 9000;
        const auto h = decayingNoise(L, 4);
        const auto x = noise(total, 5);
        ConvolverMasterVardecay* m = nullptr;
        ASSERT_EQ(vuroInitConvolverVariableDecayStereo(h.data(), h.data(), L, maxFrames, &m), 0);
        std::vector<float> out(total);
        const auto calls = callSplits(total, maxFrames, 6);
        kelt_alloc_counter_begin();
        uint64_t pos = 0;
        for (uint64_t n : calls) {
            // One node spans the whole call, so its length has to equal the call's n frames.
            DecayNode node{0.9995, n};
            // Both channels write to the same buffer, since only allocations are checked here and
            // not the output.
            vuroCalculateCurrentOutputVariableDecayStereo(out.data() + pos, out.data() + pos, x.data() + pos,
                                                          x.data() + pos, n, &node, 1, m);
            pos += n;
        }
        EXPECT_EQ(kelt_alloc_counter_end(), 0u);
        vuroEndConvolverVariableDecay(m);
    }
}
