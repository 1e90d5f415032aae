/*
 * Sums products of input spectra with impulse-response spectra, either directly or through splits
 * that need fewer multiplications. AssignFilterLevels picks the nesting and CreateFilter builds it
 * recursively, a three-way filter owning two sub-filters of a third its size. The split filters
 * save products and differences at one position and add them again a third or half of a cycle
 * later, so positions must be run in order and without gaps. FilterDirect keeps no such state.
 */
#include "convolution/Filters.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "common/Platform.h"

#include <cstring>
#include <new>

namespace brinmoor::convolution {

const uint32_t filter_direct_code[1] = {kLevelDirect};

void GetDirectFilterPartitionRange(uint64_t* pLowest, uint64_t* pHighest, int wide) {
    BRINMOOR_CHECK(pLowest != 0 && pHighest != 0);
    *pLowest = wide ? 9 : 8;
    *pHighest = wide ? 31 : 28;
}

// Only the ratio of length to blk matters, so both may be in samples or both in floats. Entries of
// levels after the direct code are not written.
void GenericFilter::AssignFilterLevels(uint64_t* totalBlocks, uint32_t* levels, uint64_t length, uint64_t blk,
                                       char forceDirect, int wide, int vardecay) {
    uint64_t lo, hi;
    GetDirectFilterPartitionRange(&lo, &hi, wide);
    if (blk * lo >= length || forceDirect != 0) {
        levels[0] = kLevelDirect;
        *totalBlocks = (length + blk - 1) / blk;
        return;
    }
    // The shortest length of the form blk * P * 3^k that covers the filter: P partitions at the
    // bottom under k three-way levels.
    auto reach = [&](uint64_t P) {
        uint64_t t = blk * P;
        while (length > t) t *= 3;
        return t;
    };
    // The strict comparison below keeps the smallest P among equals, hence the deeper nesting: 27
    // blocks become 9 * 3, not a direct 27.
    uint64_t bestP = lo, best = reach(lo);
    for (uint64_t P = lo + 1; P <= hi; ++P) {
        const uint64_t t = reach(P);
        if (t < best) {
            best = t;
            bestP = P;
        }
    }
    // One size beyond the range is tried last and must be strictly shorter. For 100 blocks with
    // wide set, the range gives at best 12 * 9 = 108, but 34 * 3 = 102 wins, with the levels
    // three-way, direct.
    if (reach(hi + 3) < best) {
        bestP = hi + 3;
        best = reach(hi + 3);
    }
    const uint64_t total_filter_length = best;
    const uint64_t total_partitions = total_filter_length / blk;
    const uint64_t buffer_len = blk;
    BRINMOOR_CHECK(total_partitions * buffer_len == total_filter_length);
    *totalBlocks = total_partitions;
    uint64_t tmplen = blk * bestP;
    uint64_t level = 0;
    // tmplen climbs from the bottom filter while levels is filled from the top; this works because
    // all entries before the final direct one are the same code.
    while (tmplen <= total_filter_length) {
        BRINMOOR_CHECK(level < MAX_FILTER_LEVELS);
        levels[level++] = tmplen == total_filter_length ? kLevelDirect
                                                        : (vardecay ? kLevelThreeWayVardecay : kLevelThreeWay);
        tmplen *= 3;
    }
    BRINMOOR_CHECK(tmplen == total_filter_length * 3);
}

// The recursion ends at the direct code: a three-way filter passes levels + 1 and a third of T to
// both sub-filters. The caller owns the result.
GenericFilter* GenericFilter::CreateFilter(uint64_t T, uint64_t blk, const uint32_t* levels, uint64_t alignment) {
    switch (levels[0]) {
        case kLevelThreeWay:
            return new Filter3(T, blk, levels + 1, alignment);
        case kLevelThreeWayVardecay:
            return new Filter3Vardecay(T, blk, levels + 1, alignment);
        case kLevelDirect:
            return new FilterDirect(blk, T / blk);
        default:
            BRINMOOR_CHECK(0);
            return nullptr;
    }
}

void* GenericFilter::operator new(size_t size) {
    int32_t line = 64;
    common::GetL2CacheInfo(&line, nullptr, nullptr);
    void* p = common::MallocAligned(size, size_t(line), 0);
    if (!p) throw std::bad_alloc();
    return p;
}

// Must pair with MallocAligned in operator new; the virtual destructor brings a delete through a
// GenericFilter pointer here too.
void GenericFilter::operator delete(void* p) { common::FreeAligned(p); }

// ---- FilterDirect

FilterDirect::FilterDirect(uint64_t blockLength, uint64_t blocks)
    : GenericFilter(blockLength), _n(blocks), _lastOffset(blocks * blockLength - blockLength) {}

// The IR is stored descending, so pairing ascending addresses from X_0 and
// H_s gives X_k H_{s-k}: one pass over all s + 1 pairs.
void FilterDirect::RunStart(float* dst, const float* X, const float* H, uint64_t s) {
    do_block_mult_c_for(dst, X, H - s * blk, blk, s + 1);
}

// With 4 blocks and s = 1 the sum is Xp_2 H_3 + Xp_3 H_2. At the last position nothing of the
// previous cycle is left, but dst must still be written, so it is zeroed.
void FilterDirect::RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) {
    if (s + 1 >= _n) {
        std::memset(dst, 0, blk * sizeof(float));
        return;
    }
    do_block_mult_c_for(dst, Xp + (s + 1) * blk, H - _lastOffset, blk, _n - s - 1);
}

