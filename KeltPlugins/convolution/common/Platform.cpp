/*
 * Implements the library's block arithmetic with SSE vectors of four floats, plus two envelope
 * kernels. The block kernels take raw pointers, check no lengths and mostly round the length down
 * to whole vectors, so callers must supply buffers that fit. The complex products over several
 * stages share multBlocks, and BoostInput and AttenuateOutput share walkEnvelope, each passing in
 * its own multiplier and sample writer. Nothing is kept between calls; the envelope state lives in
 * the caller's variables.
 */
#include "common/Platform.h"

#include "common/Check.h"

#include <xmmintrin.h>

namespace brinmoor::convolution {

bool isCurrentCPUSupported() { return true; }
uint64_t getMinimumBufferMultiple() { return 32; }
void initPlatform() {}
void endPlatform() {}

namespace {
// Unaligned loads and stores, so the kernels accept any float address.
inline __m128 ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, __m128 v) { _mm_storeu_ps(p, v); }
}  // namespace

void do_block_adds34(float* dst, const float* src, uint64_t len) {
    // Only the loop count is rounded down; the blocks still lie len floats apart. With len 10,
    // eight floats are processed and block 1 starts at float 10.
    const uint64_t n = len & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4)
        st(dst + i, _mm_add_ps(ld(dst + i),
                               _mm_add_ps(ld(src + i), _mm_add_ps(ld(src + len + i), ld(src + 2 * len + i)))));
}

// Overwrites block 1 of src with the sum of blocks 1 and 2. A later do_block_adds_s1 on the same
// src then adds all three blocks with one addition fewer per vector.
void do_block_adds34_saving(float* dst, float* src, uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4) {
        const __m128 c = _mm_add_ps(ld(src + len + i), ld(src + 2 * len + i));
        st(src + len + i, c);
        st(dst + i, _mm_add_ps(ld(dst + i), _mm_add_ps(ld(src + i), c)));
    }
}

void do_block_adds_s1(float* dst, const float* src, uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4)
        st(dst + i, _mm_add_ps(ld(dst + i), _mm_add_ps(ld(src + i), ld(src + len + i))));
}

void do_block_adds_s9(float* dst, const float* src, uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4)
        st(dst + i, _mm_add_ps(ld(dst + i), _mm_add_ps(ld(src + i), ld(src + 2 * len + i))));
}

void do_block_sub_single(float* dst, const float* src, uint64_t offset, uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    // An offset of 10 is read as 8. do_block_sub_dual2 uses its offset as given.
    const uint64_t off = offset & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4) st(dst + i, _mm_sub_ps(ld(src + off + i), ld(src + i)));
}

void do_block_sub1(float* dst, const float*, const float* a, const float* b, uint64_t len) {
    // Rounds down to 16 rather than 4: with len 40, the last 8 floats of dst stay untouched.
    const uint64_t n = len & ~uint64_t(15);
    for (uint64_t i = 0; i < n; i += 16) {
        st(dst + i, _mm_sub_ps(ld(a + i), ld(b + i)));
        st(dst + i + 4, _mm_sub_ps(ld(a + i + 4), ld(b + i + 4)));
        st(dst + i + 8, _mm_sub_ps(ld(a + i + 8), ld(b + i + 8)));
        st(dst + i + 12, _mm_sub_ps(ld(a + i + 12), ld(b + i + 12)));
    }
}

void do_block_sub_dual2(float* dst1, const float* src1, float* dst2, const float* src2, uint64_t offset,
                        uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    for (uint64_t i = 0; i < n; i += 4) {
        st(dst1 + i, _mm_sub_ps(ld(src1 + offset + i), ld(src1 + i)));
        st(dst2 + i, _mm_sub_ps(ld(src2 + offset + i), ld(src2 + i)));
    }
}

void do_block_multadd_inplace(float* dst, const float* src, float k, uint64_t len) {
    const uint64_t n = len & ~uint64_t(3);
    const __m128 kv = _mm_set1_ps(k);
    for (uint64_t i = 0; i < n; i += 4) st(dst + i, _mm_add_ps(ld(dst + i), _mm_mul_ps(kv, ld(src + i))));
}

