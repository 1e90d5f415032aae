// The distributed real-odd radix-4 layer and the stepwise complex radix-4
// step, with FFTW (double) supplying the quarter DFTs and the reference.
#include "Oracle.h"

#include "common/Platform.h"
#include "convolution/DistributedRealOddRad4.h"
#include "convolution/StepwiseComplexRad4.h"
#include "fourier/FTcomplex.h"

#include <gtest/gtest.h>

using namespace brinmoor::convolution;
using namespace brinmoor::fourier;
using namespace convtest;

namespace {
// -110 dB is a relative RMS error of about 3.2e-6, some 27 times the float epsilon.
constexpr double kLimitDB = -110.0;

// n-point DFT (sign -1) or unnormalised inverse (+1) of a float slice.
std::vector<cd> dftOf(const float* re, const float* im, size_t n, int sign) {
    std::vector<cd> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = cd(re[i], im[i]);
    return dft(x, sign);
}
}  // namespace

TEST(rad4, DistributedForwardGivesTheFourBinSets) {
    const uint64_t L = 64, half = 32, m = 8;
    DistributedRealOddRad4 d(L, 2, 64);
    Floats x(L), re(half), im(half), reIR(half), imIR(half);
    // Only the first half is filled. Floats zeroes the rest, which the filter-side comparison at
    // the end relies on.
    fillRandom(x.get(), half, 1);
    // Two stages split each 8-point quarter into slices of 4, so both must run before a quarter is
    // complete.
    for (uint64_t s = 0; s < 2; ++s) d.ForwardRad4(re.get(), im.get(), x.get(), s);
    std::vector<cd> z(half);
    // The twist turns bin b of this 32-point DFT into bin 4b+1 of the 128-point DFT of the padded
    // window: e^(-i pi j/64) e^(-2 pi i j b/32) = e^(-2 pi i j (4b+1)/128).
    for (uint64_t j = 0; j < half; ++j) z[j] = double(x[j]) * std::polar(1.0, -M_PI * double(j) / double(L));
    const std::vector<cd> Z = dft(z);
    const int offsets[4] = {0, 2, 1, -1};  // bins 4k, 4k+2, 4k+1, 4k-1
    for (int q = 0; q < 4; ++q) {
        const auto got = dftOf(re.get() + q * m, im.get() + q * m, m, -1);
        std::vector<cd> ref(m);
        // Adding half keeps the index from going below zero: k = 0 with offset -1 gives bin 31.
        for (uint64_t k = 0; k < m; ++k) ref[k] = Z[(4 * k + half + offsets[q]) % half];
        EXPECT_LT(errorDB(got, ref, m), kLimitDB) << "quarter " << q;
    }
    // The filter side with an empty second half equals the signal side.
    for (uint64_t s = 0; s < 2; ++s) d.ForwardRad4_IR(reIR.get(), imIR.get(), x.get(), s);
    for (uint64_t i = 0; i < half; ++i) {
        EXPECT_NEAR(reIR[i], re[i], 1e-5);
        EXPECT_NEAR(imIR[i], im[i], 1e-5);
    }
}

TEST(rad4, DistributedInverseGivesTheSecondHalfOfTheWindow) {
    const uint64_t L = 64, half = 32, m = 8;
    DistributedRealOddRad4 d(L, 2, 64);
    Floats x(L), re(half), im(half), out(L);
    fillRandom(x.get(), L, 2);
    // Bins of the full window's real-odd transform, split into the four
    // sets and inverted per quarter by FFTW.
    std::vector<cd> z(half);
    // Sample j+32 shares the twist of sample j times e^(-2 pi i (4b+1) 32/128) = -i for every b,
    // so the second half folds in as the negated imaginary part and 32 complex points carry all 64
    // real samples.
    for (uint64_t j = 0; j < half; ++j)
        z[j] = cd(x[j], -double(x[j + half])) * std::polar(1.0, -M_PI * double(j) / double(L));
    const std::vector<cd> Z = dft(z);
    const int offsets[4] = {0, 2, 1, -1};
    for (int q = 0; q < 4; ++q) {
        std::vector<cd> set(m);
        for (uint64_t k = 0; k < m; ++k) set[k] = Z[(4 * k + half + offsets[q]) % half];
        const auto inv = dft(set, +1);
        for (uint64_t k = 0; k < m; ++k) {
            re[q * m + k] = float(inv[k].real());
            im[q * m + k] = float(inv[k].imag());
        }
    }
    for (uint64_t s = 0; s < 2; ++s) d.InverseRad4(out.get(), re.get(), im.get(), s);
    std::vector<double> ref(half);
    // No step normalises: the 8-point inverses and the radix-4 layer together scale by 4 * 8 = 32.
    // Only the later 32 samples of the window are expected, so out[0] stands for x[32].
    for (uint64_t t = 0; t < half; ++t) ref[t] = double(half) * x[half + t];
    EXPECT_LT(errorDB(out.get(), ref, half), kLimitDB);
}

