/*
 * Samples a curve over -1..1 into a table once, then shapes audio by linear interpolation between
 * its points, holding the end values outside that range.
 */
#include "LinearInterpolatingWaveshaper.h"

#include <cmath>

namespace raro {

double symmetrical_soft_saturation(double x) {
    const double a = std::fabs(x);
    if (a < 1.0 / 3.0) return 2.0 * x;
    if (a > 2.0 / 3.0) return x > 0.0 ? 1.0 : -1.0;
    // This parabola joins both neighbours without a jump: 2/3 at a = 1/3 and 1 at a = 2/3.
    const double y = (3.0 - (2.0 - 3.0 * a) * (2.0 - 3.0 * a)) / 3.0;
    return x > 0.0 ? y : -y;
}

double cubic_waveshaper(double x) { return x * x * x; }

// n must be at least 1, as init divides by it; the extra point holds the curve at +1.
LinearInterpolatingWaveshaper::LinearInterpolatingWaveshaper(Curve c, int n)
    : table(new Point[static_cast<size_t>(n) + 1]), N(n), halfN(n * 0.5) {
    init(c);
}

void LinearInterpolatingWaveshaper::init(Curve c) {
    for (int j = 0; j <= N; ++j)
        table[static_cast<size_t>(j)].value = static_cast<float>(c(static_cast<double>(j) / N * 2.0 - 1.0));
    for (int j = 0; j < N; ++j)
        table[static_cast<size_t>(j)].slope = table[static_cast<size_t>(j) + 1].value - table[static_cast<size_t>(j)].value;
    table[static_cast<size_t>(N)].slope = 0.0f;
}

float LinearInterpolatingWaveshaper::map(float x) const {
    if (x > -1.0f && x < 1.0f) {
        // With N = 4, x = 0.25 gives t = 2.5, halfway between points 2 and 3. The sum is in
        // double, so x just below 1 still gives i < N.
        const double t = (x + 1.0) * halfN;
        const int i = static_cast<int>(t);
        const Point& p = table[static_cast<size_t>(i)];
        return static_cast<float>(t - i) * p.slope + p.value;
    }
    if (x >= 1.0f) return table[static_cast<size_t>(N)].value;
    if (x <= -1.0f) return table[0].value;
    return 0.0f;  // NaN
}

void LinearInterpolatingWaveshaper::map(float* out, const float* in, int count) const {
    // Each sample is read before its slot is written, so out may equal in.
    for (int i = 0; i < count; ++i) out[i] = map(in[i]);
}

}  // namespace raro
