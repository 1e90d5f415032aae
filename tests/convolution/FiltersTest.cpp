// Block filters driven as their owners drive them, on seeded random spectra,
// against FilterDirect and a brute-force sum in double; the level chooser.
#include "Oracle.h"

#include "common/Constants.h"
#include "convolution/Filters.h"

#include <gtest/gtest.h>

#include <memory>

using namespace brinmoor::convolution;
using namespace convtest;

namespace {

// Errors (dB relative to the brute-force result's RMS) measured on the
// build machine: about -140 dB for all forms; the three-way forms add
// differences, so their error sits a few dB above the direct form's.
constexpr double kLimitDB = -115.0;

// Complex product of two blocks in the four-lane layout, added in double.
void addProduct(std::vector<double>& acc, const float* a, const float* b, uint64_t blk) {
    for (uint64_t g = 0; g < blk; g += 8)
        for (int l = 0; l < 4; ++l) {
            const double ar = a[g + l], ai = a[g + 4 + l], br = b[g + l], bi = b[g + 4 + l];
            acc[g + l] += ar * br - ai * bi;
            acc[g + 4 + l] += ar * bi + ai * br;
        }
}

// An impulse response of n blocks stored descending: block i at base - i*blk.
struct Impulse {
    Floats data;
    uint64_t blk;
    Impulse(uint64_t n, uint64_t b, uint32_t seed) : data(n * b), blk(b) { fillRandom(data.get(), n * b, seed); }
    const float* base() const { return data.get() + data.size() - blk; }
    const float* block(uint64_t i) const { return base() - i * blk; }
};

std::unique_ptr<GenericFilter> makeFilter(uint64_t n, uint64_t blk, std::vector<uint32_t> levels) {
    return std::unique_ptr<GenericFilter>(GenericFilter::CreateFilter(n * blk, blk, levels.data(), 64));
}

}  // namespace

// RunStart through the first cycle, Run afterwards, one ring for both
// cycles: every form gives the full convolution over the n partitions.
TEST(filters, NestedFormsEqualTheDirectFormBlockForBlock) {
    struct Row {
        const char* name;
        uint64_t n;
        std::vector<uint32_t> levels;
    };
    const Row rows[] = {
        {"direct 11", 11, {kLevelDirect}},
        {"three-way over 4", 12, {kLevelThreeWay, kLevelDirect}},
        {"three-way twice over 3", 27, {kLevelThreeWay, kLevelThreeWay, kLevelDirect}},
        {"three-way three times over 2", 54, {kLevelThreeWay, kLevelThreeWay, kLevelThreeWay, kLevelDirect}},
        {"vardecay over 4", 12, {kLevelThreeWayVardecay, kLevelDirect}},
        {"vardecay twice over 9", 81, {kLevelThreeWayVardecay, kLevelThreeWayVardecay, kLevelDirect}},
    };
    const uint64_t blk = 16;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t n = row.n;
        Impulse H(n, blk, uint32_t(n));
        auto nested = makeFilter(n, blk, row.levels);
        auto direct = makeFilter(n, blk, {kLevelDirect});
        Floats ring(n * blk), out(blk), ref(blk);
        std::vector<std::vector<float>> history;  // every input block so far
        std::mt19937 rng(n);
        double worst = -400;
        for (uint64_t t = 0; t < 4 * n; ++t) {
            const uint64_t s = t % n;
            fillRandom(ring.get() + s * blk, blk, rng());
            history.emplace_back(ring.get() + s * blk, ring.get() + (s + 1) * blk);
            if (t < n) {
                nested->RunStart(out.get(), ring.get(), H.base(), s);
                direct->RunStart(ref.get(), ring.get(), H.base(), s);
            } else {
                nested->Run(out.get(), ring.get(), H.base(), ring.get(), H.base(), s);
                direct->Run(ref.get(), ring.get(), H.base(), ring.get(), H.base(), s);
            }
            std::vector<double> exact(blk, 0.0);
            for (uint64_t i = 0; i < n && i <= t; ++i) addProduct(exact, history[t - i].data(), H.block(i), blk);
            worst = std::max(worst, errorDB(out.get(), exact, blk));
            ASSERT_LT(errorDB(ref.get(), exact, blk), kLimitDB) << "direct, t=" << t;
            ASSERT_LT(errorDB(out.get(), ref.get(), blk), kLimitDB) << "t=" << t;
        }
        std::printf("  %-30s largest error %7.1f dB\n", row.name, worst);
    }
}

