// The exported functions: the master chosen by length, result codes,
// accuracy at every selection boundary, and the variable-decay family.
#include "MasterHarness.h"
#include "ZitaPeer.h"

#include "convolution/ConvolverAPI.h"
#include "convolution/ConvolverMasterLong.h"
#include "convolution/ConvolverMasterLongVardecay.h"
#include "convolution/ConvolverMasterMidShort.h"
#include "convolution/ConvolverMasterShort.h"
#include "convolution/ConvolverMasterVeryShort.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace brinmoor::convolution;
using namespace convtest;

namespace {
struct Handle {
    ConvolverMaster* p = nullptr;
    ~Handle() { vuroEndConvolver(p); }
};
struct VardecayHandle {
    ConvolverMasterVardecay* p = nullptr;
    ~VardecayHandle() { vuroEndConvolverVariableDecay(p); }
};
}  // namespace

TEST(convolver_api, MasterChosenByLength) {
    struct Row {
        unsigned long length;
        const std::type_info& kind;
    };
    const Row rows[] = {
        {0, typeid(ConvolverMasterVeryShort)},      {1, typeid(ConvolverMasterVeryShort)},
        {12, typeid(ConvolverMasterVeryShort)},     {13, typeid(ConvolverMasterVeryShort2)},
        {16, typeid(ConvolverMasterVeryShort2)},    {17, typeid(ConvolverMasterVeryShort)},
        {20, typeid(ConvolverMasterVeryShort)},     {21, typeid(ConvolverMasterVeryShort2)},
        {80, typeid(ConvolverMasterVeryShort2)},    {81, typeid(ConvolverMasterShort)},
        {2112, typeid(ConvolverMasterShort)},       {2113, typeid(ConvolverMasterMidShort)},
        {4736, typeid(ConvolverMasterMidShort)},    {4737, typeid(ConvolverMasterLong)},
        {16000, typeid(ConvolverMasterLong)},       {16001, typeid(ConvolverMasterLong)},
    };
    for (const Row& r : rows) {
        const auto h = decayingNoise(r.length, 1);
        Handle m;
        ASSERT_EQ(vuroInitConvolverStereo(h.data(), h.data(), r.length, 256, &m.p), 0) << r.length;
        ASSERT_NE(m.p, nullptr);
        EXPECT_EQ(typeid(*m.p), r.kind) << "L=" << r.length;
    }
    vuroEndConvolver(nullptr);
    vuroEndConvolverVariableDecay(nullptr);
}

// Every selection boundary, with maxFrames below and above the length, and
// the error printed in dB (largest and RMS, relative to the output's RMS).
TEST(convolver_api, AccurateAtEverySelectionBoundary) {
    const unsigned zitaLatency = ZitaPeer::latency(64);
    std::printf("  zita-convolver latency at period 64: %u samples\n", zitaLatency);
    const unsigned long lengths[] = {0, 1, 12, 13, 16, 17, 20, 21, 50, 80, 81, 700, 2112, 2113, 3500, 4736, 4737, 16000, 16001};
    for (unsigned long L : lengths) {
        if (kSanitized && L > 5000) continue;  // the largest cases stay out of the sanitizer runs
        for (unsigned long maxFrames : {33ul, 5000ul}) {
            const auto hL = decayingNoise(L, uint32_t(L) + 10), hR = decayingNoise(L, uint32_t(L) + 11);
            const uint64_t total = L + 3000;
            const auto xL = noise(total, 12), xR = noise(total, 13);
            Handle m;
            ASSERT_EQ(vuroInitConvolverStereo(hL.data(), hR.data(), L, maxFrames, &m.p), 0);
            const auto y = run(*m.p, xL, xR, callSplits(total, maxFrames, uint32_t(L)));
            if (L == 0) {
                for (float v : y.left) ASSERT_EQ(v, 0.0f);
                continue;
            }
            const ErrorDB eL = errors(y.left, directConvolution(xL, hL));
            const ErrorDB eR = errors(y.right, directConvolution(xR, hR));
            // zita-convolver on the same case, period 64
            ZitaPeer zita(hL, hR, 64);
            ASSERT_TRUE(zita.ok());
            std::vector<float> zL, zR;
            zita.convolve(xL, xR, zitaLatency, zL, zR);
            const ErrorDB zl = errors(zL, directConvolution(xL, hL)), zr = errors(zR, directConvolution(xR, hR));
            std::printf("  L=%-6lu maxFrames=%-5lu ours: largest %7.1f dB  rms %7.1f dB   zita-convolver: largest %7.1f dB  rms %7.1f dB\n",
                        L, maxFrames, std::max(eL.largest, eR.largest), std::max(eL.rms, eR.rms),
                        std::max(zl.largest, zr.largest), std::max(zl.rms, zr.rms));
            EXPECT_LT(std::max(eL.rms, eR.rms), -100.0) << "L=" << L << " maxFrames=" << maxFrames;
        }
    }
}

