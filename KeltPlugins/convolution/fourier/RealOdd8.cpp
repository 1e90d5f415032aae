/*
 * Transforms blocks of 8 samples to and from 8 complex bins by a twiddle multiplication and an
 * 8-point DFT, with the twiddles in one table that the constructor fills. A spectrum from
 * ForwardFFT times one from ForwardFFT_IR, passed to InverseFFT, gives the block's share of the 8
 * samples that follow it. The filter is entered 8 samples early, which moves that result into the
 * first half of the window. Two printing routines check the round trip and the bins.
 */
#include "fourier/RealOdd8.h"

#include <cmath>
#include <cstdio>

namespace brinmoor::fourier {

RealOdd8::RealOdd8() { InitAllocTwiddles(); }
RealOdd8::~RealOdd8() = default;

void RealOdd8::InitAllocTwiddles() {
    _table.reset(common::AllocFloats(16, 64));
    for (int i = 0; i < 8; ++i) {
        _table.get()[i] = float(std::cos(-M_PI * i / 16.0));
        _table.get()[8 + i] = float(std::sin(-M_PI * i / 16.0));
    }
}

namespace {
// 8-point DFT, sign -1 forward, +1 inverse; radix 2 over two 4-point DFTs.
inline void dft8(float* outR, float* outI, const float* zr, const float* zi, int sign) {
    const float h = 0.70710678118654752f;
    float er[4], ei[4], orr[4], oi[4];
    for (int a = 0; a < 4; ++a) {
        er[a] = zr[2 * a];
        ei[a] = zi[2 * a];
        orr[a] = zr[2 * a + 1];
        oi[a] = zi[2 * a + 1];
    }
    auto dft4 = [sign](float* r, float* i) {
        // All sums are taken before the first store, which lets the DFT overwrite its input.
        const float s0r = r[0] + r[2], s0i = i[0] + i[2], d0r = r[0] - r[2], d0i = i[0] - i[2];
        const float s1r = r[1] + r[3], s1i = i[1] + i[3], d1r = r[1] - r[3], d1i = i[1] - i[3];
        r[0] = s0r + s1r;
        i[0] = s0i + s1i;
        r[2] = s0r - s1r;
        i[2] = s0i - s1i;
        const float b1r = d0r - sign * d1i, b1i = d0i + sign * d1r;
        const float b3r = d0r + sign * d1i, b3i = d0i - sign * d1r;
        r[1] = b1r;
        i[1] = b1i;
        r[3] = b3r;
        i[3] = b3i;
    };
    dft4(er, ei);
    dft4(orr, oi);
    // twiddles e^(sign 2 pi i k/8), k < 4
    const float tr[4] = {1.0f, h, 0.0f, -h};
    const float ti[4] = {0.0f, sign * h, float(sign), sign * h};
    for (int k = 0; k < 4; ++k) {
        const float pr = orr[k] * tr[k] - oi[k] * ti[k];
        const float pi = orr[k] * ti[k] + oi[k] * tr[k];
        outR[k] = er[k] + pr;
        outI[k] = ei[k] + pi;
        // Bins k and k + 4 share one product because their twiddles differ only in sign.
        outR[k + 4] = er[k] - pr;
        outI[k + 4] = ei[k] - pi;
    }
}

// Bins in natural order into two four-lane blocks.
inline void toBlocks(float* out, const float* re, const float* im) {
    // Block 0 takes bins 0 to 3 and block 1 bins 4 to 7, so bin 5 has its real part at out[9] and
    // its imaginary part at out[13].
    for (int k = 0; k < 4; ++k) {
        out[k] = re[k];
        out[4 + k] = im[k];
        out[8 + k] = re[4 + k];
        out[12 + k] = im[4 + k];
    }
}

inline void fromBlocks(float* re, float* im, const float* in) {
    for (int k = 0; k < 4; ++k) {
        re[k] = in[k];
        im[k] = in[4 + k];
        re[4 + k] = in[8 + k];
        im[4 + k] = in[12 + k];
    }
}
}  // namespace

void RealOdd8::ForwardFFT(float* out, const float* in) const {
    const float* c = _table.get();
    const float* s = c + 8;
    float zr[8], zi[8], br[8], bi[8];
    for (int i = 0; i < 8; ++i) {
        zr[i] = in[i] * c[i];
        zi[i] = in[i] * s[i];
    }
    dft8(br, bi, zr, zi, -1);
    toBlocks(out, br, bi);
}

void RealOdd8::ForwardFFT_IR(float* out, const float* in) const {
    float br[8], bi[8];
    for (int k = 0; k < 8; ++k) {
        double sr = 0, si = 0;
        for (int t = 0; t < 16; ++t) {
            // in[0], at time -8, enters at t = 8 as -in[0]. An impulse at in[8] sits at t = 0 and
            // gives 1/8 in every bin, so that filter hands a block back unchanged.
            const double x = t < 8 ? in[t + 8] : -double(in[t - 8]);
            // Each bin is summed directly over 16 terms in double without the float table, so
            // table rounding does not enter the filter.
            const double a = -M_PI * t * (4 * k + 1) / 16.0;
            sr += x * std::cos(a);
            si += x * std::sin(a);
        }
        br[k] = float(sr * IRSCALING);
        bi[k] = float(si * IRSCALING);
    }
    toBlocks(out, br, bi);
}

void RealOdd8::InverseFFT(float* out, const float* in) const {
    const float* c = _table.get();
    const float* s = c + 8;
    float xr[8], xi[8], wr[8], wi[8];
    fromBlocks(xr, xi, in);
    dft8(wr, wi, xr, xi, 1);
    // The real part of conj(wr + i wi)(c + i s) is the first half of the window. It comes out 8
    // times too large unless the filter side has already scaled by 1/8.
    for (int i = 0; i < 8; ++i) out[i] = wr[i] * c[i] + wi[i] * s[i];
}

namespace {
// Prints every (i, j) pair whose values match within 0.2 % (inputs of
// magnitude up to 1e-8 count as skips) and the totals.
void printMatches(const float* a, int na, const float* b, int nb) {
    int matches = 0, skips = 0;
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) {
            bool show = false;
            if (std::fabs(a[i]) <= 1e-8f) {
                // A near-zero a[i] is counted once per j, so one silent sample compared with 8
                // values adds 8 skips.
                ++skips;
                show = true;
            } else {
                const float r = b[j] / a[i];
                // The ratio test also demands equal signs, and equal values at different positions
                // count too: inputs 1 to 8 against themselves give 8 matches, eight equal nonzero
                // inputs give 64.
                if (r > 0.998f && r < 1.002f) {
                    ++matches;
                    show = true;
                }
            }
            if (show) std::printf("%d %d   %f %f\n", i, j, a[i], b[j]);
        }
    }
    std::printf("\n%d matches\n", matches);
    if (skips) std::printf("%d skips\n", skips);
}
}  // namespace

