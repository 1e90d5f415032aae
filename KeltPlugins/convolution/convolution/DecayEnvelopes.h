#pragma once
// The envelope kernels of the variable-decay parsers, one channel each.
// Both walk the nodes as BoostInput and AttenuateOutput do (Platform.h):
// whole groups of four share one walk, a group that would cross a node's
// end takes the next node's factor, the last three samples of a buffer go
// one by one. Unlike those, the last node extends to the end of the buffer,
// so every sample is scaled. nodeCount must not be 0.
#include "common/DecayNode.h"

#include <cstdint>

namespace brinmoor::convolution {

// out = in times the rising envelope (1/factor per sample) from *level.
// When the buffer ends exactly at a node's end and the following nodes have
// length 0, the last of those becomes *lastFactor (with *inverseFactor),
// ready for the next call.
void BoostInput012(float* out, const float* in, uint64_t frames, double* level, const DecayNode* nodes,
                   uint64_t nodeCount, double* lastFactor, double* inverseFactor);

// Scales buffer in place by the falling envelope (factor per sample) from
// *level and reports where it stopped, relative to the nodes given: when
// the buffer ends exactly at a node's end, the next node with a non-zero
// length and 0 samples into it; otherwise the node it stopped in and the
// samples consumed from it in this call.
void AttenuateOutput012(float* buffer, uint64_t frames, double* level, uint64_t* nextNode,
                        uint64_t* samplesIntoNode, const DecayNode* nodes, uint64_t nodeCount);

}  // namespace brinmoor::convolution