// Responses of real reverb length (1 to 10 s at 48 kHz), where the long
// master's nested filters take over (from 31,265 taps), against an FFT
// reference in double. Each output sample sums up to 480,000 products, so
// the bound is looser than for short responses.
TEST(convolver_api, ReverbLengthResponsesMatchTheReference) {
    for (unsigned long L : {48000ul, 144000ul, 480000ul}) {
        const unsigned long maxFrames = 512;
        const auto hL = decayingNoise(L, uint32_t(L) + 20), hR = decayingNoise(L, uint32_t(L) + 21);
        const uint64_t total = L + 4096;
        const auto xL = noise(total, 22), xR = noise(total, 23);
        Handle m;
        ASSERT_EQ(vuroInitConvolverStereo(hL.data(), hR.data(), L, maxFrames, &m.p), 0);
        EXPECT_EQ(typeid(*m.p), typeid(ConvolverMasterLong));
        const auto y = run(*m.p, xL, xR, callSplits(total, maxFrames, uint32_t(L)));
        const ErrorDB eL = errors(y.left, fftConvolution(xL, hL));
        const ErrorDB eR = errors(y.right, fftConvolution(xR, hR));
        std::printf("  L=%-7lu largest %7.1f dB  rms %7.1f dB\n", L, std::max(eL.largest, eR.largest),
                    std::max(eL.rms, eR.rms));
        EXPECT_LT(std::max(eL.rms, eR.rms), -115.0) << "L=" << L;
        EXPECT_LT(std::max(eL.largest, eR.largest), -95.0) << "L=" << L;
    }
}

namespace {
// Runs a variable-decay master with one node of factor d per call.
StereoOut runDecay(ConvolverMasterVardecay& m, const std::vector<float>& xL, const std::vector<float>& xR,
                   const std::vector<uint64_t>& calls, double d) {
    StereoOut out{std::vector<float>(xL.size()), std::vector<float>(xR.size())};
    uint64_t pos = 0;
    for (uint64_t n : calls) {
        std::vector<float> il(xL.begin() + pos, xL.begin() + pos + n), ir(xR.begin() + pos, xR.begin() + pos + n);
        std::vector<float> ol(n + 1), orr(n + 1);
        il.resize(n + 1);
        ir.resize(n + 1);
        DecayNode node{d, n};
        vuroCalculateCurrentOutputVariableDecayStereo(ol.data(), orr.data(), il.data(), ir.data(), n, &node, 1, &m);
        std::copy(ol.begin(), ol.begin() + n, out.left.begin() + pos);
        std::copy(orr.begin(), orr.begin() + n, out.right.begin() + pos);
        pos += n;
    }
    return out;
}
}  // namespace

