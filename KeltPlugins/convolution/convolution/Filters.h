#pragma once
// Frequency-domain block filters: for each new input spectrum, the sum of
// the products of the most recent input spectra with the impulse
// response's spectra, one pair per partition.
//
// Layout: a block is blk floats of spectrum in the four-lane split layout.
// A filter of T floats has n = T/blk partitions. Impulse-response spectra
// are stored descending (block i at H - i*blk); input spectra ascending in
// a cycle buffer (position k at X + k*blk). A filter is driven through
// positions s = 0..n-1, one per new input block; position s reads the
// current cycle's blocks 0..s and the previous cycle's blocks s+1..n-1, so
// FilterDirect, Filter3 and Filter3Vardecay may share one ring for both
// cycles (pass the same buffer twice).
//
// Run operations (dst receives blk floats):
//   RunStart(dst, X, H, s): current cycle, sum_{k<=s} X_k H_{s-k}
//   RunEnd(dst, Xp, H, s):  previous cycle, sum_{j<=n-s-2} Xp_{s+1+j} H_{n-1-j}
//   Run(dst, X, H, Xp, Hp, s): both parts
// Owners restart a filter by running a first cycle with RunStart again.
//
// The three-way forms split the n blocks into thirds of M blocks and reuse
// products across positions, costing two sub-filters of n/3 blocks per
// position instead of one of n. Filter3's RunEnd reuses slot 0 of the
// position, so it gives the previous-cycle part only when no further
// RunStart or Run of the same cycle follows; Filter3Vardecay keeps a fourth
// slot for it and gives both parts exactly when RunStart (current buffer)
// and RunEnd (previous buffer) are called at every position.
//
// Threads: one filter is driven by one thread; no allocation and no locks
// while running.
#include "common/Common.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brinmoor::convolution {

// Level codes, top level first, at most MAX_FILTER_LEVELS entries.
inline constexpr uint32_t kLevelDirect = 1;
inline constexpr uint32_t kLevelThreeWay = 3;
inline constexpr uint32_t kLevelThreeWayVardecay = 10003;
// A one-entry level array that builds a direct filter.
extern const uint32_t filter_direct_code[1];

// Partition counts of the direct filters at the bottom of a hierarchy:
// 9..31 when wide, else 8..28.
void GetDirectFilterPartitionRange(uint64_t* pLowest, uint64_t* pHighest, int wide);

class GenericFilter {
public:
    // Chooses the nesting for a filter covering length elements in blocks of
    // blk: writes the level codes and the total number of blocks.
    static void AssignFilterLevels(uint64_t* totalBlocks, uint32_t* levels, uint64_t length, uint64_t blk,
                                   char forceDirect, int wide, int vardecay);
    // Builds the filter named by levels[0] for T floats in blocks of blk;
    // work areas get the given alignment. Throws std::bad_alloc.
    static GenericFilter* CreateFilter(uint64_t T, uint64_t blk, const uint32_t* levels, uint64_t alignment);

    // Filter objects are aligned to the cache line.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    virtual ~GenericFilter() = default;
    virtual void RunStart(float* dst, const float* X, const float* H, uint64_t s) = 0;
    virtual void RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) = 0;
    virtual void Run(float* dst, const float* X, const float* H, const float* Xp, const float* Hp,
                     uint64_t s) = 0;

    uint64_t BlockLength() const { return blk; }

protected:
    explicit GenericFilter(uint64_t blockLength) : blk(blockLength) {}
    uint64_t blk;  // floats per block
};

class FilterDirect final : public GenericFilter {
public:
    FilterDirect(uint64_t blockLength, uint64_t blocks);
    void RunStart(float* dst, const float* X, const float* H, uint64_t s) override;
    void RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) override;
    void Run(float* dst, const float* X, const float* H, const float* Xp, const float* Hp, uint64_t s) override;

private:
    uint64_t _n;           // blocks
    uint64_t _lastOffset;  // T - blk: float offset of the last block
};

// The three-way filter; Slots is 3 (Filter3) or 4 (Filter3Vardecay).
template <int Slots>
class Filter3Impl : public GenericFilter {
public:
    Filter3Impl(uint64_t T, uint64_t blockLength, const uint32_t* levels, uint64_t alignment);
    void RunStart(float* dst, const float* X, const float* H, uint64_t s) override;
    void RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) override;
    void Run(float* dst, const float* X, const float* H, const float* Xp, const float* Hp, uint64_t s) override;

private:
    float* Zs(uint64_t j, uint64_t k) const { return _Z + (Slots * j + k) * blk; }
    void differences(const float* X, uint64_t xFrom, const float* H, uint64_t hFrom, uint64_t at,
                     uint64_t span);

    std::unique_ptr<GenericFilter> _F2;  // on the differences
    std::unique_ptr<GenericFilter> _F1;  // on the thirds
    std::unique_ptr<float, common::AlignedDeleter> _work;
    float* _E;  // input differences, ascending
    float* _D;  // IR differences, descending: D_i at _D - i*blk
    float* _Z;  // Slots blocks per position of a third
    uint64_t _L;  // floats in a third
    uint64_t _M;  // blocks in a third
};

class Filter3 final : public Filter3Impl<3> {
public:
    using Filter3Impl<3>::Filter3Impl;
};

class Filter3Vardecay final : public Filter3Impl<4> {
public:
    using Filter3Impl<4>::Filter3Impl;
};

// The head filter of the long convolver: a cycle of 2M positions over an
// impulse response of 3M blocks (one IR base for both cycles). At position
// s the result is sum X_{s-i} H_i over the partitions i <= imax(s), the
// input of earlier positions and cycles taken where it falls: in the first
// cycle imax = s; afterwards imax = 2M + s for s < M and s for s >= M. The
// owner alternates two cycle buffers (current and previous).
class Filter2_3 {
public:
    Filter2_3(uint64_t T, uint64_t blockLength, uint64_t alignment);
    virtual ~Filter2_3();
    Filter2_3(const Filter2_3&) = delete;
    Filter2_3& operator=(const Filter2_3&) = delete;

    // Prepares the IR differences from the IR base H (3M blocks, descending).
    void InitH(const float* H);
    void Reset();
    // Zeroes the saved products, for an owner that starts mid-cycle.
    void ResetHalfway();
    void RunStart(float* dst, const float* X, const float* H, uint64_t s);
    void RunEnd(float* dst, const float* Xp, const float* H, uint64_t s);
    void Run(float* dst, const float* X, const float* H, const float* Xp, uint64_t s);

private:
    float* Zs(uint64_t j, uint64_t k) const { return _Z + (3 * j + k) * _blk; }

    std::unique_ptr<GenericFilter> _A;  // on the differences
    std::unique_ptr<GenericFilter> _B;  // on the input
    std::unique_ptr<float, common::AlignedDeleter> _work;
    float* _E;
    float* _D;
    float* _Z;
    uint64_t _half;  // T/2
    uint64_t _M;
    uint64_t _blk;
};

}  // namespace brinmoor::convolution
