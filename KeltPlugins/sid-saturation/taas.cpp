/*
 * Builds the seven work buffers as one all-or-nothing step: a complete new set is gathered in
 * locals before the old one is let go.
 */
#include "taas.h"

#include <initializer_list>

#include "VTC/DefaultAlloc.h"

namespace raro {

// Doubles from 1, so 0 and 1 both give 1.
size_t taas::powerOfTwoAtLeast(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void taas::release() {
    for (float** b : {&A, &B, &C, &D, &E, &F, &G}) {
        vantor::defaultFree(*b);
        *b = nullptr;
    }
    largeSize = branchSize = 0;
    maxBlock_ = 0;
}

bool taas::allocate(int bs) {
    if (bs < 1) bs = 1;
    const size_t n = static_cast<size_t>(bs);
    const size_t large = powerOfTwoAtLeast(16 * n);
    // For 256 samples this is 2052, rounded up to 4096.
    const size_t branch = powerOfTwoAtLeast(8 * n + 4);  // greater than 8 bs + 3
    float* fresh[7] = {};
    for (int i = 0; i < 7; ++i) {
        const size_t count = i < 3 ? large : branch;
        fresh[i] = static_cast<float*>(vantor::defaultAlloc(count * sizeof(float)));
        if (!fresh[i]) {
            // Entries from i upwards hold nothing yet.
            for (int k = 0; k < i; ++k) vantor::defaultFree(fresh[k]);
            return false;
        }
    }
    // Has to precede the assignments, because it frees whatever the members point to.
    release();
    A = fresh[0];
    B = fresh[1];
    C = fresh[2];
    D = fresh[3];
    E = fresh[4];
    F = fresh[5];
    G = fresh[6];
    largeSize = large;
    branchSize = branch;
    maxBlock_ = bs;
    return true;
}

}  // namespace raro
