// Real-odd transforms: bins against FFTW's 2L-point DFT of the zero-padded
// window (bin 4k+1), the negacyclic contract of the generic transform, and
// the fixed sizes with their window offsets.
#include "Oracle.h"

#include "common/Platform.h"
#include "fourier/FTreal_odd.h"
#include "fourier/RealOdd32.h"
#include "fourier/RealOdd4.h"
#include "fourier/RealOdd8.h"

#include <gtest/gtest.h>

#include <functional>

using namespace brinmoor::fourier;
using namespace convtest;
using brinmoor::convolution::do_block_mult_c;

namespace {
constexpr double kLimitDB = -110.0;

std::vector<cd> spectrumBins(const float* s, size_t bins, const std::function<int(int, int)>& binAt) {
    std::vector<cd> out(bins);
    for (size_t b = 0; b < bins / 4; ++b)
        for (int l = 0; l < 4; ++l) out[binAt(int(b), l)] = cd(s[8 * b + l], s[8 * b + 4 + l]);
    return out;
}
int naturalBin(int block, int lane) { return 4 * block + lane; }
}  // namespace

// Generic transform, L/2 a power of two: bins in natural order.
TEST(realodd, GenericBinsMatchTheDft) {
    for (uint64_t L : {8, 32, 256, 2048}) {
        for (uint64_t count : {L, L / 2, L / 2 + 3, uint64_t(5)}) {
            FourierTransformRealOdd ft(L, 64);
            Floats x(L), Z(L);
            fillRandom(x.get(), count, uint32_t(L + count));
            ft.FTAndReorder(Z.get(), x.get(), count);
            std::vector<double> window(L, 0.0);
            for (uint64_t t = 0; t < count; ++t) window[t] = x[t];
            const double err = errorDB(spectrumBins(Z.get(), L / 2, naturalBin), realOddBins(window), L / 2);
            EXPECT_LT(err, kLimitDB) << "L=" << L << " count=" << count;
        }
    }
}

// Any length a multiple of 8: bins may be permuted, the product of two
// spectra still inverts to the negacyclic convolution; count < L zero-pads.
TEST(realodd, GenericNegacyclicContract) {
    for (uint64_t L : {32, 40, 48, 56, 88, 256, 1000}) {
        FourierTransformRealOdd ft(L, 64);
        const uint64_t xCount = L / 2 + 4;
        Floats x(L), h(L), X(L), H(L), P(L), y(L), y2(L / 2);
        fillRandom(x.get(), xCount, uint32_t(3 * L));
        fillRandom(h.get(), L, uint32_t(3 * L + 1));
        ft.FTAndReorder(X.get(), x.get(), xCount);
        ft.FTAndReorder(H.get(), h.get(), L);
        ft.ScaleH(H.get());
        do_block_mult_c(P.get(), X.get(), H.get(), L);
        ft.ReorderAndIFT(y.get(), P.get());
        std::vector<double> xd(L, 0.0), hd(L);
        for (uint64_t t = 0; t < L; ++t) {
            xd[t] = t < xCount ? x[t] : 0.0;
            hd[t] = h[t];
        }
        const std::vector<double> ref = negacyclic(xd, hd);
        const double err = errorDB(y.get(), ref, L);
        std::printf("  L=%-5llu negacyclic contract %7.1f dB\n", (unsigned long long)L, err);
        EXPECT_LT(err, kLimitDB) << "L=" << L;
        // The second half alone, as ReorderAndIFT2 gives it: (L/2) times the
        // signal of the spectrum; ScaleH's 2/L is already in P.
        ft.ReorderAndIFT2(y2.get(), P.get(), L / 2 - (L / 2) % 4);
        for (uint64_t i = 0; i < L / 2 - (L / 2) % 4; ++i) EXPECT_NEAR(y2[i], y[L / 2 + i], 1e-4) << "L=" << L;
    }
}

TEST(realodd, InverseOfForwardIsHalfLTimesTheSignal) {
    for (uint64_t L : {16, 40, 512}) {
        FourierTransformRealOdd ft(L, 64);
        Floats x(L), Z(L), y(L);
        fillRandom(x.get(), L, 11);
        ft.FTAndReorder(Z.get(), x.get(), L);
        ft.ReorderAndIFT(y.get(), Z.get());
        std::vector<double> ref(L);
        for (uint64_t t = 0; t < L; ++t) ref[t] = x[t] * double(L / 2);
        EXPECT_LT(errorDB(y.get(), ref, L), kLimitDB) << "L=" << L;
    }
}