void FilterDirect::Run(float* dst, const float* X, const float* H, const float* Xp, const float* Hp, uint64_t s) {
    // RunStart overwrites dst, so it has to come before the accumulating call. H and Hp may
    // differ, which the three-way filter uses to pair two different thirds in one call.
    RunStart(dst, X, H, s);
    if (s + 1 < _n) do_block_mult_accum_c_for(dst, Xp + (s + 1) * blk, Hp - _lastOffset, blk, _n - s - 1);
}

// ---- Filter3 and Filter3Vardecay

template <int Slots>
Filter3Impl<Slots>::Filter3Impl(uint64_t T, uint64_t blockLength, const uint32_t* levels, uint64_t alignment)
    : GenericFilter(blockLength), _L(T / 3), _M(T / 3 / blockLength) {
    _F2.reset(CreateFilter(_L, blockLength, levels, alignment));
    _F1.reset(CreateFilter(_L, blockLength, levels, alignment));
    // Differences (2T/3 floats), then Slots blocks per position of a third.
    const uint64_t floats = 2 * _L + Slots * _L;
    _work.reset(common::AllocFloats(floats, alignment));
    // Zeroed slots and differences stand for a silent previous cycle.
    std::memset(_work.get(), 0, floats * sizeof(float));
    _E = _work.get();
    _Z = _work.get() + 2 * _L;
    // D_0 is the block just below _Z and the others lie under it. With M = 2 and blk = 8, D_1 is
    // at float 16, D_0 at 24 and _Z at 32.
    _D = _Z - blk;
}

// E_at = X_{xFrom + span} - X_{xFrom}; D_at = H_{hFrom} - H_{hFrom + span}.
template <int Slots>
void Filter3Impl<Slots>::differences(const float* X, uint64_t xFrom, const float* H, uint64_t hFrom, uint64_t at,
                                     uint64_t span) {
    // The differences have opposite signs, so (X_b - X_a)(H_a - H_b) = X_b H_a + X_a H_b - X_a H_a
    // - X_b H_b, and adding the saved products leaves the two cross products. Only block `at` is
    // replaced.
    do_block_sub_dual2(_E + at * blk, X + xFrom * blk, _D - at * blk, H - (hFrom + span) * blk, span * blk, blk);
}

