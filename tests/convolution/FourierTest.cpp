// Complex transforms of every kind against FFTW's double-precision DFT, the
// inverse round trip, the flag-0 convolution contract, the length limits
// and the two length choosers.
#include "Oracle.h"

#include "fourier/FTcomplex.h"
#include "fourier/FTcomplex_chirpz.h"
#include "fourier/FTcomplex_radix.h"
#include "fourier/FTcomplex_vdsp.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <typeinfo>

using namespace brinmoor::fourier;
using namespace convtest;

namespace {

// Errors below these (dB relative to the reference's RMS) pass. Measured on
// the build machine: powers of two -140 (short) to -129 dB (2^20); radix
// kinds about -138 dB; chirp-z -130 to -120 dB.
constexpr double kForwardLimitDB = -110.0;
// Looser than the forward limit because this result collects the rounding of two forward
// transforms, a scaling, a product and an inverse.
constexpr double kContractLimitDB = -105.0;

// Errors in dB relative to the RMS of the reference, so lower is better. The contract figure is
// the worse of the two flag values.
struct Measured {
    double forward, roundTrip, contract;
};

// Runs one transform object through all three checks on random data. Every buffer holds n real
// parts followed by n imaginary parts, which is why the second pointer of each pair is the first
// plus n.
Measured measure(uint64_t n, uint32_t seed) {
    std::unique_ptr<FourierTransformComplex> ft(CreateFourierTransformComplex(n, 64));
    Floats x(2 * n), X(2 * n), back(2 * n), h(2 * n), H(2 * n), prod(2 * n), y(2 * n);
    fillRandom(x.get(), 2 * n, seed);
    fillRandom(h.get(), 2 * n, seed + 1);
    std::vector<cd> xc(n), hc(n);
    // Widening float to double is exact, so the references are computed from the very values the
    // transform receives.
    for (uint64_t i = 0; i < n; ++i) {
        xc[i] = cd(x[i], x[n + i]);
        hc[i] = cd(h[i], h[n + i]);
    }
    Measured m{};
    // flag 1: the DFT in natural order, and inverse(forward) = N x
    ft->ForwardTransform(X.get(), X.get() + n, x.get(), x.get() + n, 1);
    const std::vector<cd> ref = dft(xc);
    std::vector<cd> got(n), scaledX(n);
    for (uint64_t i = 0; i < n; ++i) got[i] = cd(X[i], X[n + i]);
    m.forward = errorDB(got, ref, n);
    ft->InverseTransform(back.get(), back.get() + n, X.get(), X.get() + n, 1);
    for (uint64_t i = 0; i < n; ++i) {
        got[i] = cd(back[i], back[n + i]);
        // The inverse does not divide by the length, so the expected value is n times the input:
        // for n = 12, twelve times x.
        scaledX[i] = xc[i] * double(n);
    }
    m.roundTrip = errorDB(got, scaledX, n);
    // flag 0: Inverse(Forward(x) . ScaleH(Forward(h))) = circular x * h
    m.contract = 0;
    // Both spectra are made again for each flag, because the product, ScaleH and the inverse must
    // all work on spectra produced with the same flag.
    for (char flag : {char(0), char(1)}) {
        ft->ForwardTransform(X.get(), X.get() + n, x.get(), x.get() + n, flag);
        ft->ForwardTransform(H.get(), H.get() + n, h.get(), h.get() + n, flag);
        // Scales the spectrum in place so that the inverse needs no division by n. It must act
        // once on each transformed h; a second call would apply the factor twice.
        ft->ScaleH(H.get(), H.get() + n, flag);
        do_complex_mult(prod.get(), prod.get() + n, X.get(), X.get() + n, H.get(), H.get() + n, n);
        ft->InverseTransform(y.get(), y.get() + n, prod.get(), prod.get() + n, flag);
        const std::vector<cd> conv = circularConvolution(xc, hc);
        for (uint64_t i = 0; i < n; ++i) got[i] = cd(y[i], y[n + i]);
        // Zero means that nothing has been measured yet and is replaced by -400 on the first pass.
        // Errors of -130 and then -125 dB give -125, whereas a plain maximum starting from 0 would
        // stay at 0 and fail the limit.
        m.contract = std::max(m.contract == 0 ? -400.0 : m.contract, errorDB(got, conv, n));
    }
    return m;
}

// Uses EXPECT so that all three figures are checked and the caller's loop goes on to the next
// length after a failure.
void expectGood(uint64_t n, uint32_t seed) {
    const Measured m = measure(n, seed);
    std::printf("  N=%-8llu forward %7.1f dB  round trip %7.1f dB  contract %7.1f dB\n", (unsigned long long)n,
                m.forward, m.roundTrip, m.contract);
    EXPECT_LT(m.forward, kForwardLimitDB) << "N=" << n;
    EXPECT_LT(m.roundTrip, kForwardLimitDB) << "N=" << n;
    EXPECT_LT(m.contract, kContractLimitDB) << "N=" << n;
}

}  // namespace

