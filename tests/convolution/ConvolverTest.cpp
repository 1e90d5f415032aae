// Master convolvers through one harness: accuracy against a direct
// convolution in double, any split of the input into calls, causality,
// Reset and empty calls.
#include "MasterHarness.h"

#include "convolution/ConvolverMasterLong.h"
#include "convolution/ConvolverMasterMidShort.h"
#include "convolution/ConvolverMasterShort.h"
#include "convolution/KaratsubaConvolver.h"
#include "fourier/RealOdd32.h"
#include "convolution/ConvolverMasterVeryShort.h"

#include <gtest/gtest.h>

using namespace brinmoor::convolution;
using namespace convtest;

namespace {

// The limit applies to the rms error of each channel. The largest error is printed by
// checkAccuracy for the log but never fails a test.
constexpr double kRmsLimitDB = -100.0;

// Couples a name for messages with a factory that returns the master through its base class, so
// the tests below can drive any of them with the same code. The instances are at namespace scope
// because the tables hold pointers to them.
struct Kind {
    const char* name;
    MasterFactory make;
};

const Kind kVeryShort{"VeryShort", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                          return std::unique_ptr<ConvolverMaster>(new ConvolverMasterVeryShort(l, r, n, m));
                      }};
// Same arguments as kVeryShort but the other class. Both take length 80 in the accuracy test, so
// one length is checked through two implementations.
const Kind kVeryShort2{"VeryShort2", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                           return std::unique_ptr<ConvolverMaster>(new ConvolverMasterVeryShort2(l, r, n, m));
                       }};

const Kind kMidShort{"MidShort", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                         return std::unique_ptr<ConvolverMaster>(new ConvolverMasterMidShort(l, r, n, m));
                     }};

const Kind kShort{"Short", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                      return std::unique_ptr<ConvolverMaster>(new ConvolverMasterShort(l, r, n, m));
                  }};

// Differs from kLongBuffered only in the last constructor argument, false here and true there.
const Kind kLong{"Long", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                     return std::unique_ptr<ConvolverMaster>(new ConvolverMasterLong(l, r, n, m, false));
                 }};
const Kind kLongBuffered{"LongBuf", [](const float* l, const float* r, uint64_t n, uint64_t m) {
                             return std::unique_ptr<ConvolverMaster>(new ConvolverMasterLong(l, r, n, m, true));
                         }};

struct Case {
    const Kind* kind;
    uint64_t length;
};

// Feeds two unrelated noise signals through one master in random calls and compares each channel
// with its own direct convolution. Both responses and both signals get different seeds, so swapped
// or mixed channels show up as an error. Callers derive the seed from length and maxFrames, which
// lets a failing row be repeated exactly.
void checkAccuracy(const Kind& kind, uint64_t length, uint64_t maxFrames, uint64_t signalLength, uint32_t seed) {
    const auto hL = decayingNoise(length, seed), hR = decayingNoise(length, seed + 1000);
    const auto xL = noise(signalLength, seed + 1), xR = noise(signalLength, seed + 2);
    auto master = kind.make(hL.data(), hR.data(), length, maxFrames);
    const auto out = run(*master, xL, xR, callSplits(signalLength, maxFrames, seed + 3));
    // An empty response must give silence. Exact zeros are required here, and the function returns
    // before a reference is computed, since an error relative to a silent reference would have no
    // meaning.
    if (length == 0) {
        for (size_t i = 0; i < signalLength; ++i) ASSERT_EQ(out.left[i], 0.0f);
        return;
    }
    const ErrorDB eL = errors(out.left, directConvolution(xL, hL));
    const ErrorDB eR = errors(out.right, directConvolution(xR, hR));
    // Shows the worse of the two channels in each figure, while the checks below look at the
    // channels one by one.
    std::printf("  %-11s L=%-6llu maxFrames=%-5llu largest %7.1f dB  rms %7.1f dB\n", kind.name,
                (unsigned long long)length, (unsigned long long)maxFrames, std::max(eL.largest, eR.largest),
                std::max(eL.rms, eR.rms));
    EXPECT_LT(eL.rms, kRmsLimitDB) << kind.name << " L=" << length << " maxFrames=" << maxFrames;
    EXPECT_LT(eR.rms, kRmsLimitDB) << kind.name << " L=" << length << " maxFrames=" << maxFrames;
}

}  // namespace