// Slot 0 keeps the products within the first third, slot 1 those within the second plus the tail
// of the first, slot 2 those within the third plus the tail of the second. With M = 4 and s = 5, u
// is 1 and the differences are X_5 - X_1 and H_1 - H_5.
template <int Slots>
void Filter3Impl<Slots>::RunStart(float* dst, const float* X, const float* H, uint64_t s) {
    const uint64_t M = _M, b = blk;
    if (s < M) {
        _F1->RunStart(Zs(s, 0), X, H, s);
        std::memcpy(dst, Zs(s, 0), b * sizeof(float));
    } else if (s < 2 * M) {
        const uint64_t u = s - M;
        _F1->Run(Zs(u, 1), X + M * b, H - M * b, X, H, u);
        differences(X, u, H, u, u, M);
        _F2->RunStart(dst, _E, _D, u);
        do_block_adds_s1(dst, Zs(u, 0), b);
    } else {
        const uint64_t v = s - 2 * M;
        _F1->Run(Zs(v, 2), X + 2 * M * b, H - 2 * M * b, X + M * b, H - M * b, v);
        differences(X, v, H, v, v, 2 * M);
        // Blocks 0..v of the differences belong to this third and the blocks above v still to the
        // second, so passing the same buffers twice gives both parts of the sum.
        _F2->Run(dst, _E, _D, _E, _D, v);
        // Not interchangeable with do_block_adds34: the first third of the next cycle needs the
        // products of slots 1 and 2, yet reads only slot 1 besides its own.
        do_block_adds34_saving(dst, Zs(v, 0), b);
    }
}

template <int Slots>
void Filter3Impl<Slots>::Run(float* dst, const float* X, const float* H, const float* Xp, const float* Hp,
                             uint64_t s) {
    const uint64_t M = _M, b = blk;
    if (s < M) {
        _F1->Run(Zs(s, 0), X, H, Xp + 2 * M * b, Hp - 2 * M * b, s);
        // Puts third-minus-second differences of the previous cycle in block s; the blocks above s
        // must still be its third-minus-first ones.
        differences(Xp, M + s, Hp, M + s, s, M);
        _F2->Run(dst, _E, _D, _E, _D, s);
        do_block_adds_s1(dst, Zs(s, 0), b);
    } else if (s < 2 * M) {
        const uint64_t u = s - M;
        _F1->Run(Zs(u, 1), X + M * b, H - M * b, X, H, u);
        differences(X, u, H, u, u, M);
        _F2->Run(dst, _E, _D, _E, _D, u);
        do_block_adds34(dst, Zs(u, 0), b);
    } else {
        // Slot 0 took in the previous cycle's last third during the first branch, so the sum that
        // RunStart forms already covers both cycles.
        RunStart(dst, X, H, s);
    }
}

template <int Slots>
void Filter3Impl<Slots>::RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) {
    const uint64_t M = _M, b = blk;
    constexpr uint64_t own = Slots == 4 ? 3 : 0;  // the slot RunEnd's own products go to
    if (s < M) {
        _F1->RunEnd(Zs(s, own), Xp + 2 * M * b, H - 2 * M * b, s);
        differences(Xp, M + s, H, M + s, s, M);
        _F2->Run(dst, _E, _D, _E, _D, s);
        if constexpr (Slots == 4)
            do_block_adds_s9(dst, Zs(s, 1), b);  // slots 1 and 3
        else
            do_block_adds_s1(dst, Zs(s, 0), b);  // slots 0 and 1
    } else if (s < 2 * M) {
        const uint64_t u = s - M;
        _F2->RunEnd(dst, _E, _D, u);
        if constexpr (Slots == 4)
            do_block_adds_s1(dst, Zs(u, 2), b);  // slots 2 and 3
        else
            do_block_adds_s9(dst, Zs(u, 0), b);  // slots 0 and 2
    } else {
        // What remains of the previous cycle is its last third against the last third of H, stored
        // by the first branch 2M positions earlier.
        std::memcpy(dst, Zs(s - 2 * M, own), b * sizeof(float));
    }
}

