#include "platform/SplitFFT.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace platform::fft {

struct SplitSetup {
    size_t n = 0;
    fftwf_plan aligned = nullptr;    // for arrays with FFTW's preferred alignment
    fftwf_plan unaligned = nullptr;  // for any other arrays
};

namespace {

// FFTW's planner keeps global state: once per process, every planner call
// (here and anywhere else in the process) is made to take FFTW's own lock.
void makePlannerThreadSafe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// FFTW's split transform is always the forward (e^-) DFT; its inverse is the
// same plan run with the real and imaginary pointers swapped on both sides.
fftwf_plan planSplit(size_t n, float* re, float* im, float* outRe, float* outIm, unsigned flags) {
    fftwf_iodim dim;
    dim.n = static_cast<int>(n);
    dim.is = 1;
    dim.os = 1;
    return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, outRe, outIm, flags);
}

bool fftwAligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

}  // namespace

SplitSetup* createSplitSetup(unsigned log2n) {
    if (log2n > 30) throw std::bad_alloc();
    makePlannerThreadSafe();
    const size_t n = size_t(1) << log2n;
    // Measuring pays for the short transforms that run while audio plays;
    // long ones are made once per impulse response and planned by estimate.
    const unsigned effort = log2n <= 8 ? FFTW_MEASURE : FFTW_ESTIMATE;
    // Four separately allocated arrays, so the aligned plan is made for
    // arrays that all have FFTW's preferred alignment.
    float* a[4] = {};
    bool ok = true;
    for (float*& p : a) ok = ok && (p = fftwf_alloc_real(n)) != nullptr;
    auto* setup = ok ? new (std::nothrow) SplitSetup : nullptr;
    if (setup) {
        setup->n = n;
        setup->aligned = planSplit(n, a[0], a[1], a[2], a[3], effort);
        setup->unaligned = planSplit(n, a[0], a[1], a[2], a[3], FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    for (float* p : a) fftwf_free(p);
    if (!setup) throw std::bad_alloc();
    if (!setup->aligned || !setup->unaligned) {
        destroySplitSetup(setup);
        throw std::bad_alloc();
    }
    return setup;
}

void transformSplit(const SplitSetup* setup, const float* inRe, const float* inIm, float* outRe,
                    float* outIm, Direction direction) {
    const bool aligned = fftwAligned(inRe) && fftwAligned(inIm) && fftwAligned(outRe) && fftwAligned(outIm);
    fftwf_plan plan = aligned ? setup->aligned : setup->unaligned;
    // The new-array execute leaves the input alone for out-of-place plans.
    float* ri = const_cast<float*>(inRe);
    float* ii = const_cast<float*>(inIm);
    if (direction == Direction::Forward)
        fftwf_execute_split_dft(plan, ri, ii, outRe, outIm);
    else
        fftwf_execute_split_dft(plan, ii, ri, outIm, outRe);
}

void destroySplitSetup(SplitSetup* setup) {
    if (!setup) return;
    if (setup->aligned) fftwf_destroy_plan(setup->aligned);
    if (setup->unaligned) fftwf_destroy_plan(setup->unaligned);
    delete setup;
}

}  // namespace platform::fft
