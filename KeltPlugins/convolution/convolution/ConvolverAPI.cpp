/*
 * Exposes the convolvers through C functions that work on opaque master handles. An init function
 * checks the processor, then builds a master inside buildMaster, which turns exceptions into
 * result codes. The reset and calculate functions check the handle and forward to the master's
 * virtual methods, and the end functions delete it. The choice of the plain master by response
 * length is also made here.
 */
#include "convolution/ConvolverAPI.h"

#include "common/Check.h"
#include "common/Common.h"
#include "convolution/ConvolverMasterLong.h"
#include "convolution/ConvolverMasterMidShort.h"
#include "convolution/ConvolverMasterShort.h"
#include "convolution/ConvolverMasterVeryShort.h"
#include "fourier/FTcomplex.h"

#include <new>

namespace brinmoor::convolution {

// The caller owns the returned master; vuroEndConvolver is the matching release for handles given
// out by the init function.
ConvolverMaster* ConvolverMaster::CreateConvolverMaster(const float* irLeft, const float* irRight,
                                                        unsigned long impulseLength, unsigned long maxFrames) {
    const unsigned long L = impulseLength;
    // The tests run in order, so each later one sees just the lengths left over. A length of 18 is
    // taken here, while 14 fails both ranges and falls to the next test; 0 is taken here too.
    if (L <= 12 || (L >= 17 && L <= 20)) return new ConvolverMasterVeryShort(irLeft, irRight, L, maxFrames);
    if (L <= 80) return new ConvolverMasterVeryShort2(irLeft, irRight, L, maxFrames);
    if (L <= 2112) return new ConvolverMasterShort(irLeft, irRight, L, maxFrames);
    if (L <= 4736) return new ConvolverMasterMidShort(irLeft, irRight, L, maxFrames);
    // The last argument turns on the buffered tail: 16000 gives false, 16001 gives true.
    return new ConvolverMasterLong(irLeft, irRight, L, maxFrames, L > 16000);
}

}  // namespace brinmoor::convolution

namespace {

bool vectorSupport() {
    uint64_t level = 0;
    // The test looks at a single bit, not at a minimum level: 2, 3 and 6 pass, 1 and 4 do not.
    // Starting from 0 means no support unless the call reports it.
    brinmoor::common::GetSIMDSupportLevel(&level);
    return (level & 2) != 0;
}

// Runs a master's construction, turning its failures into result codes.
template <class Build>
int buildMaster(Build build) {
    // The handlers are tried from top to bottom, so the catch-all has to stay last. A build that
    // throws leaves its lambda before the handle is assigned, which is why the caller's handle
    // keeps its old value on codes 2 to 4.
    try {
        build();
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    } catch (const brinmoor::fourier::Fft_out_of_range_error&) {
        return 3;
    } catch (const brinmoor::fourier::Fft_unrecoverable_error&) {
        return 4;
    } catch (...) {
        // Nothing else is thrown by construction; no exception may leave.
        return 4;
    }
}

}  // namespace

extern "C" {

int vuroInitConvolverStereo(const float* irLeft, const float* irRight, unsigned long impulseLength,
                            unsigned long maxFrames, ConvolverMaster** handle) {
    if (!vectorSupport()) {
        *handle = nullptr;
        return 1;
    }
    // Capturing by reference is sound because buildMaster runs the lambda before it returns and
    // does not keep it.
    return buildMaster([&] {
        *handle = ConvolverMaster::CreateConvolverMaster(irLeft, irRight, impulseLength, maxFrames);
    });
}

int vuroInitConvolverVariableDecayStereo(const float* irLeft, const float* irRight, unsigned long impulseLength,
                                         unsigned long maxFrames, ConvolverMasterVardecay** handle) {
    if (!vectorSupport()) {
        *handle = nullptr;
        return 1;
    }
    return buildMaster([&] {
        *handle = ConvolverMasterVardecay::CreateConvolverMasterVardecay(irLeft, irRight, impulseLength, maxFrames);
    });
}

// The virtual destructor of ConvolverMaster makes this delete reach the concrete master and free
// its pieces.
void vuroEndConvolver(ConvolverMaster* convolver) { delete convolver; }

void vuroEndConvolverVariableDecay(ConvolverMasterVardecay* convolver) { delete convolver; }

void vuroResetConvolver(ConvolverMaster* convolver) {
    BRINMOOR_CHECK(convolver != 0);
    convolver->Reset();
}

void vuroResetConvolverVariableDecay(ConvolverMasterVardecay* convolver) {
    BRINMOOR_CHECK(convolver != 0);
    convolver->Reset();
}

int vuroCalculateCurrentOutputStereo(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                                     unsigned long frames, ConvolverMaster* convolver) {
    BRINMOOR_CHECK(convolver != 0);
    convolver->CalculateOutput(outLeft, outRight, inLeft, inRight, frames);
    return 0;
}

int vuroCalculateCurrentOutputVariableDecayStereo(float* outLeft, float* outRight, const float* inLeft,
                                                  const float* inRight, unsigned long frames, DecayNode* nodes,
                                                  unsigned long nodeCount, ConvolverMasterVardecay* convolver) {
    BRINMOOR_CHECK(convolver != 0);
    // The nodes go through as a mutable pointer, unchecked here; they must cover the call's frames
    // as ConvolverMasterLongVardecay.h requires.
    convolver->CalculateOutputVariableDecay(outLeft, outRight, inLeft, inRight, frames, nodes, nodeCount);
    return 0;
}

double vuroGetMinimumAllowableDecayFactor(ConvolverMasterVardecay* convolver) {
    BRINMOOR_CHECK(convolver != 0);
    return convolver->GetMinimumAllowableDecayFactor();
}

}  // extern "C"
