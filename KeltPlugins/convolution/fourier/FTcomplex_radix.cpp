/*
 * Splits a transform of length N = R m into R inner transforms of length m. Forward runs butterfly
 * and twiddles into the work arrays, then the inner transforms into the output, then, for flag 1
 * alone, the interleaving. Inverse takes these steps backwards, with conjugate factors. The flag
 * is handed down to the inner transform, so nested steps agree on the form of the spectrum, and
 * ScaleH has to be given the same one.
 */
#include "fourier/FTcomplex_radix.h"

#include "common/Check.h"

#include <cmath>
#include <cstring>

namespace brinmoor::fourier {

template <int R>
FourierTransformComplexRadix<R>::FourierTransformComplexRadix(uint64_t length, uint64_t alignment)
    : _length(length), _sublen(length / R) {
    const uint64_t sublen = _sublen;
    // A remainder would leave the points beyond R * sublen out of every butterfly.
    if constexpr (R == 3) BRINMOOR_CHECK(sublen*3 == length);
    if constexpr (R == 5) BRINMOOR_CHECK(sublen*5 == length);
    if constexpr (R == 7) BRINMOOR_CHECK(sublen*7 == length);
    _inner.reset(CreateFourierTransformComplex(sublen, alignment));
    _twiddle.reset(common::AllocFloats(2 * H * sublen, alignment));
    _workRe.reset(common::AllocFloats(length, alignment));
    _workIm.reset(common::AllocFloats(length, alignment));
    // Only the lower H parts need their own table, as the upper ones use its conjugate: for R = 7,
    // parts 4, 5 and 6 read the sets of 3, 2 and 1.
    for (int r = 1; r <= H; ++r) {
        float* c = _twiddle.get() + 2 * (r - 1) * sublen;
        for (uint64_t i = 0; i < sublen; ++i) {
            const double a = -2.0 * M_PI * double(r) * double(i) / double(length);
            c[i] = float(std::cos(a));
            c[sublen + i] = float(std::sin(a));
        }
    }
    for (int r = 0; r < R; ++r) {
        const double a = -2.0 * M_PI * double(r) / double(R);
        _cosW[r] = float(std::cos(a));
        _sinW[r] = float(std::sin(a));
    }
}

template <int R>
void FourierTransformComplexRadix<R>::ForwardTransform(float* outRe, float* outIm, const float* inRe,
                                                       const float* inIm, char naturalOrder) {
    const uint64_t m = _sublen;
    float* wr = _workRe.get();
    float* wi = _workIm.get();
    for (uint64_t i = 0; i < m; ++i) {
        float xr[R], xi[R];
        for (int j = 0; j < R; ++j) {
            xr[j] = inRe[i + j * m];
            xi[j] = inIm[i + j * m];
        }
        for (int r = 0; r < R; ++r) {
            float ar = xr[0], ai = xi[0];
            for (int j = 1; j < R; ++j) {
                // The factors repeat with period R, so one table of R entries is enough: R = 5, j
                // = 3, r = 4 gives 12 mod 5 = 2.
                const int e = (j * r) % R;
                ar += xr[j] * _cosW[e] - xi[j] * _sinW[e];
                ai += xr[j] * _sinW[e] + xi[j] * _cosW[e];
            }
            if (r != 0) {
                const int t = r <= H ? r : R - r;
                const float* tw = _twiddle.get() + 2 * (t - 1) * m;
                const float c = tw[i];
                // Negating the sine gives w^(-(R-r) i), which is w^(r i) times e^(2 pi i i/m).
                // That extra factor moves the bins of an upper part up by one place, which the
                // interleaving has to undo.
                const float s = r <= H ? tw[m + i] : -tw[m + i];
                const float br = ar * c - ai * s;
                ai = ar * s + ai * c;
                ar = br;
            }
            wr[r * m + i] = ar;
            wi[r * m + i] = ai;
        }
    }
    // The inner transforms read the work arrays and write the output, which keeps their input and
    // output distinct. Afterwards the work arrays are free to take the interleaved bins.
    for (int r = 0; r < R; ++r)
        _inner->ForwardTransform(outRe + r * m, outIm + r * m, wr + r * m, wi + r * m, naturalOrder);
    if (naturalOrder != 1) return;
    for (int r = 0; r < R; ++r) {
        for (uint64_t k = 0; k < m; ++k) {
            // Undoes the shift of the upper parts, with wrap-around. For N = 12, R = 3, m = 4 and
            // r = 2, bin 2 (k = 0) comes from index 9 and bin 11 (k = 3) from index 8.
            const uint64_t src = r * m + (r <= H ? k : (k + 1) % m);
            wr[R * k + r] = outRe[src];
            wi[R * k + r] = outIm[src];
        }
    }
    std::memcpy(outRe, wr, _length * sizeof(float));
    std::memcpy(outIm, wi, _length * sizeof(float));
}

template <int R>
void FourierTransformComplexRadix<R>::InverseTransform(float* outRe, float* outIm, const float* inRe,
                                                       const float* inIm, char naturalOrder) {
    const uint64_t m = _sublen;
    float* wr = _workRe.get();
    float* wi = _workIm.get();
    if (naturalOrder == 1) {
        for (int r = 0; r < R; ++r) {
            for (uint64_t k = 0; k < m; ++k) {
                // The same index map as in ForwardTransform, now used for writing; the two must
                // stay in step. The output arrays serve as scratch here because the input is const
                // and the work arrays are to receive the inner results.
                const uint64_t dst = r * m + (r <= H ? k : (k + 1) % m);
                outRe[dst] = inRe[R * k + r];
                outIm[dst] = inIm[R * k + r];
            }
        }
        for (int r = 0; r < R; ++r)
            _inner->InverseTransform(wr + r * m, wi + r * m, outRe + r * m, outIm + r * m, 1);
    } else {
        for (int r = 0; r < R; ++r)
            _inner->InverseTransform(wr + r * m, wi + r * m, inRe + r * m, inIm + r * m, naturalOrder);
    }
    for (uint64_t i = 0; i < m; ++i) {
        float pr[R], pi[R];
        for (int r = 0; r < R; ++r) {
            float ar = wr[r * m + i], ai = wi[r * m + i];
            if (r != 0) {
                const int t = r <= H ? r : R - r;
                const float* tw = _twiddle.get() + 2 * (t - 1) * m;
                const float c = tw[i];
                // The signs are the reverse of those in ForwardTransform, so each part's twiddle
                // cancels. It must come before the butterfly, which mixes the parts.
                const float s = r <= H ? -tw[m + i] : tw[m + i];
                const float br = ar * c - ai * s;
                ai = ar * s + ai * c;
                ar = br;
            }
            pr[r] = ar;
            pi[r] = ai;
        }
        for (int j = 0; j < R; ++j) {
            float xr = pr[0], xi = pi[0];
            for (int r = 1; r < R; ++r) {
                const int e = (j * r) % R;  // W^(-j r): conjugate of the table
                xr += pr[r] * _cosW[e] + pi[r] * _sinW[e];
                xi += pi[r] * _cosW[e] - pr[r] * _sinW[e];
            }
            outRe[i + j * m] = xr;
            outIm[i + j * m] = xi;
        }
    }
}

template <int R>
void FourierTransformComplexRadix<R>::ScaleH(float* re, float* im, char naturalOrder) {
    const uint64_t m = _sublen;
    // The inner call contributes 1/m and any preparation its internal form needs; the factor 1/R
    // below completes 1/N.
    for (int r = 0; r < R; ++r) _inner->ScaleH(re + r * m, im + r * m, naturalOrder);
    const float k = float(1.0 / double(R));
    for (uint64_t i = 0; i < _length; ++i) {
        re[i] *= k;
        im[i] *= k;
    }
}

// The member definitions are in this source file, so other files can link only against the radices
// instantiated here. A further radix needs a line here and its own divisibility check in the
// constructor.
template class FourierTransformComplexRadix<3>;
template class FourierTransformComplexRadix<5>;
template class FourierTransformComplexRadix<7>;

}  // namespace brinmoor::fourier