TEST(fourier, PowersOfTwoMatchTheDft) {
    // Lengths run from 4 to 2^20 = 1048576, the longest power of two the factory accepts.
    // Sanitized builds stop at 65536.
    const unsigned top = kSanitized ? 16 : 20;
    for (unsigned k = 2; k <= top; ++k) expectGood(uint64_t(1) << k, 100 + k);
}

TEST(fourier, CompositeLengthsMatchTheDft) {
    // Multiples of four that are not powers of two. 1536, 2560 and 3584 are 3, 5 and 7 times 512,
    // while 44 and 60 go to the chirp-z kind.
    for (uint64_t n : {12, 20, 24, 28, 36, 44, 60, 48, 80, 112, 144, 1536, 2560, 3584}) expectGood(n, uint32_t(n));
}

TEST(fourier, RandomMultiplesOfFourMatchTheDft) {
    std::mt19937 rng(2026);
    // Drawn values are multiplied by 4 below, giving lengths from 4 to 4096, since the factory
    // stops on other lengths. The fixed seed repeats the sequence with the same standard library.
    std::uniform_int_distribution<uint64_t> d(1, 1024);
    for (int i = 0; i < (kSanitized ? 6 : 24); ++i) expectGood(4 * d(rng), 7000 + i);
}

// The power-of-two transform takes arrays anywhere: a pair laid out as the
// platform FFT wants (imaginary parts right behind the real parts, on its
// alignment boundary) goes straight through, any other pair through the
// staging arrays. Offsets in floats from a 64-byte boundary; a gap puts the
// imaginary parts that many floats after the real parts' end.
TEST(fourier, PowerOfTwoTransformsTakeAnyLayout) {
    struct Row {
        uint64_t n;
        size_t inOffset, inGap, outOffset, outGap;
    };
    const Row rows[] = {
        {64, 0, 0, 0, 0},  {64, 1, 0, 0, 0},  {64, 0, 0, 3, 0},  {64, 2, 0, 1, 0},   {64, 4, 0, 4, 0},
        {64, 0, 5, 0, 0},  {64, 0, 0, 0, 7},  {64, 1, 4, 2, 8},  {128, 1, 0, 0, 0},  {128, 0, 0, 2, 0},
        {128, 0, 4, 0, 4}, {4, 1, 0, 1, 0},   {8, 2, 0, 0, 0},   {256, 3, 0, 3, 0},  {1024, 1, 0, 1, 0},
    };
    for (const Row& r : rows) {
        const uint64_t n = r.n;
        std::unique_ptr<FourierTransformComplex> ft(CreateFourierTransformComplex(n, 64));
        // The 16 spare floats must cover offset plus gap of each row. The largest sum is 2 + 8 =
        // 10.
        Floats inBuf(2 * n + 16), outBuf(2 * n + 16), backBuf(2 * n + 16);
        float* inRe = inBuf.get() + r.inOffset;
        float* inIm = inRe + n + r.inGap;
        float* outRe = outBuf.get() + r.outOffset;
        float* outIm = outRe + n + r.outGap;
        // The round trip reuses the output's offset and gap, so the inverse reads and writes the
        // same layout. Rows with an odd output layout thus test the inverse on both sides.
        float* backRe = backBuf.get() + r.outOffset;
        float* backIm = backRe + n + r.outGap;
        fillRandom(inRe, n, uint32_t(n + r.inOffset));
        fillRandom(inIm, n, uint32_t(n + r.inGap + 99));
        std::vector<cd> x(n);
        for (uint64_t i = 0; i < n; ++i) x[i] = cd(inRe[i], inIm[i]);
        ft->ForwardTransform(outRe, outIm, inRe, inIm, 1);
        const std::vector<cd> ref = dft(x);
        std::vector<cd> got(n), scaled(n);
        for (uint64_t i = 0; i < n; ++i) got[i] = cd(outRe[i], outIm[i]);
        EXPECT_LT(errorDB(got, ref, n), kForwardLimitDB)
            << "forward N=" << n << " in +" << r.inOffset << "/" << r.inGap << " out +" << r.outOffset << "/" << r.outGap;
        ft->InverseTransform(backRe, backIm, outRe, outIm, 1);
        for (uint64_t i = 0; i < n; ++i) {
            got[i] = cd(backRe[i], backIm[i]);
            scaled[i] = x[i] * double(n);
        }
        EXPECT_LT(errorDB(got, scaled, n), kForwardLimitDB)
            << "inverse N=" << n << " in +" << r.outOffset << "/" << r.outGap << " out +" << r.outOffset << "/" << r.outGap;
    }
}

