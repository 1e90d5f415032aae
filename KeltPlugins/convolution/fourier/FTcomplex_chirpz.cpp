/*
 * Turns a DFT of length N into a convolution of length M. The constructor builds the chirp and two
 * kernel spectra that already carry the factor 1/M. Each transform then leaves its chirped,
 * zero-padded input in _work1, calls convolve, which puts the result back there, and adds two
 * stretches of N points into one. That addition rests on c[i+N] = c[i], which holds because N is
 * even.
 */
#include "fourier/FTcomplex_chirpz.h"

#include "common/Check.h"
#include "common/Constants.h"

#include <cmath>
#include <cstring>

using brinmoor::convolution::SIMD_VECTOR_ELEMENTS;

namespace brinmoor::fourier {

FourierTransformComplexChirpz::FourierTransformComplexChirpz(uint64_t length, uint64_t alignment)
    : _length(length), _superLength(GetSuperTransformChirpzLen(length)) {
    BRINMOOR_CHECK(length % SIMD_VECTOR_ELEMENTS == 0);
    const uint64_t n = length, m = _superLength;
    // M is 1, 3, 5, 7 or 9 times a power of two, so the factory does not come back to chirp-z and
    // the nesting ends. N = 44 gives M = 96, a radix-3 step over 32.
    _inner.reset(CreateFourierTransformComplex(m, alignment));
    _chirp.reset(common::AllocFloats(2 * n, alignment));
    _forwardKernel.reset(common::AllocFloats(2 * m, alignment));
    _inverseKernel.reset(common::AllocFloats(2 * m, alignment));
    _work1.reset(common::AllocFloats(2 * m, alignment));
    _work2.reset(common::AllocFloats(2 * m, alignment));
    float* c = _chirp.get();
    for (uint64_t i = 0; i < n; ++i) {
        // i^2 mod 2N keeps the angle exact for long transforms (c has period 2N in i^2).
        const uint64_t q = (i * i) % (2 * n);
        const double a = M_PI * double(q) / double(n);
        c[i] = float(std::cos(a));
        c[n + i] = float(-std::sin(a));
    }
    // Only lags 0 to N-1 are stored; lag -d is served by lag N-d, where the chirp has the same
    // value. _work1 serves as scratch, so it must be allocated before this runs.
    auto makeKernel = [&](float* kernel, float imSign) {
        float* re = _work1.get();
        float* im = re + m;
        std::memset(re, 0, 2 * m * sizeof(float));
        for (uint64_t i = 0; i < n; ++i) {
            re[i] = c[i];
            im[i] = imSign * c[n + i];
        }
        _inner->ForwardTransform(kernel, kernel + m, re, im, 0);
        _inner->ScaleH(kernel, kernel + m, 0);
    };
    makeKernel(_forwardKernel.get(), -1.0f);
    makeKernel(_inverseKernel.get(), 1.0f);
}

void FourierTransformComplexChirpz::convolve(const float* kernel) {
    const uint64_t m = _superLength;
    float* w1 = _work1.get();
    float* w2 = _work2.get();
    // The flag must equal the one the kernels were built with, since both spectra have to be in
    // the same internal form for the pointwise product.
    _inner->ForwardTransform(w2, w2 + m, w1, w1 + m, 0);
    do_complex_mult_inplace(w2, w2 + m, kernel, kernel + m, m);
    _inner->InverseTransform(w1, w1 + m, w2, w2 + m, 0);
}

void FourierTransformComplexChirpz::ForwardTransform(float* outRe, float* outIm, const float* inRe,
                                                     const float* inIm, char naturalOrder) {
    const uint64_t n = _length, m = _superLength;
    const float* cr = _chirp.get();
    const float* ci = cr + n;
    float* ur = _work1.get();
    float* ui = ur + m;
    for (uint64_t i = 0; i < n; ++i) {
        ur[i] = inRe[i] * cr[i] - inIm[i] * ci[i];
        ui[i] = inRe[i] * ci[i] + inIm[i] * cr[i];
    }
    std::memset(ur + n, 0, (m - n) * sizeof(float));
    std::memset(ui + n, 0, (m - n) * sizeof(float));
    convolve(_forwardKernel.get());
    for (uint64_t k = 0; k < n; ++k) {
        // Input and kernel have N points each, so their convolution spans 2N-1 points and does not
        // wrap within M. Entry k holds the terms with input index up to k, entry k+N those above
        // k; the sum is the complete result for bin k.
        const float yr = ur[k] + ur[k + n];
        const float yi = ui[k] + ui[k + n];
        if (naturalOrder == 1) {
            outRe[k] = yr * cr[k] - yi * ci[k];
            outIm[k] = yr * ci[k] + yi * cr[k];
        } else {
            outRe[k] = yr;
            outIm[k] = yi;
        }
    }
}

void FourierTransformComplexChirpz::InverseTransform(float* outRe, float* outIm, const float* inRe,
                                                     const float* inIm, char naturalOrder) {
    const uint64_t n = _length, m = _superLength;
    const float* cr = _chirp.get();
    const float* ci = cr + n;
    float* ur = _work1.get();
    float* ui = ur + m;
    for (uint64_t k = 0; k < n; ++k) {
        if (naturalOrder == 1) {  // X conj(c)
            ur[k] = inRe[k] * cr[k] + inIm[k] * ci[k];
            ui[k] = inIm[k] * cr[k] - inRe[k] * ci[k];
        } else {
            // A flag-0 spectrum already carries conj(c[k]), so it is the chirped input as it
            // stands.
            ur[k] = inRe[k];
            ui[k] = inIm[k];
        }
    }
    std::memset(ur + n, 0, (m - n) * sizeof(float));
    std::memset(ui + n, 0, (m - n) * sizeof(float));
    convolve(_inverseKernel.get());
    for (uint64_t i = 0; i < n; ++i) {
        const float vr = ur[i] + ur[i + n];
        const float vi = ui[i] + ui[i + n];
        outRe[i] = vr * cr[i] + vi * ci[i];
        outIm[i] = vi * cr[i] - vr * ci[i];
    }
}

void FourierTransformComplexChirpz::ScaleH(float* re, float* im, char naturalOrder) {
    const uint64_t n = _length;
    const float k = float(1.0 / double(n));
    const float* cr = _chirp.get();
    const float* ci = cr + n;
    for (uint64_t i = 0; i < n; ++i) {
        float r = re[i] * k, m = im[i] * k;
        // A flag-0 filter spectrum is H conj(c). Multiplying by c leaves H/N, so its product with
        // a signal spectrum X conj(c) carries the chirp factor once, as InverseTransform expects,
        // and not twice.
        if (naturalOrder != 1) {
            const float t = r * cr[i] - m * ci[i];
            m = r * ci[i] + m * cr[i];
            r = t;
        }
        re[i] = r;
        im[i] = m;
    }
}

}  // namespace brinmoor::fourier
