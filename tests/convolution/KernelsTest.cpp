// Vector kernels against scalar loops in double, the envelope kernels' group
// rule and carried factor, and the aligned allocator.
#include "Oracle.h"

#include "common/Common.h"
#include "common/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

using namespace brinmoor::convolution;
using namespace brinmoor::common;
using namespace convtest;

namespace {

// Checks the vector kernels by running them on seeded buffers and comparing with plain double
// loops, held in a table so that one loop covers every kernel at several lengths. The envelope
// tests feed ones, so the output is the gain itself, and they carry level, last factor and inverse
// between calls as a caller would. The remaining tests cover stops on a zero stage count, aligned
// allocation and unit conversions. The constant below marks floats that must stay unwritten; it is
// far from the gains expected around it.
constexpr float kSentinel = 1234.5f;

// dst and two sources of three blocks each, plus a sentinel tail.
struct Buffers {
    // Both the block length handed to the kernel and the stride between blocks. A kernel that
    // skips a remainder still finds its second block at len, not at the shortened length.
    uint64_t len;
    Floats dst, a, b;
    // References for dst and a only, since some kernels write back into a. They hold doubles, so
    // the scalar loops add almost no rounding of their own.
    std::vector<double> dstRef, aRef;
    // The seeds depend on n alone, so a failure at one length repeats exactly. Room for 4n + 16
    // floats also covers reads at an offset: with n = 8 and offset 12 the last read is a[19],
    // inside 48 floats.
    explicit Buffers(uint64_t n) : len(n), dst(4 * n + 16), a(4 * n + 16), b(4 * n + 16) {
        fillRandom(dst.get(), 4 * n + 16, uint32_t(n));
        fillRandom(a.get(), 4 * n + 16, uint32_t(n + 1));
        fillRandom(b.get(), 4 * n + 16, uint32_t(n + 2));
        // Must come before dstRef is copied, so that the reference expects the same tail and a
        // write past the blocks shows up as a difference.
        for (uint64_t i = 0; i < 16; ++i) dst[4 * n + i] = kSentinel;
        dstRef.assign(dst.get(), dst.get() + 4 * n + 16);
        aRef.assign(a.get(), a.get() + 4 * n + 16);
    }
};

// One kernel under test, paired with its scalar model. run changes dst and sometimes a; reference
// changes only dstRef and aRef.
struct KernelRow {
    const char* name;
    // With step 8, a length of 67 is processed up to 64 and the last three floats must keep their
    // old values. Step 1 means that no remainder is skipped.
    uint64_t step;  // the kernel ignores a remainder of the length below this
    std::function<void(Buffers&)> run;
    std::function<void(Buffers&, uint64_t)> reference;  // over the processed length
};

// Adds a times b to d for complex numbers stored as four real parts followed by four imaginary
// parts: a[0] pairs with a[4], a[1] with a[5]. n must be a multiple of 8, which the callers get
// from step 8.
void complexMultAccum(std::vector<double>& d, const float* a, const float* b, uint64_t n) {
    for (uint64_t g = 0; g < n; g += 8)
        for (int l = 0; l < 4; ++l) {
            const double ar = a[g + l], ai = a[g + 4 + l], br = b[g + l], bi = b[g + 4 + l];
            d[g + l] += ar * br - ai * bi;
            d[g + 4 + l] += ar * bi + ai * br;
        }
}

}  // namespace