void do_block_mult_c(float* dst, const float* a, const float* b, uint64_t len) {
    const uint64_t n = len & ~uint64_t(7);
    for (uint64_t i = 0; i < n; i += 8) {
        // All four vectors are loaded before the first store, so dst may be the same block as a or
        // b. Per lane, (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
        const __m128 ar = ld(a + i), ai = ld(a + i + 4), br = ld(b + i), bi = ld(b + i + 4);
        st(dst + i, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
        st(dst + i + 4, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
    }
}

namespace {
// The products of `stages` block pairs, added to dst (Accumulate) or
// replacing it; two groups at a time, accumulated in registers.
template <bool Accumulate>
inline void multBlocks(float* dst, const float* a, const float* b, uint64_t len, uint64_t stages) {
    const uint64_t n = len & ~uint64_t(7);
    const __m128 zero = _mm_setzero_ps();
    uint64_t i = 0;
    // Each pass finishes 16 floats across all stages before moving on, so dst is loaded and stored
    // once however many stages there are. pa and pb step by len to reach the same place in the
    // next block.
    for (; i + 16 <= n; i += 16) {
        __m128 r0 = zero, i0 = zero, r1 = zero, i1 = zero;
        if (Accumulate) r0 = ld(dst + i), i0 = ld(dst + i + 4), r1 = ld(dst + i + 8), i1 = ld(dst + i + 12);
        const float* pa = a + i;
        const float* pb = b + i;
        for (uint64_t s = 0; s < stages; ++s, pa += len, pb += len) {
            __m128 ar = ld(pa), ai = ld(pa + 4), br = ld(pb), bi = ld(pb + 4);
            r0 = _mm_add_ps(r0, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
            i0 = _mm_add_ps(i0, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
            ar = ld(pa + 8), ai = ld(pa + 12), br = ld(pb + 8), bi = ld(pb + 12);
            r1 = _mm_add_ps(r1, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
            i1 = _mm_add_ps(i1, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
        }
        st(dst + i, r0);
        st(dst + i + 4, i0);
        st(dst + i + 8, r1);
        st(dst + i + 12, i1);
    }
    // Takes the one group of 8 that may remain: with len 24, the loop above covers 16 floats and
    // this one the last 8.
    for (; i < n; i += 8) {
        __m128 r0 = zero, i0 = zero;
        if (Accumulate) r0 = ld(dst + i), i0 = ld(dst + i + 4);
        const float* pa = a + i;
        const float* pb = b + i;
        for (uint64_t s = 0; s < stages; ++s, pa += len, pb += len) {
            const __m128 ar = ld(pa), ai = ld(pa + 4), br = ld(pb), bi = ld(pb + 4);
            r0 = _mm_add_ps(r0, _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi)));
            i0 = _mm_add_ps(i0, _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br)));
        }
        st(dst + i, r0);
        st(dst + i + 4, i0);
    }
}
}  // namespace

void do_block_mult_accum_c_for(float* dst, const float* a, const float* b, uint64_t len, uint64_t stages) {
    // The stage count must be checked by the caller; zero stops the process here, also in the
    // replacing variant below.
    BRINMOOR_CHECK(stages != 0);
    multBlocks<true>(dst, a, b, len, stages);
}

void do_block_mult_c_for(float* dst, const float* a, const float* b, uint64_t len, uint64_t stages) {
    BRINMOOR_CHECK(stages != 0);
    multBlocks<false>(dst, a, b, len, stages);
}

void multInplaceConst(float* a, float* b, float k, uint64_t n) {
    const uint64_t v = n & ~uint64_t(3);
    const __m128 kv = _mm_set1_ps(k);
    for (uint64_t i = 0; i < v; i += 4) {
        st(a + i, _mm_mul_ps(ld(a + i), kv));
        if (b) st(b + i, _mm_mul_ps(ld(b + i), kv));
    }
    // Unlike the block kernels, this one finishes the remainder: of 10 elements, 8 go through
    // vectors and 2 one by one.
    for (uint64_t i = v; i < n; ++i) {
        a[i] *= k;
        if (b) b[i] *= k;
    }
}

namespace {

// The envelope walk shared by both envelope kernels. enter(node) returns the
// per-sample multiplier of a node; apply(i, gain) writes sample i.
template <class Enter, class Apply>
double walkEnvelope(uint64_t n, double g, const DecayNode* nodes, uint64_t nodeCount, Enter enter,
                    Apply apply) {
    uint64_t pos = 0;
    uint64_t end = 0;
    for (uint64_t k = 0; k < nodeCount && pos < n; ++k) {
        const double m = enter(nodes[k]);
        // end is the running total of node lengths and saturates, so a huge length means "to the
        // end of the buffer" and does not wrap. A node of length 0 leaves end alone, but its
        // factor has already been entered.
        end = nodes[k].length > UINT64_MAX - end ? UINT64_MAX : end + nodes[k].length;
        const double m2 = m * m, m3 = m2 * m, m4 = m2 * m2;
        // A group must fit both the buffer and the node. With n = 10 and nodes of 6 and 10
        // samples, the first node writes samples 0 to 3, and the second takes over from sample 4.
        while (pos + 4 <= n && pos + 4 <= end) {
            apply(pos, float(g));
            apply(pos + 1, float(g * m));
            apply(pos + 2, float(g * m2));
            apply(pos + 3, float(g * m3));
            // The gain is carried in double and narrowed to float only for each sample, which
            // limits the rounding that repeated multiplication builds up.
            g *= m4;
            pos += 4;
        }
        // In the example above, samples 8 and 9 are written here. Node ends are honoured exactly
        // in this stretch, as pos is tested against end for every sample.
        if (n - pos < 4) {
            while (pos < n && pos < end) {
                apply(pos, float(g));
                g *= m;
                ++pos;
            }
        }
    }
    // The gain for the sample after the last one written, so the next call continues without a
    // step.
    return g;
}

}  // namespace

void BoostInput(float* outL, float* outR, const float* inL, const float* inR, uint64_t n, double* level,
                const DecayNode* nodes, uint64_t nodeCount, double* lastFactor, double* inverseFactor) {
    // The stored inverse is used as long as the factor equals *lastFactor, so the caller must keep
    // the two as a matching pair. If no node is entered, it is written back unchanged.
    double m = *inverseFactor;
    auto enter = [&](const DecayNode& node) {
        // The division is done only when the factor changes. A factor of 0.5 gives a multiplier of
        // 2, so from level 1 the gains run 1, 2, 4, 8.
        if (!(node.factor == *lastFactor)) {
            *lastFactor = node.factor;
            m = 1.0 / node.factor;
        }
        return m;
    };
    auto apply = [&](uint64_t i, float gain) {
        outL[i] = inL[i] * gain;
        if (outR) outR[i] = inR[i] * gain;
    };
    *level = walkEnvelope(n, *level, nodes, nodeCount, enter, apply);
    *inverseFactor = m;
}

void AttenuateOutput(float* outL, float* outR, const float* aL, const float* aR, const float* bL,
                     const float* bR, uint64_t n, double* level, const DecayNode* nodes,
                     uint64_t nodeCount) {
    // Uses the factor directly, so a factor of 0.5 from level 1 gives 1, 0.5, 0.25, 0.125, undoing
    // the growth BoostInput applies for the same nodes.
    auto enter = [](const DecayNode& node) { return node.factor; };
    auto apply = [&](uint64_t i, float gain) {
        outL[i] = (aL[i] + bL[i]) * gain;
        // A null outR means one channel, and aR and bR are then never read.
        if (outR) outR[i] = (aR[i] + bR[i]) * gain;
    };
    *level = walkEnvelope(n, *level, nodes, nodeCount, enter, apply);
}

}  // namespace brinmoor::convolution
