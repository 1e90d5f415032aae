#include "platform/SplitFFT.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace platform::fft {

struct SplitSetup {
    size_t n = 0;
    // Plans for arrays with FFTW's preferred alignment and for any other;
    // a plan only runs on arrays laid out as when it was made, so forward
    // and inverse each have their own.
    fftwf_plan forward = nullptr, forwardUnaligned = nullptr;
    fftwf_plan inverse = nullptr, inverseUnaligned = nullptr;
};

namespace {

// FFTW's planner keeps global state: once per process, every planner call
// (here and anywhere else in the process) is made to take FFTW's own lock.
void makePlannerThreadSafe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// FFTW's split transform is always the forward (e^-) DFT; the inverse is the
// same transform with the real and imaginary parts swapped on both sides.
fftwf_plan planSplit(size_t n, float* in, float* out, bool inverse, unsigned flags) {
    fftwf_iodim dim;
    dim.n = static_cast<int>(n);
    dim.is = 1;
    dim.os = 1;
    if (inverse) return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, in + n, in, out + n, out, flags);
    return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, in, in + n, out, out + n, flags);
}

bool fftwAligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

}  // namespace

SplitSetup* createSplitSetup(unsigned log2n) {
    if (log2n > 30) throw std::bad_alloc();
    makePlannerThreadSafe();
    const size_t n = size_t(1) << log2n;
    // The 64- and 128-point transforms run while audio plays and get the
    // planner's most careful search; other short ones are measured; long
    // ones are made once per impulse response and planned by estimate.
    const unsigned effort = (log2n == 6 || log2n == 7) ? FFTW_PATIENT : log2n <= 8 ? FFTW_MEASURE : FFTW_ESTIMATE;
    float* in = fftwf_alloc_real(2 * n);
    float* out = fftwf_alloc_real(2 * n);
    auto* setup = in && out ? new (std::nothrow) SplitSetup : nullptr;
    if (setup) {
        setup->n = n;
        setup->forward = planSplit(n, in, out, false, effort);
        setup->inverse = planSplit(n, in, out, true, effort);
        setup->forwardUnaligned = planSplit(n, in, out, false, FFTW_ESTIMATE | FFTW_UNALIGNED);
        setup->inverseUnaligned = planSplit(n, in, out, true, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    fftwf_free(in);
    fftwf_free(out);
    if (!setup) throw std::bad_alloc();
    if (!setup->forward || !setup->inverse || !setup->forwardUnaligned || !setup->inverseUnaligned) {
        destroySplitSetup(setup);
        throw std::bad_alloc();
    }
    return setup;
}

void transformSplit(const SplitSetup* setup, const float* in, float* out, Direction direction) {
    // The plans were made on arrays from fftwf_alloc_real; the imaginary
    // halves sit n floats on, so only the starts need checking.
    const bool aligned = fftwAligned(in) && fftwAligned(out);
    const size_t n = setup->n;
    // The new-array execute leaves the input alone for out-of-place plans.
    float* i = const_cast<float*>(in);
    if (direction == Direction::Forward)
        fftwf_execute_split_dft(aligned ? setup->forward : setup->forwardUnaligned, i, i + n, out, out + n);
    else
        fftwf_execute_split_dft(aligned ? setup->inverse : setup->inverseUnaligned, i + n, i, out + n, out);
}

void destroySplitSetup(SplitSetup* setup) {
    if (!setup) return;
    for (fftwf_plan p : {setup->forward, setup->inverse, setup->forwardUnaligned, setup->inverseUnaligned})
        if (p) fftwf_destroy_plan(p);
    delete setup;
}

}  // namespace platform::fft