TEST(kernels, BlockKernelsMatchScalarLoops) {
    const KernelRow rows[] = {
        {"do_block_adds34", 4, [](Buffers& B) { do_block_adds34(B.dst.get(), B.a.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] += double(B.a[i]) + B.a[B.len + i] + B.a[2 * B.len + i];
         }},
        {"do_block_adds34_saving", 4, [](Buffers& B) { do_block_adds34_saving(B.dst.get(), B.a.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) {
                 // The sum of blocks two and three is stored back over block two and then reused
                 // for dst. Working on aRef leaves B.a untouched for the kernel, and the later
                 // comparison of a checks the stored sum.
                 const double c = B.aRef[B.len + i] + B.aRef[2 * B.len + i];
                 B.aRef[B.len + i] = c;
                 B.dstRef[i] += B.aRef[i] + c;
             }
         }},
        {"do_block_adds_s1", 4, [](Buffers& B) { do_block_adds_s1(B.dst.get(), B.a.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] += double(B.a[i]) + B.a[B.len + i];
         }},
        {"do_block_adds_s9", 4, [](Buffers& B) { do_block_adds_s9(B.dst.get(), B.a.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] += double(B.a[i]) + B.a[2 * B.len + i];
         }},
        {"do_block_sub_single", 4, [](Buffers& B) { do_block_sub_single(B.dst.get(), B.a.get(), 8, B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] = double(B.a[8 + i]) - B.a[i];
         }},
        {"do_block_sub1", 16, [](Buffers& B) { do_block_sub1(B.dst.get(), nullptr, B.a.get(), B.b.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] = double(B.a[i]) - B.b[i];
         }},
        {"do_block_sub_dual2", 4,
         [](Buffers& B) { do_block_sub_dual2(B.dst.get(), B.a.get(), B.dst.get() + B.len, B.b.get(), 12, B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) {
                 // Two independent differences in one call: a fills the first block of dst, b the
                 // second. Offset 12 is a multiple of four but not of eight.
                 B.dstRef[i] = double(B.a[12 + i]) - B.a[i];
                 B.dstRef[B.len + i] = double(B.b[12 + i]) - B.b[i];
             }
         }},
        {"do_block_multadd_inplace", 4, [](Buffers& B) { do_block_multadd_inplace(B.dst.get(), B.a.get(), 0.375f, B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] += 0.375 * B.a[i];
         }},
        {"do_block_mult_c", 8, [](Buffers& B) { do_block_mult_c(B.dst.get(), B.a.get(), B.b.get(), B.len); },
         [](Buffers& B, uint64_t n) {
             // Clearing only the processed part makes the accumulating helper act as an overwrite,
             // while the skipped remainder keeps its random values.
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] = 0.0;
             complexMultAccum(B.dstRef, B.a.get(), B.b.get(), n);
         }},
        {"do_block_mult_accum_c_for x3", 8,
         [](Buffers& B) { do_block_mult_accum_c_for(B.dst.get(), B.a.get(), B.b.get(), B.len, 3); },
         [](Buffers& B, uint64_t n) {
             // Stages lie B.len apart even when fewer floats are processed: at length 67, stage 1
             // starts at 67 though stage 0 ends at 64.
             for (int s = 0; s < 3; ++s) complexMultAccum(B.dstRef, B.a.get() + s * B.len, B.b.get() + s * B.len, n);
         }},
        {"do_block_mult_c_for x3", 8,
         [](Buffers& B) { do_block_mult_c_for(B.dst.get(), B.a.get(), B.b.get(), B.len, 3); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) B.dstRef[i] = 0.0;
             for (int s = 0; s < 3; ++s) complexMultAccum(B.dstRef, B.a.get() + s * B.len, B.b.get() + s * B.len, n);
         }},
        {"multInplaceConst", 1, [](Buffers& B) { multInplaceConst(B.dst.get(), B.a.get(), -1.5f, B.len); },
         [](Buffers& B, uint64_t n) {
             for (uint64_t i = 0; i < n; ++i) {
                 // This kernel scales both buffers in place, so both references change, over the
                 // full length.
                 B.dstRef[i] *= -1.5;
                 B.aRef[i] *= -1.5;
             }
         }},
    };
    for (const KernelRow& row : rows) {
        // The lengths reach the remainder cases: 8 is below step 16, so nothing may be written; 36
        // leaves 4 over for steps 8 and 16; 67 leaves 3 over for step 4.
        for (uint64_t len : {8, 16, 36, 40, 64, 67, 136}) {
            Buffers B(len);
            const uint64_t processed = len - len % row.step;
            // The reference goes first because most of the scalar loops read B.a and B.b directly
            // and need them as they were before the kernel ran.
            row.reference(B, processed);
            row.run(B);
            // Runs over all four blocks and the tail, not just the processed part, so a stray
            // write into the remainder or a neighbouring block fails too.
            for (uint64_t i = 0; i < 4 * len + 16; ++i) {
                // The tolerance is absolute near zero and relative for large values, so cancelling
                // differences do not fail on float rounding.
                ASSERT_NEAR(B.dst[i], B.dstRef[i], 1e-5 * (1 + std::fabs(B.dstRef[i])))
                    << row.name << " len=" << len << " dst[" << i << "]";
                ASSERT_NEAR(B.a[i], B.aRef[i], 1e-5 * (1 + std::fabs(B.aRef[i])))
                    << row.name << " len=" << len << " a[" << i << "]";
            }
        }
    }
}

// Length 8 is one full complex group, which leaves the stage count of zero as the only invalid
// argument.
TEST(kernels, MultAccumWithoutStagesStops) {
    Floats d(8), a(8), b(8);
    EXPECT_DEATH(do_block_mult_accum_c_for(d.get(), a.get(), b.get(), 8, 0), "stages != 0");
    EXPECT_DEATH(do_block_mult_c_for(d.get(), a.get(), b.get(), 8, 0), "stages != 0");
}