// The variable-decay form gives the two parts separately when RunStart
// (current cycle) and RunEnd (previous cycle) run at every position.
TEST(filters, VardecayGivesBothPartsSeparately) {
    const uint64_t n = 27, blk = 8;
    Impulse H(n, blk, 3);
    auto f = makeFilter(n, blk, {kLevelThreeWayVardecay, kLevelThreeWayVardecay, kLevelDirect});
    Floats ring(n * blk), current(blk), previous(blk);
    std::vector<std::vector<float>> history;
    std::mt19937 rng(5);
    for (uint64_t t = 0; t < 4 * n; ++t) {
        const uint64_t s = t % n;
        fillRandom(ring.get() + s * blk, blk, rng());
        history.emplace_back(ring.get() + s * blk, ring.get() + (s + 1) * blk);
        f->RunStart(current.get(), ring.get(), H.base(), s);
        std::vector<double> cur(blk, 0.0), prev(blk, 0.0);
        for (uint64_t i = 0; i <= s; ++i) addProduct(cur, history[t - i].data(), H.block(i), blk);
        ASSERT_LT(errorDB(current.get(), cur, blk), kLimitDB) << "current part, t=" << t;
        if (t < n) continue;
        f->RunEnd(previous.get(), ring.get(), H.base(), s);
        for (uint64_t i = s + 1; i < n; ++i) addProduct(prev, history[t - i].data(), H.block(i), blk);
        ASSERT_LT(errorDB(previous.get(), prev, blk), kLimitDB) << "previous part, t=" << t;
    }
}

// After the last input, RunEnd alone at every position of one more cycle
// gives the previous cycle's part (no RunStart or Run of that cycle follows).
TEST(filters, ThreeWayRunEndDrainsThePreviousCycle) {
    const uint64_t n = 36, blk = 8;
    Impulse H(n, blk, 4);
    auto f = makeFilter(n, blk, {kLevelThreeWay, kLevelDirect});
    Floats ring(n * blk), out(blk);
    fillRandom(ring.get(), n * blk, 6);
    for (uint64_t s = 0; s < n; ++s) f->RunStart(out.get(), ring.get(), H.base(), s);
    for (uint64_t s = 0; s < n; ++s) {
        f->RunEnd(out.get(), ring.get(), H.base(), s);
        std::vector<double> prev(blk, 0.0);
        for (uint64_t j = 0; s + 1 + j < n; ++j) addProduct(prev, ring.get() + (s + 1 + j) * blk, H.block(n - 1 - j), blk);
        if (s == n - 1) {
            for (uint64_t i = 0; i < blk; ++i) EXPECT_EQ(out[i], 0.0f);
        } else {
            ASSERT_LT(errorDB(out.get(), prev, blk), kLimitDB) << "s=" << s;
        }
    }
}

TEST(filters, DirectRunEndAtTheLastPositionIsZero) {
    const uint64_t n = 5, blk = 8;
    Impulse H(n, blk, 1);
    FilterDirect f(blk, n);
    Floats ring(n * blk), out(blk);
    fillRandom(ring.get(), n * blk, 2);
    fillRandom(out.get(), blk, 3);
    f.RunEnd(out.get(), ring.get(), H.base(), n - 1);
    for (uint64_t i = 0; i < blk; ++i) EXPECT_EQ(out[i], 0.0f);
}

