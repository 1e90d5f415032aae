#pragma once
// Helpers of the convolution tests: aligned buffers, seeded random data, the
// double-precision FFTW oracle and errors in dB.
#include "common/Common.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace convtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using cd = std::complex<double>;

// A 64-byte aligned float buffer from the library's allocator, zeroed.
class Floats {
public:
    explicit Floats(size_t n) : _n(n), _p(brinmoor::common::AllocFloats(n ? n : 1, 64)) {
        for (size_t i = 0; i < n; ++i) _p.get()[i] = 0.0f;
    }
    float* get() { return _p.get(); }
    const float* get() const { return _p.get(); }
    float& operator[](size_t i) { return _p.get()[i]; }
    float operator[](size_t i) const { return _p.get()[i]; }
    size_t size() const { return _n; }

private:
    size_t _n;
    std::unique_ptr<float, brinmoor::common::AlignedDeleter> _p;
};

inline void fillRandom(float* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) p[i] = d(rng);
}

// Unnormalised DFT in double; sign -1 forward, +1 inverse.
inline std::vector<cd> dft(const std::vector<cd>& x, int sign = -1) {
    const int n = int(x.size());
    std::vector<cd> out(x.size());
    fftw_plan p = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(const_cast<cd*>(x.data())),
                                   reinterpret_cast<fftw_complex*>(out.data()), sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD,
                                   FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return out;
}

// Circular convolution in double (through the DFT).
inline std::vector<cd> circularConvolution(const std::vector<cd>& x, const std::vector<cd>& h) {
    std::vector<cd> a = dft(x), b = dft(h);
    for (size_t i = 0; i < a.size(); ++i) a[i] *= b[i] / double(a.size());
    return dft(a, +1);
}

// Real-odd bins of a real window x of L samples: bin 4k+1 of the 2L-point
// DFT of x padded with L zeros, k < L/2.
inline std::vector<cd> realOddBins(const std::vector<double>& x) {
    const size_t L = x.size();
    std::vector<cd> padded(2 * L);
    for (size_t t = 0; t < L; ++t) padded[t] = x[t];
    const std::vector<cd> big = dft(padded);
    std::vector<cd> bins(L / 2);
    for (size_t k = 0; k < L / 2; ++k) bins[k] = big[4 * k + 1];
    return bins;
}

// Negacyclic convolution of two real sequences of length L, in double.
inline std::vector<double> negacyclic(const std::vector<double>& x, const std::vector<double>& h) {
    const size_t L = x.size();
    std::vector<double> y(L, 0.0);
    for (size_t s = 0; s < L; ++s)
        for (size_t t = 0; t < L; ++t) {
            if (s + t < L)
                y[s + t] += x[s] * h[t];
            else
                y[s + t - L] -= x[s] * h[t];
        }
    return y;
}

// Error relative to the reference's RMS, in dB.
template <class A, class B>
double errorDB(const A& got, const B& ref, size_t n) {
    double e = 0, r = 0;
    for (size_t i = 0; i < n; ++i) {
        e += std::norm(cd(got[i]) - cd(ref[i]));
        r += std::norm(cd(ref[i]));
    }
    if (e == 0) return -400.0;
    return 10.0 * std::log10(e / r);
}

}  // namespace convtest