namespace {
// Gains a one-channel BoostInput applies to an input of ones.
std::vector<float> boostGains(uint64_t n, std::vector<DecayNode> nodes, double level = 1.0,
                              double last = std::numeric_limits<double>::quiet_NaN(), double inv = 1.0) {
    // Ones as input turn the output into the gains, and the sentinel shows which samples were not
    // written. The default NaN for last equals no factor, so the first node cannot pass for a
    // repeat and its inverse is computed anew.
    std::vector<float> in(n, 1.0f), out(n, kSentinel);
    BoostInput(out.data(), nullptr, in.data(), nullptr, n, &level, nodes.data(), nodes.size(), &last, &inv);
    return out;
}
}  // namespace

TEST(kernels, EnvelopeGroupsOfFourAndTheLastThreeSamples) {
    struct Row {
        const char* situation;
        uint64_t n;
        std::vector<DecayNode> nodes;
        std::vector<float> gains;
    };
    const float S = kSentinel;
    const Row rows[] = {
        {"one node, whole groups", 8, {{0.5, 8}}, {1, 2, 4, 8, 16, 32, 64, 128}},
        {"boundary inside a group: the new factor from the group's start", 12, {{0.5, 6}, {0.25, 100}},
         {1, 2, 4, 8, 16, 64, 256, 1024, 4096, 16384, 65536, 262144}},
        {"boundary in the last three samples: exactly at the boundary", 7, {{0.5, 5}, {0.25, 100}},
         {1, 2, 4, 8, 16, 32, 128}},
        {"samples beyond the nodes are not written", 12, {{0.5, 8}}, {1, 2, 4, 8, 16, 32, 64, 128, S, S, S, S}},
        {"a zero-length node only changes the factor", 8, {{0.5, 0}, {0.25, 8}}, {1, 4, 16, 64, 256, 1024, 4096, 16384}},
        {"fewer than four samples", 3, {{0.5, 10}}, {1, 2, 4}},
    };
    for (const Row& r : rows) {
        const std::vector<float> got = boostGains(r.n, r.nodes);
        ASSERT_EQ(got.size(), r.gains.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], r.gains[i]) << r.situation << " sample " << i;
    }
}

TEST(kernels, BoostInputCarriesItsFactorAcrossCalls) {
    // A node that repeats the last factor keeps the carried inverse factor,
    // so two calls give the gains of one.
    const std::vector<float> whole = boostGains(16, {{0.9, 16}});
    // These three are the caller's state: each call reads them and leaves them ready for the next
    // sample.
    double level = 1.0, last = std::numeric_limits<double>::quiet_NaN(), inv = 1.0;
    std::vector<float> in(16, 1.0f), out(16, 0.0f);
    const DecayNode first{0.9, 8}, second{0.9, 8};
    BoostInput(out.data(), nullptr, in.data(), nullptr, 8, &level, &first, 1, &last, &inv);
    EXPECT_DOUBLE_EQ(last, 0.9);
    EXPECT_DOUBLE_EQ(inv, 1.0 / 0.9);
    BoostInput(out.data() + 8, nullptr, in.data() + 8, nullptr, 8, &level, &second, 1, &last, &inv);
    // Exact equality is possible because the split at 8 falls between groups of four, so both runs
    // form the same groups.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], whole[i]) << i;
    // The carried inverse is what a repeated factor uses, even when it does
    // not match the factor (the caller's state rules).
    double level2 = 1.0, last2 = 0.5, inv2 = 3.0;
    std::vector<float> o2(4);
    const DecayNode same{0.5, 4};
    BoostInput(o2.data(), nullptr, in.data(), nullptr, 4, &level2, &same, 1, &last2, &inv2);
    // A fresh inverse of 0.5 would give 2 here and a final level of 16. The carried 3 gives 3, and
    // 3^4 = 81 after four samples.
    EXPECT_FLOAT_EQ(o2[1], 3.0f);
    EXPECT_DOUBLE_EQ(level2, 81.0);
}