TEST(convolver, VeryShortMastersMatchTheDirectConvolution) {
    // Lengths lie around the point where the block size changes: 12 and 13, 16 and 17, 20 and 21.
    // Lengths 0 and 1 cover the empty response and the single tap.
    const Case cases[] = {{&kVeryShort, 0},  {&kVeryShort, 1},   {&kVeryShort, 5},   {&kVeryShort, 12},
                          {&kVeryShort2, 13}, {&kVeryShort2, 16}, {&kVeryShort, 17},  {&kVeryShort, 20},
                          {&kVeryShort2, 21}, {&kVeryShort2, 50}, {&kVeryShort2, 80}, {&kVeryShort, 80}};
    // The maxFrames values run from single samples, through 3 (less than a block of 4) and 8
    // (exactly a block of 8), to 33, which fits neither, and 256, which spans many blocks.
    for (const Case& c : cases)
        for (uint64_t maxFrames : {1, 3, 8, 33, 256})
            checkAccuracy(*c.kind, c.length, maxFrames, 1500, uint32_t(c.length * 7 + maxFrames));
}

// Calls covering [0, k) and then the rest, each part split at random.
std::vector<uint64_t> splitAt(uint64_t k, uint64_t total, uint64_t maxFrames, uint32_t seed) {
    // No call crosses k, because the first part's calls add up to k before the second part starts.
    // With k = 300, samples 299 and 300 are never in the same call. k must not exceed total, as
    // the subtraction is unsigned and would wrap.
    auto calls = callSplits(k, maxFrames, seed);
    for (uint64_t n : callSplits(total - k, maxFrames, seed + 1)) calls.push_back(n);
    return calls;
}

// Any split of the input gives the same output: each master against itself
// fed in one-sample calls. Causality: output returned before input k was
// given does not depend on it (within one call, the samples of a block share
// one spectrum, so rounding may reach a sample from later ones in that call).
TEST(convolver, VeryShortCausalAndSplitIndependent) {
    for (const Kind* kind : {&kVeryShort, &kVeryShort2}) {
        const uint64_t length = 37, maxFrames = 64, total = 600;
        const auto h = decayingNoise(length, 4);
        const auto x = noise(total, 5);
        // Each comparison gets a master of its own, because a master keeps input history from one
        // run call to the next and would add the tail of the earlier signal.
        auto a = kind->make(h.data(), h.data(), length, maxFrames);
        auto b = kind->make(h.data(), h.data(), length, maxFrames);
        const auto whole = run(*a, x, x, splitAt(300, total, maxFrames, 6));
        // Single-sample calls take a different path through the block arithmetic than longer
        // calls, so the two outputs agree within a tolerance and not bit for bit.
        const auto single = run(*b, x, x, std::vector<uint64_t>(total, 1));
        for (size_t i = 0; i < total; ++i) EXPECT_NEAR(whole.left[i], single.left[i], 1e-5) << kind->name << " " << i;
        // Changing later input leaves earlier output bit for bit.
        auto c = kind->make(h.data(), h.data(), length, maxFrames);
        auto x2 = x;
        // Flips the sign from sample 300 on. The split at 300 keeps flipped and unflipped samples
        // out of a common call, which the exact comparison below relies on.
        for (size_t i = 300; i < total; ++i) x2[i] = -x2[i];
        // The split seed must be 6 again, as for the first run. Other call sizes would round
        // differently and break the bit-for-bit comparison even for a causal master.
        const auto changed = run(*c, x2, x2, splitAt(300, total, maxFrames, 6));
        for (size_t i = 0; i < 300; ++i) ASSERT_EQ(changed.left[i], whole.left[i]) << kind->name << " " << i;
        // An impulse at k gives exact zeros before k.
        std::vector<float> imp(total, 0.0f);
        // The impulse is the first sample of a call because the run below splits at 250. Its
        // response ends at sample 286, well inside the 600 samples.
        imp[250] = 1.0f;
        auto d = kind->make(h.data(), h.data(), length, maxFrames);
        const auto out = run(*d, imp, imp, splitAt(250, total, maxFrames, 7));
        for (size_t i = 0; i < 250; ++i) ASSERT_EQ(out.left[i], 0.0f) << kind->name << " " << i;
        for (size_t i = 0; i < length; ++i) EXPECT_NEAR(out.left[250 + i], h[i], 1e-5) << kind->name << " " << i;
    }
}

