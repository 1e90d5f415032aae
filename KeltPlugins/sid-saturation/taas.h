#pragma once
// Work buffers of one saturation effect, sized for its largest block:
// A, B and C hold whole signals at up to 16 times the rate, D to G one
// history slot plus the samples of one allpass branch. Allocated zeroed
// through the SDK allocator when the block size is set, never while
// processing.
#include <cstddef>

namespace raro {

class taas {
public:
    taas() = default;
    ~taas() { release(); }
    taas(const taas&) = delete;
    taas& operator=(const taas&) = delete;

    // Buffers for blocks of up to bs samples. On failure the old buffers
    // and size stay and false is answered.
    bool allocate(int bs);
    int maxBlock() const { return maxBlock_; }

    float* A = nullptr;
    float* B = nullptr;
    float* C = nullptr;
    float* D = nullptr;
    float* E = nullptr;
    float* F = nullptr;
    float* G = nullptr;
    size_t largeSize = 0;   // floats in A, B, C
    size_t branchSize = 0;  // floats in D, E, F, G

    // Smallest power of two >= n.
    static size_t powerOfTwoAtLeast(size_t n);

private:
    void release();
    int maxBlock_ = 0;
};

}  // namespace raro
