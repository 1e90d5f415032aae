#include "BLITWorker.h"

#include <cmath>
#include <vector>

#include "NumericGuards.h"

namespace raro {

double BLITWorker::trans[BLITWorker::kPhases][BLITWorker::kTaps];

void BLITWorker::init() {
    // A band-limited rising step over 2048 points, centred at point 1024:
    // 0.5 plus 64 tapered odd harmonics of a square wave.
    const int points = 2048;
    const double w = 0.00019173589585534288;
    std::vector<double> step(points, 0.5);
    double base = 0.6435006435006435;
    for (int j = 0; j < 64; ++j) {
        const int k = 2 * j + 1;
        const double amplitude = base / k;
        for (int n = 0; n < points; ++n) step[n] += amplitude * std::sin(static_cast<double>(n - 1024) * k * w);
        base *= 0.999;
    }

    // Each row takes the step's increments over 16 samples at one sub-sample
    // phase; the residual is split between the two centre taps so that the
    // row sums to exactly 1.
    for (int p = 0; p < kPhases; ++p) {
        double* row = trans[p];
        row[0] = step[127 - p];
        for (int t = 1; t < kTaps; ++t) row[t] = step[127 + 128 * t - p] - step[127 + 128 * (t - 1) - p];
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) sum += row[t];
        const double residual = 1.0 - sum;
        row[7] += residual / 2;
        row[8] += residual / 2;
    }
}

void BLITWorker::add_trans(double position, double amplitude, float* buffer) {
    const int32_t i = floorToInt32(position);
    int32_t p = truncToInt32((position - i) * kPhases);
    // Rounding of position - i can only reach 128 for positions just below an
    // integer; keep the row index inside the table.
    if (p > kPhases - 1) p = kPhases - 1;
    if (p < 0) p = 0;
    const double* row = trans[p];
    float* out = buffer + i;
    for (int t = 0; t < kTaps; ++t) out[t] = static_cast<float>(static_cast<double>(out[t]) + amplitude * row[t]);
}

}  // namespace raro