TEST(convolver, VeryShortResetAndEmptyCalls) {
    for (const Kind* kind : {&kVeryShort, &kVeryShort2}) {
        const uint64_t length = 20, maxFrames = 40, total = 500;
        const auto h = decayingNoise(length, 8);
        const auto x = noise(total, 9);
        auto fresh = kind->make(h.data(), h.data(), length, maxFrames);
        const auto splits = callSplits(total, maxFrames, 10);
        // The reference for both exact checks below. They reuse the same splits, so every rounding
        // step repeats and equality can be demanded.
        const auto expected = run(*fresh, x, x, splits);
        auto used = kind->make(h.data(), h.data(), length, maxFrames);
        run(*used, noise(333, 11), noise(333, 12), callSplits(333, maxFrames, 13));  // ends mid-block
        // The 333 samples before this leave a partial block behind with either block size: 333 =
        // 83 * 4 + 1 = 41 * 8 + 5. Reset has to drop that position as well as the stored input, or
        // the next run would start out of step.
        used->Reset();
        const auto again = run(*used, x, x, splits);
        for (size_t i = 0; i < total; ++i) ASSERT_EQ(again.left[i], expected.left[i]) << kind->name << " " << i;
        // Empty calls anywhere change nothing.
        std::vector<uint64_t> withEmpty;
        // Puts a zero-length call in front of each real one, including the first, so empty calls
        // meet a new master as well as one in the middle of a block.
        for (uint64_t n : splits) {
            withEmpty.push_back(0);
            withEmpty.push_back(n);
        }
        auto e = kind->make(h.data(), h.data(), length, maxFrames);
        const auto empties = run(*e, x, x, withEmpty);
        for (size_t i = 0; i < total; ++i) ASSERT_EQ(empties.left[i], expected.left[i]) << kind->name << " " << i;
    }
}

// 12 taps in blocks of 4 and the same plus one zero in blocks of 8 agree;
// a unit impulse response passes the input through.
TEST(convolver, VeryShortEdgeCases) {
    const uint64_t total = 400, maxFrames = 16;
    const auto x = noise(total, 14);
    auto h12 = decayingNoise(12, 15);
    auto h13 = h12;
    // The added zero leaves the convolution unchanged but raises the length to 13, so both classes
    // must produce the same signal from different block sizes.
    h13.push_back(0.0f);
    ConvolverMasterVeryShort four(h12.data(), h12.data(), 12, maxFrames);
    ConvolverMasterVeryShort2 eight(h13.data(), h13.data(), 13, maxFrames);
    const auto splits = callSplits(total, maxFrames, 16);
    const auto a = run(four, x, x, splits), b = run(eight, x, x, splits);
    for (size_t i = 0; i < total; ++i) EXPECT_NEAR(a.left[i], b.left[i], 1e-5) << i;
    // A response of one tap equal to 1 makes the input its own reference, so no direct convolution
    // is needed.
    const float unit[1] = {1.0f};
    for (uint64_t maxF : {1, 5, 64}) {
        ConvolverMasterVeryShort one(unit, unit, 1, maxF);
        const auto y = run(one, x, x, callSplits(total, maxF, 17));
        for (size_t i = 0; i < total; ++i) EXPECT_NEAR(y.left[i], x[i], 1e-6) << "maxFrames " << maxF << " " << i;
    }
}

// The mid-short master at its own lengths, and its pieces at shorter ones
// (they need 128 samples): long responses with short signals.
TEST(convolver, MidShortMasterMatchesTheDirectConvolution) {
    // The maxFrames values 128 and 129 straddle the shortest length, and 6000 exceeds the longest
    // response. Sanitized builds cut the signal to 3000 samples, shorter than the longest response
    // of 4736 taps.
    for (uint64_t length : {128, 200, 1000, 2113, 3000, 4736})
        for (uint64_t maxFrames : {1, 33, 128, 129, 1024, 6000})
            checkAccuracy(kMidShort, length, maxFrames, kSanitized ? 3000 : 7000, uint32_t(length + maxFrames));
}

