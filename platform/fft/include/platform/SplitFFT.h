#pragma once
// Complex FFTs of 2^log2n points on split data: the N real parts followed
// directly by the N imaginary parts (one array of 2N floats), natural order
// in and out.
// Unnormalised: forward computes X[k] = sum x[n] e^(-2 pi i nk/N), inverse
// the same sum with e^(+2 pi i nk/N), so inverse(forward(x)) = N x.
//
// Alignment: every array given to transformSplit starts on a 16-byte
// boundary (the convolution library's arrays are 64-byte aligned). A setup
// decides once, when it is made, how its transforms run; no call checks the
// arrays. Callers whose arrays may sit elsewhere copy them to aligned ones.
//
// Threads: creating and destroying setups may happen on any thread at any
// time; the FFT planner is serialised process-wide. One setup may run
// transforms on several threads at once (it holds no per-call state), on
// distinct arrays. transformSplit allocates nothing and takes no lock.
//
// Plans: the 64- and 128-point transforms, the ones that run while audio
// plays, are chosen once per process: the planner's candidates are timed
// against each other and the fastest kept, and every setup of that size
// shares it, so a process never runs a slower choice in one setup than in
// another. Other sizes are planned per setup.
#include <cstddef>

namespace platform::fft {

struct SplitSetup;

enum class Direction { Forward, Inverse };

// The start of every array a setup's transforms take is a multiple of this
// many bytes.
constexpr size_t kArrayAlignment = 16;

// A setup for transforms of 2^log2n points (log2n up to 30). Throws
// std::bad_alloc when the setup cannot be made.
SplitSetup* createSplitSetup(unsigned log2n);

// Out of place: in and out (2N floats each, each starting on a multiple of
// kArrayAlignment bytes) must not overlap.
void transformSplit(const SplitSetup* setup, const float* in, float* out, Direction direction);

// Releases a setup; null does nothing.
void destroySplitSetup(SplitSetup* setup);

// For a shared object that carries this code, as it is unloaded: when no
// setup is left, destroys the process-wide plans of the timed sizes and, when
// FFTW leaves the process with that object, returns FFTW's planner state
// (wisdom, twiddle tables, the planner lock) with FFTW's own clean-up. Its
// library is unmapped next, and whatever it still held would be lost.
//
// FFTW is taken to leave with the object when it was loaded after it (it came
// in as the object's dependency) and no other loaded object names it as a
// dependency: then its planner state is the object's alone. Otherwise FFTW is
// left as it is: another user's plans stay valid. (A user that dlopens FFTW
// by name after the object, with no dependency on it, is not seen.) A later
// setup of this process starts afresh. Main thread, with no transform
// running.
void releaseAtUnload();

}  // namespace platform::fft