TEST(rad4, StepwiseForwardAndInverse) {
    const uint64_t N = 64, q = 16;
    StepwiseComplexRad4 st(N, 64);
    Floats re(N), im(N), re0(N), im0(N);
    fillRandom(re.get(), N, 3);
    fillRandom(im.get(), N, 4);
    // The step works in place, so the input is kept for the reference DFT and for the round trip.
    for (uint64_t i = 0; i < N; ++i) {
        re0[i] = re[i];
        im0[i] = im[i];
    }
    for (uint64_t s = 0; s < 4; ++s) st.ForwardRad4(re.get(), im.get(), s);
    const std::vector<cd> X = dftOf(re0.get(), im0.get(), N, -1);
    // The quarters come in a different order from the distributed layer's, where bins 4k are
    // first; here they are last.
    const int offsets[4] = {-1, 1, 2, 0};  // bins 4k-1, 4k+1, 4k+2, 4k
    for (int r = 0; r < 4; ++r) {
        const auto got = dftOf(re.get() + r * q, im.get() + r * q, q, -1);
        std::vector<cd> ref(q);
        for (uint64_t k = 0; k < q; ++k) ref[k] = X[(4 * k + N + offsets[r]) % N];
        EXPECT_LT(errorDB(got, ref, q), kLimitDB) << "quarter " << r;
        // Inverse input: the unnormalised inverse DFTs of the same bin sets.
        const auto inv = dft(ref, +1);
        // Quarter r is overwritten only after its forward result was checked, and the later
        // quarters are still untouched forward output.
        for (uint64_t k = 0; k < q; ++k) {
            re[r * q + k] = float(inv[k].real());
            im[r * q + k] = float(inv[k].imag());
        }
    }
    for (uint64_t s = 0; s < 4; ++s) st.InverseRad4(re.get(), im.get(), s);
    std::vector<cd> got(N), ref(N);
    for (uint64_t i = 0; i < N; ++i) {
        got[i] = cd(re[i], im[i]);
        ref[i] = cd(re0[i], im0[i]) * double(N);
    }
    EXPECT_LT(errorDB(got, ref, N), kLimitDB);
}

namespace {
// The long convolver's 2048-point real-odd transform: the distributed layer
// over 8 stages, a stepwise step per 256-point quarter, 64-point transforms.
struct LongTransform {
    // Sizes have to chain: 2048 real samples fold into 1024 complex points, four quarters of 256,
    // and each of those into four of 64, the inner transform's length.
    DistributedRealOddRad4 outer{2048, 8, 64};
    StepwiseComplexRad4 middle{256, 64};
    std::unique_ptr<FourierTransformComplex> inner{CreateFourierTransformComplex(64, 64)};

    // spectrum: 1024 real parts then 1024 imaginary parts
    void forward(float* re, float* im, const float* in, bool filterSide) {
        for (uint64_t s = 0; s < 8; ++s) {
            // The filter side reads all 2048 samples of in, the signal side takes the second half
            // as zero.
            if (filterSide)
                outer.ForwardRad4_IR(re, im, in, s);
            else
                outer.ForwardRad4(re, im, in, s);
        }
        Floats tr(64), ti(64);
        for (uint64_t q = 0; q < 4; ++q) {
            float* r = re + 256 * q;
            float* i = im + 256 * q;
            for (uint64_t s = 0; s < 4; ++s) middle.ForwardRad4(r, i, s);
            for (uint64_t p = 0; p < 4; ++p) {
                // The result goes through scratch buffers and back into the same 64 points. Bins
                // stay in the permuted order of the two radix-4 splits, which is enough for
                // pointwise products because both spectra and the inverse share it.
                inner->ForwardTransform(tr.get(), ti.get(), r + 64 * p, i + 64 * p, 1);
                std::copy(tr.get(), tr.get() + 64, r + 64 * p);
                std::copy(ti.get(), ti.get() + 64, i + 64 * p);
            }
        }
    }
    // Undoes forward from the inside out and destroys re and im on the way. The factors multiply
    // to 64 * 4 * 4 = 1024, and out receives the second half of the window.
    void inverse(float* out, float* re, float* im) {
        Floats tr(64), ti(64);
        for (uint64_t q = 0; q < 4; ++q) {
            float* r = re + 256 * q;
            float* i = im + 256 * q;
            for (uint64_t p = 0; p < 4; ++p) {
                inner->InverseTransform(tr.get(), ti.get(), r + 64 * p, i + 64 * p, 1);
                std::copy(tr.get(), tr.get() + 64, r + 64 * p);
                std::copy(ti.get(), ti.get() + 64, i + 64 * p);
            }
            for (uint64_t s = 0; s < 4; ++s) middle.InverseRad4(r, i, s);
        }
        for (uint64_t s = 0; s < 8; ++s) outer.InverseRad4(out, re, im, s);
    }
};
}  // namespace

