#pragma once
// Analytic small-signal responses, in double, of the SID filter's parts:
// the two-step linear state-variable filter, the half-band stages and the
// saturation stage's "2x + LPF" chain. Frequencies w in radians per sample
// of the base rate. Also a real FFT helper over FFTW3.
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <vector>

namespace sidmodel {

using cd = std::complex<double>;

struct Mix {
    double low, band, high;
};

// Response of y = -(low (L1 + L2) + band (B1 + B2) + high (H1 + H2)) for a
// unit input, without the cubic term.
inline cd svf(double w, double f, double q, Mix m) {
    const cd z = std::polar(1.0, w);
    // One step: s' = A s + b x, H = x - q B - L'.
    const double a00 = 1, a01 = f, a10 = -f, a11 = 1 - f * (q + f);
    const double b0 = 0, b1 = f;
    // Two steps: s[n+1] = M s[n] + c x[n]; M = A^2, c = A b + b.
    const double m00 = a00 * a00 + a01 * a10, m01 = a00 * a01 + a01 * a11;
    const double m10 = a10 * a00 + a11 * a10, m11 = a10 * a01 + a11 * a11;
    const double c0 = a00 * b0 + a01 * b1 + b0, c1 = a10 * b0 + a11 * b1 + b1;
    // S = (z I - M)^-1 c
    const cd d00 = z - m00, d01 = -m01, d10 = -m10, d11 = z - m11;
    const cd det = d00 * d11 - d01 * d10;
    const cd S0 = (d11 * c0 - d01 * c1) / det;
    const cd S1 = (-d10 * c0 + d00 * c1) / det;
    const cd L1 = a00 * S0 + a01 * S1 + b0, B1 = a10 * S0 + a11 * S1 + b1;
    const cd H1 = 1.0 - q * S1 - L1;
    const cd L2 = a00 * L1 + a01 * B1 + b0, B2 = a10 * L1 + a11 * B1 + b1;
    const cd H2 = 1.0 - q * B1 - L2;
    return -(m.low * (L1 + L2) + m.band * (B1 + B2) + m.high * (H1 + H2));
}

// One chain of first-order allpass sections in the low-rate variable z.
inline cd allpassChain(const double* c, int M, int first, cd zLow) {
    cd r = 1.0;
    for (int k = first; k < M; k += 2) r *= (c[k] + 1.0 / zLow) / (1.0 + c[k] / zLow);
    return r;
}

// The half-band filter 0.5 (A0(z^2) + z^-1 A1(z^2)) at theta (radians per
// sample of the doubled rate).
inline cd halfBand(const double* c, int M, double theta) {
    const cd z = std::polar(1.0, theta);
    return 0.5 * (allpassChain(c, M, 0, z * z) + allpassChain(c, M, 1, z * z) / z);
}

// The FIR of the band split at theta: taps[0] weighs the newest sample.
inline cd fir(const float* taps, int n, double theta) {
    cd r = 0.0;
    for (int k = 0; k < n; ++k) r += static_cast<double>(taps[k]) * std::polar(1.0, -theta * k);
    return r;
}

// Small-signal response of the "2x + LPF" saturation at base-rate w: up by
// the half-band interpolator, gainA (LPF + delay 10) at the doubled rate
// (the table's slope of 2 on the low band, minus the low band, plus the
// delayed input), down by the decimator; both images of w counted.
inline cd saturationLPF(const double* c, int M, const float* taps, double gainA, double w) {
    cd sum = 0.0;
    for (int k = 0; k < 2; ++k) {
        const double t = w / 2 + k * M_PI;
        const cd h = halfBand(c, M, t);
        const cd p = gainA * (fir(taps, 21, t) + std::polar(1.0, -10.0 * t));
        sum += h * h * p;
    }
    return sum;
}

// Real-to-complex FFT of x (n bins 0..n/2).
inline std::vector<cd> spectrum(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> in(x);
    std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    std::vector<cd> r(out.size());
    for (size_t i = 0; i < out.size(); ++i) r[i] = cd(out[i][0], out[i][1]);
    return r;
}

}  // namespace sidmodel