TEST(convolver, MidShortCausalResetAndEmptyCalls) {
    const uint64_t length = 2113, maxFrames = 300, total = 5000;
    // Left and right responses differ while both channels get the same input, so any difference in
    // the outputs comes from the responses and a mix-up of the two would be seen.
    const auto hL = decayingNoise(length, 20), hR = decayingNoise(length, 21);
    const auto x = noise(total, 22);
    ConvolverMasterMidShort a(hL.data(), hR.data(), length, maxFrames);
    const auto splits = splitAt(2500, total, maxFrames, 23);
    const auto expected = run(a, x, x, splits);
    // an impulse at 2500: exact zeros before it, then the response
    std::vector<float> imp(total, 0.0f);
    imp[2500] = 1.0f;
    ConvolverMasterMidShort b(hL.data(), hR.data(), length, maxFrames);
    const auto y = run(b, imp, imp, splits);
    for (size_t i = 0; i < 2500; ++i) ASSERT_EQ(y.left[i], 0.0f) << i;
    // The response length ends this loop, as 2113 is less than the 2500 samples left after the
    // impulse. The other bound keeps the index inside the output if the constants change.
    for (size_t i = 0; i < total - 2500 && i < length; ++i) {
        EXPECT_NEAR(y.left[2500 + i], hL[i], 1e-5) << i;
        EXPECT_NEAR(y.right[2500 + i], hR[i], 1e-5) << i;
    }
    // Reset after a run that stops mid-block equals a fresh master; empty calls change nothing.
    run(a, noise(777, 24), noise(777, 25), callSplits(777, maxFrames, 26));
    // Without this the 777 samples just fed would still ring through the 2113 taps and add to the
    // start of the next run.
    a.Reset();
    std::vector<uint64_t> withEmpty;
    for (uint64_t n : splits) {
        withEmpty.push_back(0);
        withEmpty.push_back(n);
    }
    // Checks Reset and empty calls in one run, so a mismatch can come from either. The nonzero
    // calls are those of the expected run, which allows exact equality.
    const auto again = run(a, x, x, withEmpty);
    for (size_t i = 0; i < total; ++i) {
        ASSERT_EQ(again.left[i], expected.left[i]) << i;
        ASSERT_EQ(again.right[i], expected.right[i]) << i;
    }
}

TEST(convolver, ShortMasterMatchesTheDirectConvolution) {
    // The lengths start at 32 with 33 next to it, and maxFrames has 31, 32 and 33, so both the
    // response and the calls fall just below, on or just above that size.
    for (uint64_t length : {32, 33, 81, 300, 1000, 2112})
        for (uint64_t maxFrames : {1, 31, 32, 33, 100, 4096})
            checkAccuracy(kShort, length, maxFrames, 5000, uint32_t(length * 3 + maxFrames));
}

TEST(convolver, ShortMasterCausalResetAndUnitImpulse) {
    const uint64_t length = 81, maxFrames = 100, total = 3000;
    // A one followed by 80 zeros: the master runs at its full length of 81 taps, yet the output
    // must equal the input. Any leakage from the zero taps shows directly.
    std::vector<float> unit(length, 0.0f);
    unit[0] = 1.0f;
    const auto x = noise(total, 30);
    for (uint64_t maxF : {uint64_t(1), uint64_t(33), maxFrames}) {
        ConvolverMasterShort m(unit.data(), unit.data(), length, maxF);
        const auto y = run(m, x, x, callSplits(total, maxF, 31));
        for (size_t i = 0; i < total; ++i) ASSERT_NEAR(y.left[i], x[i], 1e-6) << "maxFrames " << maxF << " " << i;
    }
    const auto h = decayingNoise(length, 32);
    ConvolverMasterShort a(h.data(), h.data(), length, maxFrames);
    // The split at 1500 makes the impulse below open a call, so no earlier output shares a call
    // with it and exact zeros can be expected.
    const auto splits = splitAt(1500, total, maxFrames, 33);
    const auto expected = run(a, x, x, splits);
    std::vector<float> imp(total, 0.0f);
    imp[1500] = 1.0f;
    ConvolverMasterShort b(h.data(), h.data(), length, maxFrames);
    const auto y = run(b, imp, imp, splits);
    for (size_t i = 0; i < 1500; ++i) ASSERT_EQ(y.left[i], 0.0f) << i;
    run(a, noise(555, 34), noise(555, 35), callSplits(555, maxFrames, 36));
    a.Reset();
    std::vector<uint64_t> withEmpty;
    for (uint64_t n : splits) {
        withEmpty.push_back(0);
        withEmpty.push_back(n);
    }
    const auto again = run(a, x, x, withEmpty);
    for (size_t i = 0; i < total; ++i) ASSERT_EQ(again.left[i], expected.left[i]) << i;
}