TEST(kernels, EnvelopesTreatBothChannelsAlike) {
    // Ten samples make two groups of four and two single samples, so both paths run for both
    // channels.
    const uint64_t n = 10;
    Floats inL(n), inR(n), outL(n), outR(n), aL(n), aR(n), bL(n), bR(n), oL(n), oR(n);
    fillRandom(inL.get(), n, 1);
    fillRandom(inR.get(), n, 2);
    fillRandom(aL.get(), n, 3);
    fillRandom(aR.get(), n, 4);
    fillRandom(bL.get(), n, 5);
    fillRandom(bR.get(), n, 6);
    const DecayNode nodes[] = {{0.8, 5}, {0.7, 5}};
    double level = 2.0, last = 1.0, inv = 1.0;
    BoostInput(outL.get(), outR.get(), inL.get(), inR.get(), n, &level, nodes, 2, &last, &inv);
    // The one-channel gains serve as reference, so they need the same starting level, last factor
    // and inverse as the stereo call.
    const std::vector<float> g = boostGains(n, {{0.8, 5}, {0.7, 5}}, 2.0, 1.0, 1.0);
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(outL[i], inL[i] * g[i]) << i;
        EXPECT_FLOAT_EQ(outR[i], inR[i] * g[i]) << i;
    }
    // The output envelope: the factor itself as multiplier, out = (a + b) gain.
    double outLevel = 1.0;
    AttenuateOutput(oL.get(), oR.get(), aL.get(), aR.get(), bL.get(), bR.get(), n, &outLevel, nodes, 2);
    // groups: [0..3] factor 0.8; [4..7] crosses 5 -> 0.7; then 8, 9 one by one at 0.7
    double gain = 1.0;
    std::vector<double> expected;
    // The gain is stored before it is multiplied, so sample 0 gets 1 and sample 4 gets 0.8^4 =
    // 0.4096.
    for (int i = 0; i < 4; ++i, gain *= 0.8) expected.push_back(gain);
    for (int i = 4; i < 10; ++i, gain *= 0.7) expected.push_back(gain);
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(oL[i], (aL[i] + bL[i]) * expected[i], 1e-6) << i;
        EXPECT_NEAR(oR[i], (aR[i] + bR[i]) * expected[i], 1e-6) << i;
    }
    // The level left behind is the gain for the sample after the last one: 0.8^4 * 0.7^6, about
    // 0.0482.
    EXPECT_NEAR(outLevel, gain, 1e-12);
}

TEST(kernels, AlignedAllocation) {
    struct Row {
        size_t alignment, offset, expectedModulus, expectedRemainder;
    };
    // An alignment of 0 still has to give 16-byte alignment. The offset shifts the returned
    // address itself: alignment 64 with offset 16 means address % 64 == 16.
    const Row rows[] = {{0, 0, 16, 0}, {16, 0, 16, 0}, {64, 0, 64, 0}, {32, 0, 32, 0}, {64, 16, 64, 16}, {4096, 0, 4096, 0}};
    for (const Row& r : rows) {
        for (size_t size : {size_t(1), size_t(100), size_t(1) << 20}) {
            auto* p = static_cast<unsigned char*>(MallocAligned(size, r.alignment, r.offset));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.expectedModulus, r.expectedRemainder)
                << "alignment " << r.alignment << " offset " << r.offset;
            for (size_t i = 0; i < size; ++i) p[i] = 0xA5;  // the whole block is usable
            FreeAligned(p);
        }
    }
    FreeAligned(nullptr);
    // Adding just the alignment to this size would wrap around to 55, so the request has to fail
    // rather than return a tiny block.
    EXPECT_EQ(MallocAligned(SIZE_MAX - 8, 64, 0), nullptr);
}

TEST(kernels, QueriesAndConversions) {
    uint64_t level = 0;
    EXPECT_EQ(GetSIMDSupportLevel(&level), 0);
    EXPECT_EQ(level, 6u);
    int32_t line = 0, assoc = 0;
    EXPECT_EQ(GetL2CacheInfo(&line, &assoc, nullptr), 0);
    EXPECT_EQ(line, 64);
    EXPECT_EQ(assoc, 6);
    EXPECT_TRUE(isCurrentCPUSupported());
    EXPECT_EQ(getMinimumBufferMultiple(), 32u);
    struct Row {
        double dB, energy, amplitude;
    };
    // Energy is 10^(dB/10) and amplitude 10^(dB/20), so -20 dB is 0.01 in energy but 0.1 in
    // amplitude. The same rows check the way back to dB.
    for (const Row& r : {Row{0, 1, 1}, Row{10, 10, std::sqrt(10.0)}, Row{-20, 0.01, 0.1}, Row{6, 3.9810717, 1.9952623}}) {
        EXPECT_NEAR(DBToEnergy(r.dB), r.energy, 1e-6 * r.energy);
        EXPECT_NEAR(DBToAmplitude(r.dB), r.amplitude, 1e-6 * r.amplitude);
        EXPECT_NEAR(EnergyToDB(r.energy), r.dB, 1e-6);
        EXPECT_NEAR(AmplitudeToDB(r.amplitude), r.dB, 1e-6);
    }
}
