#pragma once
// One harness for every master convolver: seeded responses and input,
// seeded call splits, a double-precision direct convolution as reference.
#include "Oracle.h"

#include "convolution/ConvolverMaster.h"

#include <fftw3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace convtest {

using MasterFactory = std::function<std::unique_ptr<brinmoor::convolution::ConvolverMaster>(
    const float* left, const float* right, uint64_t length, uint64_t maxFrames)>;

// Decaying noise, different per seed.
inline std::vector<float> decayingNoise(uint64_t length, uint32_t seed) {
    std::vector<float> h(length);
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    const double tau = std::max<double>(8.0, double(length) / 4.0);
    for (uint64_t i = 0; i < length; ++i) h[i] = float(d(rng) * std::exp(-double(i) / tau));
    return h;
}

inline std::vector<float> noise(uint64_t n, uint32_t seed) {
    std::vector<float> x(n);
    fillRandom(x.data(), n, seed);
    return x;
}

// The direct convolution in double of x with h, the first x.size() samples.
inline std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        double s = 0;
        const size_t kmax = std::min(h.size(), t + 1);
        for (size_t k = 0; k < kmax; ++k) s += double(h[k]) * x[t - k];
        y[t] = s;
    }
    return y;
}

// The same as directConvolution through FFTs in double precision, for
// responses too long for the direct sum.
inline std::vector<double> fftConvolution(const std::vector<float>& x, const std::vector<float>& h) {
    size_t n = 1;
    while (n < x.size() + h.size()) n *= 2;
    const size_t bins = n / 2 + 1;
    double* a = fftw_alloc_real(n);
    double* b = fftw_alloc_real(n);
    fftw_complex* A = fftw_alloc_complex(bins);
    fftw_complex* B = fftw_alloc_complex(bins);
    std::fill(a, a + n, 0.0);
    std::fill(b, b + n, 0.0);
    std::copy(x.begin(), x.end(), a);
    std::copy(h.begin(), h.end(), b);
    fftw_plan pa = fftw_plan_dft_r2c_1d(int(n), a, A, FFTW_ESTIMATE);
    fftw_plan pb = fftw_plan_dft_r2c_1d(int(n), b, B, FFTW_ESTIMATE);
    fftw_plan back = fftw_plan_dft_c2r_1d(int(n), A, a, FFTW_ESTIMATE);
    fftw_execute(pa);
    fftw_execute(pb);
    for (size_t k = 0; k < bins; ++k) {
        const double re = A[k][0] * B[k][0] - A[k][1] * B[k][1];
        const double im = A[k][0] * B[k][1] + A[k][1] * B[k][0];
        A[k][0] = re / double(n);
        A[k][1] = im / double(n);
    }
    fftw_execute(back);
    std::vector<double> y(a, a + x.size());
    fftw_destroy_plan(pa);
    fftw_destroy_plan(pb);
    fftw_destroy_plan(back);
    fftw_free(a);
    fftw_free(b);
    fftw_free(A);
    fftw_free(B);
    return y;
}

// Call lengths from 0 to maxFrames, the interesting ones among them.
inline std::vector<uint64_t> callSplits(uint64_t total, uint64_t maxFrames, uint32_t seed) {
    std::vector<uint64_t> calls;
    std::mt19937 rng(seed);
    const uint64_t special[] = {0, 1, 31, 32, 33, maxFrames};
    std::uniform_int_distribution<uint64_t> d(0, maxFrames);
    uint64_t sum = 0;
    for (int i = 0; sum < total; ++i) {
        uint64_t n = i < 6 ? special[i] : d(rng);
        n = std::min({n, maxFrames, total - sum});
        calls.push_back(n);
        sum += n;
        if (maxFrames == 0) break;
    }
    return calls;
}

struct StereoOut {
    std::vector<float> left, right;
};

// Runs the master over the whole input in the given calls.
inline StereoOut run(brinmoor::convolution::ConvolverMaster& m, const std::vector<float>& inL,
                     const std::vector<float>& inR, const std::vector<uint64_t>& calls) {
    StereoOut out{std::vector<float>(inL.size(), 0.0f), std::vector<float>(inR.size(), 0.0f)};
    uint64_t pos = 0;
    for (uint64_t n : calls) {
        // Each call gets buffers of exactly its length, so a read or write
        // beyond them shows under the address sanitizer.
        // (A 0-frame call still gets buffers: the masters take no null pointers.)
        std::vector<float> il(inL.begin() + pos, inL.begin() + pos + n), ir(inR.begin() + pos, inR.begin() + pos + n);
        std::vector<float> ol(n, -7.0f), orr(n, -7.0f);
        if (n == 0) il.assign(1, 0.0f), ir.assign(1, 0.0f), ol.assign(1, 0.0f), orr.assign(1, 0.0f);
        m.CalculateOutput(ol.data(), orr.data(), il.data(), ir.data(), n);
        std::copy(ol.begin(), ol.begin() + n, out.left.begin() + pos);
        std::copy(orr.begin(), orr.begin() + n, out.right.begin() + pos);
        pos += n;
    }
    return out;
}

struct ErrorDB {
    double largest, rms;
};

// Largest and RMS error relative to the reference output's RMS.
inline ErrorDB errors(const std::vector<float>& got, const std::vector<double>& ref) {
    double e2 = 0, r2 = 0, emax = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double e = got[i] - ref[i];
        e2 += e * e;
        r2 += ref[i] * ref[i];
        emax = std::max(emax, std::fabs(e));
    }
    const double rms = std::sqrt(r2 / double(ref.size()));
    auto db = [&](double v) { return v == 0 ? -400.0 : 20.0 * std::log10(v / rms); };
    return {db(emax), db(std::sqrt(e2 / double(ref.size())))};
}

}  // namespace convtest
