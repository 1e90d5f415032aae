#pragma once
// The real-odd transform of 8 samples (4 bins, one 8-float block), natural
// bin order:
// - ForwardFFT: in[0..3] at times 0..3, unscaled;
// - ForwardFFT_IR: in[0..7] at times 0..7, scaled by 1/4;
// - InverseFFT: out[0..3] = 4 y[4..7], the second half of the window.
// The _for forms run count consecutive blocks (4 samples <-> 8 floats).
// No per-call state: the methods may run concurrently on one object.
#include "common/Common.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {

class RealOdd4 {
public:
    RealOdd4();
    virtual ~RealOdd4();
    RealOdd4(const RealOdd4&) = delete;
    RealOdd4& operator=(const RealOdd4&) = delete;

    void ForwardFFT(float* out, const float* in) const;
    void ForwardFFT_IR(float* out, const float* in) const;
    void InverseFFT(float* out, const float* in) const;
    void ForwardFFT_for(float* out, const float* in, uint64_t count) const;
    void InverseFFT_for(float* out, const float* in, uint64_t count) const;

private:
    std::unique_ptr<float, common::AlignedDeleter> _table;  // cos(-2 pi i/16), i < 4, then the sines
};

}  // namespace brinmoor::fourier
