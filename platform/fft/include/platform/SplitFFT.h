#pragma once
// Complex FFTs of 2^log2n points on split data: the N real parts followed
// directly by the N imaginary parts (one array of 2N floats), natural order
// in and out.
// Unnormalised: forward computes X[k] = sum x[n] e^(-2 pi i nk/N), inverse
// the same sum with e^(+2 pi i nk/N), so inverse(forward(x)) = N x.
//
// Threads: creating and destroying setups may happen on any thread at any
// time; the FFT planner is serialised process-wide. One setup may run
// transforms on several threads at once (it holds no per-call state), on
// distinct arrays. transformSplit allocates nothing and takes no lock.
//
// Arrays of any alignment are accepted; arrays aligned to 64 bytes (as the
// convolution library allocates them) take the fastest path.
#include <cstddef>

namespace platform::fft {

struct SplitSetup;

enum class Direction { Forward, Inverse };

// A setup for transforms of 2^log2n points (log2n up to 30). Throws
// std::bad_alloc when the setup cannot be made.
SplitSetup* createSplitSetup(unsigned log2n);

// Out of place: in and out (2N floats each) must not overlap.
void transformSplit(const SplitSetup* setup, const float* in, float* out, Direction direction);

// Releases a setup; null does nothing.
void destroySplitSetup(SplitSetup* setup);

}  // namespace platform::fft
