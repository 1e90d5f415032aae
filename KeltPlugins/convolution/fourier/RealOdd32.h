#pragma once
// The real-odd transform of 64 samples (32 bins, 64 floats), fully
// unrolled, with windows placed for 32-sample block convolution:
// - ForwardFFT: a 32-sample input block, in[j] at time j - 4 (in[0..3] enter
//   negated at times 60..63), unscaled;
// - ForwardFFT_IR: 64 impulse-response samples at times 0..63, scaled by
//   IRSCALING = 1/32, computed in double;
// - InverseFFT: out[j] = 32 y[28 + j], j < 32.
// So a block's spectrum times a 64-tap filter spectrum gives, at the 32
// output samples, exactly that block's linear-convolution contribution to
// the 32 samples that follow it, with no negacyclic wrap.
//
// Bin order (internal): block b holds bins k0, k0+16, k0+8, k0+24 (mod 32,
// lanes 0 to 3) with k0 = 31, 3, 1, 5, 0, 4, 2, 6 for b = 0..7.
//
// No per-call state: the methods may run concurrently on one object.
#include "common/Common.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {

class RealOdd32 {
public:
    static constexpr double IRSCALING = 1.0 / 32.0;

    // Throws std::bad_alloc when the table cannot be allocated.
    RealOdd32();
    virtual ~RealOdd32();
    RealOdd32(const RealOdd32&) = delete;
    RealOdd32& operator=(const RealOdd32&) = delete;

    void ForwardFFT(float* out, const float* in) const;
    void ForwardFFT_IR(float* out, const float* in) const;
    void InverseFFT(float* out, const float* in) const;
    // Only n = 64 is supported; then it is ForwardFFT_IR.
    void FTAndReorder(float* out, const float* in, uint64_t n) const;

    // The bin held in lane `lane` of block `block`.
    static int BinAt(int block, int lane);

private:
    std::unique_ptr<float, common::AlignedDeleter> _table;
};

}  // namespace brinmoor::fourier