// Transforms of one size share what the platform FFT chose for it: releasing
// one, in any order, leaves the others and later ones working.
TEST(fourier, TransformsOfOneSizeOutliveEachOther) {
    for (uint64_t n : {64, 128, 32}) {
        std::unique_ptr<FourierTransformComplex> first(CreateFourierTransformComplex(n, 64));
        std::unique_ptr<FourierTransformComplex> second(CreateFourierTransformComplex(n, 64));
        // Released while second is alive and before third is created, so third is set up after a
        // release has already happened.
        first.reset();
        std::unique_ptr<FourierTransformComplex> third(CreateFourierTransformComplex(n, 64));
        Floats x(2 * n), X(2 * n), back(2 * n);
        fillRandom(x.get(), 2 * n, uint32_t(n));
        std::vector<cd> xc(n), scaled(n), got(n);
        for (uint64_t i = 0; i < n; ++i) {
            xc[i] = cd(x[i], x[n + i]);
            scaled[i] = xc[i] * double(n);
        }
        const std::vector<cd> ref = dft(xc);
        for (FourierTransformComplex* ft : {second.get(), third.get()}) {
            ft->ForwardTransform(X.get(), X.get() + n, x.get(), x.get() + n, 1);
            for (uint64_t i = 0; i < n; ++i) got[i] = cd(X[i], X[n + i]);
            EXPECT_LT(errorDB(got, ref, n), kForwardLimitDB) << "N=" << n;
            ft->InverseTransform(back.get(), back.get() + n, X.get(), X.get() + n, 1);
            for (uint64_t i = 0; i < n; ++i) got[i] = cd(back[i], back[n + i]);
            EXPECT_LT(errorDB(got, scaled, n), kForwardLimitDB) << "N=" << n;
        }
        second.reset();
        // Clears the earlier result, so the check below can pass only if this last forward
        // transform really writes its output.
        for (uint64_t i = 0; i < 2 * n; ++i) X[i] = 0;
        third->ForwardTransform(X.get(), X.get() + n, x.get(), x.get() + n, 1);
        for (uint64_t i = 0; i < n; ++i) got[i] = cd(X[i], X[n + i]);
        EXPECT_LT(errorDB(got, ref, n), kForwardLimitDB) << "N=" << n << " after the others were released";
    }
}

