// What the lumbrel bundle gives back as the engine unloads it: the FFT
// plans it keeps for the life of the process and, when FFTW leaves with the
// bundle, FFTW's planner state. An engine that unloads and loads the bundle
// again would otherwise lose them each time. Only the bundle carries this:
// the tests and benchmarks that link the reverb classes keep FFTW as it is.
#include "platform/SplitFFT.h"

namespace {

__attribute__((destructor)) void releaseAtUnload() { platform::fft::releaseAtUnload(); }

}  // namespace