TEST(convolver, KaratsubaAlignmentAndPartitions) {
    struct Row {
        char useCacheLine;
        uint64_t n, minAlignment, expected;
    };
    // With useCacheLine 0 the minimum comes back unchanged, whatever n is. With 1 the result may
    // be larger, as n = 64 with a minimum of 32 gives 64, but in no row is it below the minimum:
    // 128 stays 128.
    const Row rows[] = {{0, 64, 32, 32}, {0, 7, 32, 32}, {1, 64, 32, 64}, {1, 64, 128, 128},
                        {1, 8, 32, 32},  {1, 20, 32, 32}, {1, 24, 32, 32}, {1, 12, 16, 64},
                        {1, 4, 16, 16},  {1, 20, 16, 32}};
    for (const Row& r : rows)
        EXPECT_EQ(KaratsubaConvolverGetAlignment(r.useCacheLine, r.n, r.minAlignment), r.expected)
            << "n=" << r.n << " min=" << r.minAlignment;
    // 40 taps: two partitions, a direct filter; partition 0 is taps 0..39
    // padded, partition 1 taps 32..39 padded. One channel: block length 64.
    const auto h = decayingNoise(40, 37);
    // The null second response selects a single channel. The returned raw pointer is owned by the
    // caller, here through the unique_ptr.
    std::unique_ptr<KaratsubaConvolver> k(makeKaratsubaConvolver(h.data(), nullptr, 40, 32, 0, 1));
    EXPECT_EQ(k->GetTotalBlocks(), 2u);
    EXPECT_EQ(k->GetBlockLen(), 64u);
    EXPECT_EQ(k->GetInputPointerRight(), k->GetInputPointerLeft() + 64);
    // Drive it: an impulse block at slot 0 returns the partitions' taps.
    brinmoor::fourier::RealOdd32 ro;
    std::vector<float> block(32, 0.0f), out(32);
    block[0] = 1.0f;
    // The spectrum goes straight into the convolver's own input storage, at slot 0. It has to be
    // there before RunStart, which is given only the output and the position.
    ro.ForwardFFT(k->GetInputPointerLeft(), block.data());
    std::vector<float> spec(64);
    k->RunStart(spec.data(), 0);
    // The taps are expected back without any factor, so the scaling of the transform pair is
    // already settled by this point.
    ro.InverseFFT(out.data(), spec.data());
    // block 0 into block 1: taps 32..63 of partition 0 (taps 32..39, then zeros)
    for (int j = 0; j < 32; ++j) EXPECT_NEAR(out[j], j < 8 ? h[32 + j] : 0.0f, 1e-6) << j;
}

TEST(convolver, LongMasterMatchesTheDirectConvolution) {
    struct Row {
        const Kind* kind;
        uint64_t length;
    };
    // The buffered form is checked from 4700 taps up and the other from 1568, with lengths near
    // 4700 and 16000 in both.
    const Row rows[] = {{&kLong, 1568}, {&kLong, 3000}, {&kLong, 4737}, {&kLong, 9000}, {&kLong, 16000},
                        {&kLongBuffered, 4700}, {&kLongBuffered, 6000}, {&kLongBuffered, 16001}};
    // The signal is longer than the response by 5000 samples, or 2000 in sanitized builds, so even
    // the last tap meets input. For 16000 taps that is 21000 or 18000 samples.
    for (const Row& r : rows)
        for (uint64_t maxFrames : {1, 33, 512, 4096})
            checkAccuracy(*r.kind, r.length, maxFrames, r.length + (kSanitized ? 2000 : 5000),
                          uint32_t(r.length + maxFrames));
}
