#pragma once
// A curve on -1..1 tabulated at N + 1 evenly spaced points and read with
// linear interpolation. Inputs at or beyond +-1 read the end values; NaN
// reads 0 and never indexes the table.
#include <memory>

namespace raro {

class LinearInterpolatingWaveshaper {
public:
    using Curve = double (*)(double);

    LinearInterpolatingWaveshaper(Curve c, int N);
    LinearInterpolatingWaveshaper(const LinearInterpolatingWaveshaper&) = delete;
    LinearInterpolatingWaveshaper& operator=(const LinearInterpolatingWaveshaper&) = delete;

    // Refills the table with another curve.
    void init(Curve c);
    void map(float* out, const float* in, int count) const;
    float map(float x) const;

    int segments() const { return N; }
    float value(int j) const { return table[static_cast<size_t>(j)].value; }
    float slope(int j) const { return table[static_cast<size_t>(j)].slope; }

private:
    struct Point {
        float value;
        float slope;  // value(j + 1) - value(j); 0 for the last point
    };
    std::unique_ptr<Point[]> table;
    int N;
    double halfN;
};

// The curves the saturation effect tabulates.
double symmetrical_soft_saturation(double x);
double cubic_waveshaper(double x);

}  // namespace raro