// A constant decay d gives the convolution with h[n] d^n; d = 1 the plain one.
TEST(convolver_api, VariableDecayWithAConstantFactor) {
    for (unsigned long L : {1600ul, 3000ul, 9000ul}) {
        if (kSanitized && L > 5000) continue;
        VardecayHandle m;
        const auto hL = decayingNoise(L, 40), hR = decayingNoise(L, 41);
        ASSERT_EQ(vuroInitConvolverVariableDecayStereo(hL.data(), hR.data(), L, 700, &m.p), 0);
        const double minimum = vuroGetMinimumAllowableDecayFactor(m.p);
        EXPECT_GT(minimum, 0.9);
        EXPECT_LT(minimum, 1.0);
        for (double d : {1.0, 0.9995, std::max(minimum, 0.999), minimum * 1.00001}) {
            vuroResetConvolverVariableDecay(m.p);
            const uint64_t total = L + 4000;
            const auto xL = noise(total, 42), xR = noise(total, 43);
            const auto y = runDecay(*m.p, xL, xR, callSplits(total, 700, 44), d);
            std::vector<float> dL(hL), dR(hR);
            for (size_t n = 0; n < L; ++n) {
                dL[n] = float(hL[n] * std::pow(d, double(n)));
                dR[n] = float(hR[n] * std::pow(d, double(n)));
            }
            const ErrorDB eL = errors(y.left, directConvolution(xL, dL));
            const ErrorDB eR = errors(y.right, directConvolution(xR, dR));
            std::printf("  vardecay L=%-5lu d=%.6f largest %7.1f dB  rms %7.1f dB\n", L, d,
                        std::max(eL.largest, eR.largest), std::max(eL.rms, eR.rms));
            EXPECT_LT(std::max(eL.rms, eR.rms), -90.0) << "L=" << L << " d=" << d;
        }
    }
}

TEST(convolver_api, VariableDecayPadsShortResponses) {
    const auto h = decayingNoise(100, 50);
    std::vector<float> padded(h);
    padded.resize(1600, 0.0f);
    VardecayHandle a, b;
    ASSERT_EQ(vuroInitConvolverVariableDecayStereo(h.data(), h.data(), 100, 256, &a.p), 0);
    ASSERT_EQ(vuroInitConvolverVariableDecayStereo(padded.data(), padded.data(), 1600, 256, &b.p), 0);
    const auto x = noise(3000, 51);
    const auto splits = callSplits(3000, 256, 52);
    const auto ya = runDecay(*a.p, x, x, splits, 0.9999), yb = runDecay(*b.p, x, x, splits, 0.9999);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(ya.left[i], yb.left[i]) << i;
}

// Single taps through the exported functions: a unit impulse response
// reproduces the input, a single tap at d delays it by d, for any call split.
TEST(convolver_api, SingleTapsDelayTheInput) {
    struct Row {
        unsigned long length, tap;
    };
    const Row rows[] = {{81, 0}, {2113, 0}, {4737, 0}, {5000, 600}, {5000, 100}, {17000, 1500}};
    for (const Row& r : rows) {
        if (kSanitized && r.length > 5000) continue;
        std::vector<float> h(r.length, 0.0f);
        h[r.tap] = 1.0f;
        for (unsigned long maxFrames : {1ul, 33ul, 1024ul}) {
            const uint64_t total = 6000;
            const auto x = noise(total, uint32_t(r.length + maxFrames));
            Handle m;
            ASSERT_EQ(vuroInitConvolverStereo(h.data(), h.data(), r.length, maxFrames, &m.p), 0);
            const auto y = run(*m.p, x, x, callSplits(total, maxFrames, 60));
            for (size_t i = 0; i < total; ++i) {
                const float expected = i >= r.tap ? x[i - r.tap] : 0.0f;
                ASSERT_NEAR(y.left[i], expected, 2e-6) << "L=" << r.length << " tap " << r.tap << " maxFrames "
                                                      << maxFrames << " sample " << i;
                ASSERT_NEAR(y.right[i], expected, 2e-6);
            }
        }
    }
}