TEST(realodd, SecondHalfInverseEqualsTheFullInverse) {
    const uint64_t L = 16;
    FourierTransformRealOdd ft(L, 64);
    Floats x(L), Z(L), full(L), half(8);
    fillRandom(x.get(), L, 5);
    ft.FTAndReorder(Z.get(), x.get(), L);
    ft.ReorderAndIFT(full.get(), Z.get());
    ft.ReorderAndIFT2(half.get(), Z.get(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(half[i], full[8 + i], 1e-5);
}

TEST(realodd, PreCalculationZeroPadsBeyondCount) {
    // count <= half: z[i] = x[i] (cos + i sin)[i] for i < count, 0 up to half.
    const uint64_t half = 12;
    Floats x(2 * half), c(half), s(half), re(half), im(half);
    fillRandom(x.get(), 2 * half, 3);
    fillRandom(c.get(), half, 4);
    fillRandom(s.get(), half, 5);
    for (uint64_t count : {uint64_t(0), uint64_t(7), half, half + 5, 2 * half}) {
        do_ftrealodd_pre_calculation(re.get(), im.get(), x.get(), c.get(), s.get(), count, half);
        for (uint64_t i = 0; i < half; ++i) {
            const double a = i < count ? x[i] : 0.0, b = i + half < count ? x[i + half] : 0.0;
            EXPECT_NEAR(re[i], a * c[i] + b * s[i], 1e-6) << "count=" << count << " i=" << i;
            EXPECT_NEAR(im[i], a * s[i] - b * c[i], 1e-6) << "count=" << count << " i=" << i;
        }
    }
}

// The fixed sizes, one row each: where the forward transform puts its input
// (time of in[j], entering negated past L), how the filter side reads its
// window and scales it, where the inverse reads its output, and the bin order.
namespace {
struct FixedCase {
    const char* name;
    int L;
    int inputCount;    // samples of a signal block
    int signalShift;   // in[j] at time j + signalShift
    int irCount;       // samples of a filter window
    int irShift;       // ir[j] at time j + irShift
    double irScale;
    int outputFrom;    // inverse writes (L/2) y[outputFrom + j], j < inputCount
    std::function<int(int, int)> binAt;
    std::function<void(float*, const float*)> forward, forwardIR, inverse;
};

// The real window of L samples for samples placed at times j + shift
// (negacyclic: time t < 0 enters as -x at t + L).
std::vector<double> placed(const float* in, int count, int shift, int L, double scale) {
    std::vector<double> w(L, 0.0);
    for (int j = 0; j < count; ++j) {
        const int t = j + shift;
        if (t < 0)
            w[t + L] -= in[j] * scale;
        else
            w[t] += in[j] * scale;
    }
    return w;
}
}  // namespace

TEST(realodd, FixedSizesMatchTheDftAndConvolveWithoutWrap) {
    static RealOdd4 r4;
    static RealOdd8 r8;
    static RealOdd32 r32;
    const FixedCase cases[] = {
        {"RealOdd4", 8, 4, 0, 8, 0, 0.25, 4, naturalBin,
         [](float* o, const float* i) { r4.ForwardFFT(o, i); }, [](float* o, const float* i) { r4.ForwardFFT_IR(o, i); },
         [](float* o, const float* i) { r4.InverseFFT(o, i); }},
        {"RealOdd8", 16, 8, 0, 16, -8, 0.125, 0, naturalBin,
         [](float* o, const float* i) { r8.ForwardFFT(o, i); }, [](float* o, const float* i) { r8.ForwardFFT_IR(o, i); },
         [](float* o, const float* i) { r8.InverseFFT(o, i); }},
        {"RealOdd32", 64, 32, -4, 64, 0, 1.0 / 32, 28, RealOdd32::BinAt,
         [](float* o, const float* i) { r32.ForwardFFT(o, i); }, [](float* o, const float* i) { r32.ForwardFFT_IR(o, i); },
         [](float* o, const float* i) { r32.InverseFFT(o, i); }},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int L = c.L;
        Floats in(c.inputCount), ir(c.irCount), X(L), H(L), P(L), y(c.inputCount);
        fillRandom(in.get(), c.inputCount, L);
        fillRandom(ir.get(), c.irCount, L + 1);
        c.forward(X.get(), in.get());
        c.forwardIR(H.get(), ir.get());
        const auto xw = placed(in.get(), c.inputCount, c.signalShift, L, 1.0);
        const auto hw = placed(ir.get(), c.irCount, c.irShift, L, c.irScale);
        EXPECT_LT(errorDB(spectrumBins(X.get(), L / 2, c.binAt), realOddBins(xw), L / 2), kLimitDB);
        EXPECT_LT(errorDB(spectrumBins(H.get(), L / 2, c.binAt), realOddBins(hw), L / 2), kLimitDB);
        // Block convolution: the product's inverse is (L/2) times the
        // negacyclic convolution of the two windows at the output times,
        // which for these windows is the plain linear convolution.
        do_block_mult_c(P.get(), X.get(), H.get(), L);
        c.inverse(y.get(), P.get());
        const auto conv = negacyclic(xw, hw);
        std::vector<double> ref(c.inputCount), linear(c.inputCount, 0.0);
        for (int j = 0; j < c.inputCount; ++j) {
            const int t = c.outputFrom + j;
            ref[j] = conv[t] * (L / 2);
            for (int i = 0; i < c.inputCount; ++i) {
                const int lag = t - (i + c.signalShift) - c.irShift;  // index into ir
                if (lag >= 0 && lag < c.irCount) linear[j] += double(in[i]) * ir[lag];
            }
        }
        // no product wraps around the window: negacyclic and linear agree
        for (int j = 0; j < c.inputCount; ++j) EXPECT_NEAR(ref[j], linear[j], 1e-9 + 1e-9 * std::fabs(linear[j]));
        EXPECT_LT(errorDB(y.get(), linear, c.inputCount), kLimitDB);
    }
}

TEST(realodd, ImpulseCases) {
    RealOdd4 r4;
    RealOdd8 r8;
    RealOdd32 r32;
    {   // RealOdd4: an impulse at time 0 gives all bins 1; the inverse of
        // the filter spectrum returns h[4..7].
        float in[4] = {1, 0, 0, 0}, out[8], h[8], H[8], back[4];
        r4.ForwardFFT(out, in);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out[k], 1.0f, 1e-6);
            EXPECT_NEAR(out[4 + k], 0.0f, 1e-6);
        }
        fillRandom(h, 8, 9);
        r4.ForwardFFT_IR(H, h);
        r4.InverseFFT(back, H);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(back[j], h[4 + j], 1e-6);
    }
    {   // RealOdd8: in[8] = 1 (time 0) gives all bins 0.125; in[0] = 1 (time -8) all bins 0.125 i.
        float in[16] = {}, out[16];
        in[8] = 1;
        r8.ForwardFFT_IR(out, in);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(out[(k / 4) * 8 + k % 4], 0.125f, 1e-7);
            EXPECT_NEAR(out[(k / 4) * 8 + 4 + k % 4], 0.0f, 1e-7);
        }
        in[8] = 0;
        in[0] = 1;
        r8.ForwardFFT_IR(out, in);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(out[(k / 4) * 8 + k % 4], 0.0f, 1e-7);
            EXPECT_NEAR(out[(k / 4) * 8 + 4 + k % 4], 0.125f, 1e-7);
        }
    }
    {   // RealOdd32: in[4] = 1 gives all bins 1; times a filter spectrum it returns h[28..59].
        Floats in(32), X(64), h(64), H(64), P(64), y(32);
        in[4] = 1;
        r32.ForwardFFT(X.get(), in.get());
        for (int k = 0; k < 64; ++k) EXPECT_NEAR(X[k], (k % 8) < 4 ? 1.0f : 0.0f, 1e-6) << k;
        fillRandom(h.get(), 64, 12);
        r32.FTAndReorder(H.get(), h.get(), 64);
        do_block_mult_c(P.get(), X.get(), H.get(), 64);
        r32.InverseFFT(y.get(), P.get());
        for (int j = 0; j < 32; ++j) EXPECT_NEAR(y[j], h[28 + j], 2e-6) << j;
    }
}

