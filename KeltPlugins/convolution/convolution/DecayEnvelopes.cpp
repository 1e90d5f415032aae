#include "convolution/DecayEnvelopes.h"

#include "common/Check.h"

namespace brinmoor::convolution {

namespace {

uint64_t addSaturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The walk of both kernels; the last node extends to the buffer's end.
// Returns the gain for the next sample; *lastEntered gets the last node entered.
template <class Enter, class Apply>
double walk012(uint64_t n, double g, const DecayNode* nodes, uint64_t num_decay_points, Enter enter, Apply apply,
               uint64_t* lastEntered) {
    uint64_t s = 0, end = 0;
    *lastEntered = 0;
    for (uint64_t k = 0; k < num_decay_points && s < n; ++k) {
        *lastEntered = k;
        const double m = enter(nodes[k]);
        end = k + 1 == num_decay_points ? n : addSaturating(end, nodes[k].length);
        const double m2 = m * m, m3 = m2 * m, m4 = m2 * m2;
        while (s + 4 <= n && s + 4 <= end) {
            apply(s, float(g));
            apply(s + 1, float(g * m));
            apply(s + 2, float(g * m2));
            apply(s + 3, float(g * m3));
            g *= m4;
            s += 4;
        }
        if (n - s < 4) {
            while (s < n && s < end) {
                apply(s, float(g));
                g *= m;
                ++s;
            }
        }
    }
    const uint64_t buffer_len = n;
    BRINMOOR_CHECK(s == buffer_len);
    return g;
}

// The node whose end the buffer meets exactly, if any (count if none).
uint64_t nodeEndingAt(uint64_t n, const DecayNode* nodes, uint64_t count) {
    uint64_t end = 0;
    for (uint64_t k = 0; k < count; ++k) {
        end = addSaturating(end, nodes[k].length);
        if (end == n && nodes[k].length != 0) return k;
        if (end > n) return count;
    }
    return count;
}

}  // namespace

void BoostInput012(float* out, const float* in, uint64_t frames, double* level, const DecayNode* nodes,
                   uint64_t nodeCount, double* lastFactor, double* inverseFactor) {
    const uint64_t num_decay_points = nodeCount;
    BRINMOOR_CHECK(num_decay_points > 0);
    double m = *inverseFactor;
    auto enter = [&](const DecayNode& node) {
        if (!(node.factor == *lastFactor)) {
            *lastFactor = node.factor;
            m = 1.0 / node.factor;
        }
        return m;
    };
    auto apply = [&](uint64_t i, float gain) { out[i] = in[i] * gain; };
    uint64_t lastEntered = 0;
    *level = walk012(frames, *level, nodes, nodeCount, enter, apply, &lastEntered);
    // Ending exactly at a node's end: zero-length nodes that follow set the
    // factor for the next call.
    const uint64_t k = nodeEndingAt(frames, nodes, nodeCount);
    if (k < nodeCount) {
        uint64_t j = k + 1;
        while (j < nodeCount && nodes[j].length == 0) ++j;
        if (j > k + 1) enter(nodes[j - 1]);
    }
    *inverseFactor = m;
}

void AttenuateOutput012(float* buffer, uint64_t frames, double* level, uint64_t* nextNode,
                        uint64_t* samplesIntoNode, const DecayNode* nodes, uint64_t nodeCount) {
    const uint64_t num_decay_points = nodeCount;
    BRINMOOR_CHECK(num_decay_points>0);
    auto enter = [](const DecayNode& node) { return node.factor; };
    auto apply = [&](uint64_t i, float gain) { buffer[i] *= gain; };
    uint64_t lastEntered = 0;
    *level = walk012(frames, *level, nodes, nodeCount, enter, apply, &lastEntered);
    const uint64_t k = nodeEndingAt(frames, nodes, nodeCount);
    if (k < nodeCount) {
        uint64_t j = k + 1;
        while (j < nodeCount && nodes[j].length == 0) ++j;
        *nextNode = j;
        *samplesIntoNode = 0;
        return;
    }
    // The node the buffer end falls in (the last one when the nodes run out).
    uint64_t start = 0;
    for (uint64_t i = 0; i < nodeCount; ++i) {
        const uint64_t end = addSaturating(start, nodes[i].length);
        if (frames < end || i + 1 == nodeCount) {
            *nextNode = i;
            *samplesIntoNode = frames - start;
            return;
        }
        start = end;
    }
}

}  // namespace brinmoor::convolution
