#pragma once
// One point of a variable-decay envelope: for `length` samples every sample
// is the previous one times `factor`. length 0 only changes the factor. An
// envelope is an array of nodes with a count; the caller owns it.
#include <cstdint>

namespace brinmoor::convolution {

struct DecayNode {
    double factor;    // per-sample decay multiplier
    uint64_t length;  // samples for which the factor holds
};
static_assert(sizeof(DecayNode) == 16);

}  // namespace brinmoor::convolution