// The head filter's sawtooth coverage over two alternating cycle buffers.
TEST(filters, HeadFilterCoversTheSawtooth) {
    const uint64_t M = 6, blk = 8, n = 2 * M;
    Impulse H(3 * M, blk, 7);
    Filter2_3 f(n * blk, blk, 64);
    Filter2_3 split(n * blk, blk, 64);  // RunStart then RunEnd instead of Run
    f.InitH(H.base());
    split.InitH(H.base());
    Floats buffers[2] = {Floats(n * blk), Floats(n * blk)};
    Floats out(blk), part(blk), tail(blk);
    std::vector<std::vector<float>> history;
    std::mt19937 rng(9);
    for (uint64_t t = 0; t < 5 * n; ++t) {
        const uint64_t cycle = t / n, s = t % n;
        Floats& X = buffers[cycle % 2];
        Floats& Xp = buffers[(cycle + 1) % 2];
        fillRandom(X.get() + s * blk, blk, rng());
        history.emplace_back(X.get() + s * blk, X.get() + (s + 1) * blk);
        if (cycle == 0) {
            f.RunStart(out.get(), X.get(), H.base(), s);
            split.RunStart(part.get(), X.get(), H.base(), s);
        } else {
            f.Run(out.get(), X.get(), H.base(), Xp.get(), s);
            split.RunStart(part.get(), X.get(), H.base(), s);
            split.RunEnd(tail.get(), Xp.get(), H.base(), s);
            for (uint64_t i = 0; i < blk; ++i) part[i] += tail[i];
        }
        const uint64_t imax = cycle == 0 ? s : (s < M ? 2 * M + s : s);
        std::vector<double> exact(blk, 0.0);
        for (uint64_t i = 0; i <= imax && i <= t; ++i) addProduct(exact, history[t - i].data(), H.block(i), blk);
        ASSERT_LT(errorDB(out.get(), exact, blk), kLimitDB) << "cycle " << cycle << " s=" << s;
        ASSERT_LT(errorDB(part.get(), exact, blk), kLimitDB) << "RunStart + RunEnd, cycle " << cycle << " s=" << s;
        if (cycle > 0 && s == M - 1) {
            EXPECT_EQ(imax + 1, 3 * M);  // all 3M partitions
        }
        if (cycle > 0 && s == M) {
            EXPECT_EQ(imax + 1, M + 1);  // only M + 1
        }
    }
}

TEST(filters, LevelChoice) {
    struct Row {
        uint64_t length, blk;
        char forceDirect;
        int wide, vardecay;
        uint64_t totalBlocks;
        std::vector<uint32_t> levels;
    };
    const Row rows[] = {
        {1000, 32, 0, 0, 0, 33, {3, 1}},
        {4736, 128, 0, 1, 0, 39, {3, 1}},
        {16000, 128, 0, 1, 0, 126, {3, 3, 1}},
        {1000, 32, 0, 0, 1, 33, {10003, 1}},
        {256, 32, 0, 0, 0, 8, {1}},        // 8 blocks reach it: direct
        {257, 32, 0, 0, 0, 9, {1}},        // just beyond: 9 blocks, still one level
        {288, 32, 0, 1, 0, 9, {1}},        // wide: up to 9 blocks direct
        {100000, 128, 1, 1, 0, 782, {1}},  // forced direct
        {1, 128, 0, 1, 0, 1, {1}},
        {2000000, 32, 0, 0, 0, 65610, {3, 3, 3, 3, 3, 3, 3, 3, 1}},  // 10 x 3^8
    };
    for (const Row& r : rows) {
        uint64_t total = 0;
        uint32_t levels[MAX_FILTER_LEVELS] = {};
        GenericFilter::AssignFilterLevels(&total, levels, r.length, r.blk, r.forceDirect, r.wide, r.vardecay);
        EXPECT_EQ(total, r.totalBlocks) << "length " << r.length;
        for (size_t i = 0; i < r.levels.size(); ++i) EXPECT_EQ(levels[i], r.levels[i]) << "length " << r.length << " level " << i;
        EXPECT_EQ(levels[r.levels.size()], 0u) << "length " << r.length;
    }
    uint64_t lo = 0, hi = 0;
    GetDirectFilterPartitionRange(&lo, &hi, 1);
    EXPECT_EQ(lo, 9u);
    EXPECT_EQ(hi, 31u);
    GetDirectFilterPartitionRange(&lo, &hi, 0);
    EXPECT_EQ(lo, 8u);
    EXPECT_EQ(hi, 28u);
    EXPECT_DEATH(GetDirectFilterPartitionRange(nullptr, &hi, 0), "pLowest != 0 && pHighest != 0");
    const uint32_t bad[1] = {2};
    EXPECT_DEATH(GenericFilter::CreateFilter(64, 8, bad, 64), "check failed: 0");
}