TEST(fourier, FactoryPicksTheKindByLength) {
    struct Row {
        uint64_t n;
        // A reference, because type_info objects cannot be copied. Those named by typeid live
        // until the program ends.
        const std::type_info& kind;
    };
    // 24 = 3 * 8 and 36 = 9 * 4 both get the radix-3 kind, but 60 = 15 * 4 and 100 = 25 * 4 get
    // chirp-z even though their odd parts hold only the factors 3 and 5.
    const Row rows[] = {
        {4, typeid(FourierTransformComplexVDSP)},     {1u << 20, typeid(FourierTransformComplexVDSP)},
        {12, typeid(FourierTransformComplexRad3)},    {24, typeid(FourierTransformComplexRad3)},
        {36, typeid(FourierTransformComplexRad3)},    {20, typeid(FourierTransformComplexRad5)},
        {28, typeid(FourierTransformComplexRad7)},    {44, typeid(FourierTransformComplexChirpz)},
        {60, typeid(FourierTransformComplexChirpz)},  {100, typeid(FourierTransformComplexChirpz)},
    };
    for (const Row& r : rows) {
        std::unique_ptr<FourierTransformComplex> ft(CreateFourierTransformComplex(r.n, 64));
        EXPECT_EQ(typeid(*ft), r.kind) << "N=" << r.n;
    }
}

TEST(fourier, LengthsBeyondTwoToTheTwentyThrow) {
    // The delete frees the object if construction unexpectedly succeeds, so a failing check does
    // not also leak. When the factory throws, the delete is not reached.
    EXPECT_THROW(delete CreateFourierTransformComplex(uint64_t(1) << 21, 64), Fft_out_of_range_error);
    // A radix transform whose inner power of two is too long: 3 * 2^21.
    EXPECT_THROW(delete CreateFourierTransformComplex(uint64_t(3) << 21, 64), Fft_out_of_range_error);
    try {
        delete CreateFourierTransformComplex(uint64_t(1) << 21, 64);
    } catch (const Fft_out_of_range_error& e) {
        EXPECT_STREQ(e.what(), "Fft_out_of_range_error");
    }
}

TEST(fourier, LengthsNotAMultipleOfFourStop) {
    // 18 leaves a remainder of 2. The death test runs the call in a child process and matches the
    // text against its error output, so the stop does not end this program.
    EXPECT_DEATH(delete CreateFourierTransformComplex(18, 64), "length % SIMD_VECTOR_ELEMENTS == 0");
}

TEST(fourier, EfficientConvolutionLength) {
    struct Row {
        uint64_t n, alignment, elementSize, expected;
    };
    // No result is below n, and 0 stays 0. Examples are 33 to 36 = 9 * 4, 49 to 56 = 7 * 8, 300 to
    // 320 = 5 * 64 and 1000 to 1024. For 100 and for 1000 the larger alignment changes nothing.
    const Row rows[] = {
        {0, 16, 4, 0},     {1, 16, 4, 4},      {4, 16, 4, 4},       {5, 16, 4, 8},
        {33, 16, 4, 36},   {36, 16, 4, 36},    {37, 16, 4, 40},     {41, 16, 4, 48},
        {49, 16, 4, 56},   {57, 16, 4, 64},    {100, 4, 4, 112},    {100, 64, 4, 112},
        {1000, 4, 4, 1024}, {1000, 256, 4, 1024}, {600, 4, 4, 640},  {300, 4, 4, 320},
        {150, 32, 8, 160},  {35, 20, 4, 40},   {30, 12, 4, 32},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GetEfficientConvFFTLen(r.n, r.alignment, r.elementSize), r.expected)
            << "n=" << r.n << " alignment=" << r.alignment << " element=" << r.elementSize;
}

TEST(fourier, ChirpzInnerLength) {
    struct Row {
        uint64_t n, expected;
    };
    // 4092 needs 8184 points and fits in 8192. 4100 needs 8200, just too many, and moves on to
    // 9216 = 9 * 1024.
    const Row rows[] = {{44, 96}, {60, 128}, {4, 8}, {12, 24}, {100, 224}, {1000, 2048}, {4092, 8192}, {4100, 9216}};
    for (const Row& r : rows) {
        const uint64_t m = GetSuperTransformChirpzLen(r.n);
        EXPECT_EQ(m, r.expected) << "n=" << r.n;
        // Chirp-z computes the transform as a convolution, which needs at least 2n - 1 points to
        // avoid wrap-around. The multiple of four checked next is what the factory demands of any
        // length.
        EXPECT_GE(m, 2 * r.n);
        EXPECT_EQ(m % 4, 0u);
    }
}