// Every master kind: Reset after a run that stops mid-block equals a fresh
// master, and 0-frame calls anywhere change nothing (bit for bit).
TEST(convolver_api, ResetAndEmptyCallsForEveryKind) {
    for (unsigned long L : {12ul, 50ul, 300ul, 3000ul, 6000ul, 17000ul}) {
        if (kSanitized && L > 5000) continue;
        const unsigned long maxFrames = 300;
        const auto hL = decayingNoise(L, 70), hR = decayingNoise(L, 71);
        const uint64_t total = L + 3000;
        const auto xL = noise(total, 72), xR = noise(total, 73);
        const auto splits = callSplits(total, maxFrames, 74);
        Handle fresh, used, empties;
        ASSERT_EQ(vuroInitConvolverStereo(hL.data(), hR.data(), L, maxFrames, &fresh.p), 0);
        ASSERT_EQ(vuroInitConvolverStereo(hL.data(), hR.data(), L, maxFrames, &used.p), 0);
        ASSERT_EQ(vuroInitConvolverStereo(hL.data(), hR.data(), L, maxFrames, &empties.p), 0);
        const auto expected = run(*fresh.p, xL, xR, splits);
        run(*used.p, noise(1777, 75), noise(1777, 76), callSplits(1777, maxFrames, 77));
        vuroResetConvolver(used.p);
        const auto again = run(*used.p, xL, xR, splits);
        std::vector<uint64_t> withEmpty;
        for (uint64_t n : splits) {
            withEmpty.push_back(0);
            withEmpty.push_back(n);
        }
        const auto e = run(*empties.p, xL, xR, withEmpty);
        for (size_t i = 0; i < total; ++i) {
            ASSERT_EQ(again.left[i], expected.left[i]) << "L=" << L << " after Reset, sample " << i;
            ASSERT_EQ(again.right[i], expected.right[i]) << "L=" << L << " after Reset, sample " << i;
            ASSERT_EQ(e.left[i], expected.left[i]) << "L=" << L << " with empty calls, sample " << i;
        }
    }
}

// A decay schedule that changes twice, delivered as nodes cut to each call:
// the output follows y[t] = sum_s x[s] h[t-s] prod_{s <= n < t} f(n), f(n)
// the factor of the node holding sample n. Near a change the factor takes
// effect at the start of a group of four (which depends on the call's
// start), so the comparison allows those few samples their difference.
TEST(convolver_api, VariableDecayFollowsAChangingSchedule) {
    const unsigned long L = 3000, maxFrames = 512;
    const uint64_t total = 9000;
    auto f = [](uint64_t n) { return n < 2000 ? 0.9995 : n < 5000 ? 0.999 : 0.9999; };
    const auto h = decayingNoise(L, 80);
    const auto x = noise(total, 81);
    // reference through the cumulative log gain G(t) = sum_{n<t} log f(n)
    std::vector<double> G(total + 1, 0.0);
    for (uint64_t n = 0; n < total; ++n) G[n + 1] = G[n] + std::log(f(n));
    std::vector<float> xs(total);
    for (uint64_t n = 0; n < total; ++n) xs[n] = float(x[n] * std::exp(-G[n]));
    std::vector<double> ref = directConvolution(xs, h);
    for (uint64_t t = 0; t < total; ++t) ref[t] *= std::exp(G[t]);
    for (uint32_t seed : {82u, 83u}) {
        VardecayHandle m;
        ASSERT_EQ(vuroInitConvolverVariableDecayStereo(h.data(), h.data(), L, maxFrames, &m.p), 0);
        std::vector<float> y(total);
        uint64_t pos = 0;
        for (uint64_t n : callSplits(total, maxFrames, seed)) {
            std::vector<DecayNode> nodes;
            for (uint64_t a = pos; a < pos + n;) {  // the schedule's pieces within this call
                uint64_t b = a < 2000 ? 2000 : a < 5000 ? 5000 : total;
                b = std::min(b, pos + n);
                nodes.push_back({f(a), b - a});
                a = b;
            }
            std::vector<float> in(x.begin() + pos, x.begin() + pos + n), out(n + 1), outR(n + 1);
            in.resize(n + 1);
            vuroCalculateCurrentOutputVariableDecayStereo(out.data(), outR.data(), in.data(), in.data(), n,
                                                          nodes.data(), nodes.size(), m.p);
            std::copy(out.begin(), out.begin() + n, y.begin() + pos);
            pos += n;
        }
        const ErrorDB e = errors(y, ref);
        std::printf("  changing schedule, split %u: largest %7.1f dB  rms %7.1f dB\n", seed, e.largest, e.rms);
        // about -76 dB when a change falls inside a group of four, -135 dB when not
        EXPECT_LT(e.rms, -70.0);
    }
}