TEST(realodd, ForBlocksRunEveryBlockAndZeroBlocksNothing) {
    RealOdd4 r4;
    float in[12], out[24], one[8], back[12], sentinel[24];
    fillRandom(in, 12, 21);
    for (float& v : out) v = 7.0f;
    r4.ForwardFFT_for(out, in, 0);
    for (float v : out) EXPECT_EQ(v, 7.0f);
    r4.ForwardFFT_for(out, in, 3);
    for (int b = 0; b < 3; ++b) {
        r4.ForwardFFT(one, in + 4 * b);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(out[8 * b + k], one[k]);
    }
    for (float& v : back) v = 7.0f;
    r4.InverseFFT_for(back, out, 3);
    for (int b = 0; b < 3; ++b) {
        r4.InverseFFT(sentinel, out + 8 * b);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(back[4 * b + j], sentinel[j]);
    }
}

TEST(realodd, DiagnosticsReportMatches) {
    RealOdd8 r8;
    const float in[8] = {0.5f, -0.25f, 1.0f, 0.0f, 0.75f, -1.0f, 0.125f, 0.3f};
    testing::internal::CaptureStdout();
    r8.TestIFFT(in);
    const std::string round = testing::internal::GetCapturedStdout();
    // every non-zero input matches its own output: 7 matches, 8 skips for the zero
    EXPECT_NE(round.find("\n7 matches\n"), std::string::npos) << round;
    EXPECT_NE(round.find("8 skips\n"), std::string::npos) << round;
    testing::internal::CaptureStdout();
    r8.TestFFFT(in);
    const std::string fwd = testing::internal::GetCapturedStdout();
    EXPECT_NE(fwd.find("matches\n"), std::string::npos);
}

TEST(realodd, OnlyTheSixtyFourPointFilterWindowIsSupported) {
    RealOdd32 r32;
    Floats in(64), out(64);
    EXPECT_DEATH(r32.FTAndReorder(out.get(), in.get(), 32), "check failed: 0");
}