TEST(rad4, LongRealOddRoundTripReturns1024TimesTheSignal) {
    LongTransform t;
    Floats x(2048), re(1024), im(1024), out(2048);
    fillRandom(x.get(), 2048, 6);
    // The filter side is used because the signal fills the whole window, including the second half
    // that comes back.
    t.forward(re.get(), im.get(), x.get(), true);
    t.inverse(out.get(), re.get(), im.get());
    std::vector<double> ref(1024);
    for (uint64_t i = 0; i < 1024; ++i) ref[i] = 1024.0 * x[1024 + i];
    const double err = errorDB(out.get(), ref, 1024);
    std::printf("  2048-point round trip %7.1f dB\n", err);
    EXPECT_LT(err, kLimitDB);
}

TEST(rad4, LongRealOddProductConvolves) {
    // A 1024-sample block times a 2048-tap filter spectrum (scaled by 2^-10)
    // gives the second half of the negacyclic convolution of the two windows.
    LongTransform t;
    Floats x(2048), h(2048), xr(1024), xi(1024), hr(1024), hi(1024), out(2048);
    fillRandom(x.get(), 1024, 7);
    fillRandom(h.get(), 2048, 8);
    t.forward(xr.get(), xi.get(), x.get(), false);
    t.forward(hr.get(), hi.get(), h.get(), true);
    // Cancels the factor 1024 of the unnormalised inverse; scaling the filter once is enough,
    // since the product is linear in it.
    multInplaceConst(hr.get(), hi.get(), 1.0f / 1024.0f, 1024);
    // The product replaces the signal's spectrum, which is what the inverse then consumes.
    do_complex_mult_inplace(xr.get(), xi.get(), hr.get(), hi.get(), 1024);
    t.inverse(out.get(), xr.get(), xi.get());
    std::vector<double> xd(2048, 0.0), hd(2048);
    for (uint64_t i = 0; i < 2048; ++i) {
        xd[i] = i < 1024 ? x[i] : 0.0;
        hd[i] = h[i];
    }
    const auto conv = negacyclic(xd, hd);
    // No wrapped term reaches this half: a wrap to t >= 1024 needs s + tap >= 3072, but the
    // largest sum is 1023 + 2047 = 3070. These samples are therefore the plain linear convolution.
    std::vector<double> ref(conv.begin() + 1024, conv.end());
    const double err = errorDB(out.get(), ref, 1024);
    std::printf("  2048-point product %7.1f dB\n", err);
    EXPECT_LT(err, kLimitDB);
}

TEST(rad4, MisuseStops) {
    StepwiseComplexRad4 st(64, 64);
    Floats re(64), im(64), x(64);
    // 64 points have stages 0 to 3, so 4 is the first one out of range. The death test runs the
    // call in a child process and matches its error output, so the text has to follow the check's
    // wording.
    EXPECT_DEATH(st.ForwardRad4(re.get(), im.get(), 4), "stage == 3");
    EXPECT_DEATH(st.InverseRad4(re.get(), im.get(), 4), "stage == 3");
    DistributedRealOddRad4 d(64, 4, 64);  // slices of 2 points
    // Four stages over 8-point quarters leave 2 points each; construction accepts this and the
    // first forward call stops.
    EXPECT_DEATH(d.ForwardRad4(re.get(), im.get(), x.get(), 0), "simd_stageLen << 2 == _stageLen");
}