// The member templates are defined in this source file, so both slot counts used by the derived
// classes are instantiated here.
template class Filter3Impl<3>;
template class Filter3Impl<4>;

// ---- Filter2_3

Filter2_3::Filter2_3(uint64_t T, uint64_t blockLength, uint64_t alignment)
    : _half(T / 2), _M(T / blockLength / 2), _blk(blockLength) {
    // Direct filters hold nothing between calls, so Run may use _B twice at one position, once per
    // cycle.
    _A.reset(GenericFilter::CreateFilter(_half, blockLength, filter_direct_code, alignment));
    _B.reset(GenericFilter::CreateFilter(_half, blockLength, filter_direct_code, alignment));
    const uint64_t floats = 5 * _half;  // E, D, then three blocks per position
    _work.reset(common::AllocFloats(floats, alignment));
    std::memset(_work.get(), 0, floats * sizeof(float));
    _E = _work.get();
    _Z = _work.get() + 2 * _half;
    _D = _Z - _blk;
}

Filter2_3::~Filter2_3() = default;

// The response is fixed, so its differences are formed once, before the filter runs. The last M of
// the 3M blocks take no part; _A reads them straight from H.
void Filter2_3::InitH(const float* H) {
    for (uint64_t j = 0; j < _M; ++j) {
        float* d = _D - j * _blk;
        const float* a = H - j * _blk;
        const float* b = H - (j + _M) * _blk;
        for (uint64_t i = 0; i < _blk; ++i) d[i] = a[i] - b[i];
    }
}

// Nothing to clear: a cycle of RunStart from position 0 reads only slots and differences that it
// wrote itself.
void Filter2_3::Reset() {}

// _D is left alone because only InitH computes it.
void Filter2_3::ResetHalfway() { std::memset(_Z, 0, 3 * _half * sizeof(float)); }

void Filter2_3::RunStart(float* dst, const float* X, const float* H, uint64_t s) {
    const uint64_t M = _M, b = _blk;
    if (s < M) {
        _B->RunStart(Zs(s, 0), X, H, s);
        std::memcpy(dst, Zs(s, 0), b * sizeof(float));
    } else {
        const uint64_t u = s - M;
        _B->Run(Zs(u, 1), X + M * b, H - M * b, X, H, u);
        do_block_sub_single(_E + u * b, X + u * b, M * b, b);
        _A->RunStart(dst, _E, _D, u);
        do_block_adds_s1(dst, Zs(u, 0), b);
    }
}

void Filter2_3::Run(float* dst, const float* X, const float* H, const float* Xp, uint64_t s) {
    const uint64_t M = _M, b = _blk;
    if (s >= M) {
        RunStart(dst, X, H, s);
        return;
    }
    // One call pairs the start of the previous cycle with the last M partitions and adds the tail
    // of that cycle's differences. With M = 2 and s = 0, the finished dst is X_0 H_0 + Xp_3 H_1 +
    // Xp_2 H_2 + Xp_1 H_3 + Xp_0 H_4.
    _A->Run(dst, Xp, H - 2 * M * b, _E, _D, s);
    _B->RunStart(Zs(s, 0), X, H, s);
    _B->RunEnd(Zs(s, 2), Xp + M * b, H - M * b, s);
    // Slot 1 still holds the previous cycle's products here; it is replaced only at position s +
    // M.
    do_block_adds34(dst, Zs(s, 0), b);
}

void Filter2_3::RunEnd(float* dst, const float* Xp, const float* H, uint64_t s) {
    const uint64_t M = _M, b = _blk;
    if (s >= M) {
        std::memset(dst, 0, b * sizeof(float));
        return;
    }
    _A->Run(dst, Xp, H - 2 * M * b, _E, _D, s);
    _B->RunEnd(Zs(s, 2), Xp + M * b, H - M * b, s);
    do_block_adds_s1(dst, Zs(s, 1), b);
}

}  // namespace brinmoor::convolution