void RealOdd8::TestIFFT(const float* in) const {
    auto* spectrum = static_cast<float*>(common::MallocAligned(64, 64, 0));
    auto* back = static_cast<float*>(common::MallocAligned(64, 64, 0));
    if (!spectrum || !back) {
        common::FreeAligned(spectrum);
        common::FreeAligned(back);
        return;
    }
    ForwardFFT(spectrum, in);
    InverseFFT(back, spectrum);
    for (int i = 0; i < 8; ++i) std::printf("%d    %f\n", i, in[i]);
    std::printf("\n");
    for (int i = 0; i < 8; ++i) {
        // Removes the factor 8 left by an unscaled forward and inverse pass.
        back[i] *= 0.125f;
        std::printf("%d    %f\n", i, back[i]);
    }
    std::printf("\n");
    printMatches(in, 8, back, 8);
    common::FreeAligned(spectrum);
    common::FreeAligned(back);
}

void RealOdd8::TestFFFT(const float* in) const {
    auto* spectrum = static_cast<float*>(common::MallocAligned(64, 64, 0));
    auto* reference = static_cast<float*>(common::MallocAligned(64, 64, 0));
    if (!spectrum || !reference) {
        common::FreeAligned(spectrum);
        common::FreeAligned(reference);
        return;
    }
    ForwardFFT(spectrum, in);
    for (int i = 0; i < 16; ++i) std::printf("%d    %f\n", i, spectrum[i]);
    std::printf("\n");
    for (int i = 0; i < 8; ++i) {
        double re = 0, im = 0;
        for (int j = 0; j < 8; ++j) {
            const double a = -2.0 * M_PI * j * (4 * i + 1) / 32.0;
            re += in[j] * std::cos(a);
            im += in[j] * std::sin(a);
        }
        // The reference keeps re, im pairs while spectrum uses four-lane blocks: the real part of
        // bin 5 is reference[10] but spectrum[9]. Matching over all position pairs copes with the
        // different orders.
        reference[2 * i] = float(re);
        reference[2 * i + 1] = float(im);
        std::printf("%d   %f\n", 2 * i, reference[2 * i]);
        std::printf("%d   %f\n", 2 * i + 1, reference[2 * i + 1]);
    }
    std::printf("\n");
    printMatches(spectrum, 16, reference, 16);
    common::FreeAligned(spectrum);
    common::FreeAligned(reference);
}

}  // namespace brinmoor::fourier
