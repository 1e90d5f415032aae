#pragma once
// The real-odd transform of 16 samples (8 bins, two 8-float blocks),
// natural bin order:
// - ForwardFFT: in[0..7] at times 0..7, unscaled;
// - ForwardFFT_IR: in[j] at time j - 8 (in[8..15] at times 0..7, in[0..7]
//   enter negated at times 8..15), scaled by IRSCALING = 1/8, in double;
// - InverseFFT: out[0..7] = 8 y[0..7], the first half of the window.
// TestIFFT and TestFFFT are diagnostics that print a round trip and a
// comparison with directly computed bins to standard output.
// No per-call state: the transforms may run concurrently on one object.
#include "common/Common.h"

#include <memory>

namespace brinmoor::fourier {

class RealOdd8 {
public:
    static constexpr double IRSCALING = 1.0 / 8.0;

    RealOdd8();
    virtual ~RealOdd8();
    RealOdd8(const RealOdd8&) = delete;
    RealOdd8& operator=(const RealOdd8&) = delete;

    void ForwardFFT(float* out, const float* in) const;
    void ForwardFFT_IR(float* out, const float* in) const;
    void InverseFFT(float* out, const float* in) const;

    void TestIFFT(const float* in) const;
    void TestFFFT(const float* in) const;

private:
    void InitAllocTwiddles();
    std::unique_ptr<float, common::AlignedDeleter> _table;  // cos(-pi i/16), i < 8, then the sines
};

}  // namespace brinmoor::fourier
