#pragma once
// The stereo master convolvers as their users drive them.
//
// Calling contract kept by every master:
// - frames may be anything from 0 to the maximum frame count given at
//   construction, on every call, and may change from call to call;
// - output sample n of a call depends on input samples up to and including
//   n (no latency);
// - input and output buffers are distinct and not null;
// - Reset() clears the input history and keeps the impulse response;
// - one master is used by one thread at a time; masters are independent.
// A master holds its own copy of everything it needs: the impulse-response
// arrays given at construction are only read during construction.
// CalculateOutput allocates nothing and takes no lock.
#include "common/DecayNode.h"

namespace brinmoor::convolution {

class ConvolverMaster {
public:
    // The master for a response length (see ConvolverAPI.h for the table).
    // Throws std::bad_alloc and the transform errors of fourier/FTcomplex.h;
    // a master that fails to build frees what it built.
    static ConvolverMaster* CreateConvolverMaster(const float* irLeft, const float* irRight,
                                                  unsigned long impulseLength, unsigned long maxFrames);

    virtual ~ConvolverMaster() = default;
    virtual void Reset() = 0;
    virtual void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                                 unsigned long frames) = 0;
};

// A master whose tail can be attenuated while it plays: nodes give the decay
// schedule of the block (see DecayNode).
class ConvolverMasterVardecay {
public:
    // Responses shorter than 1600 samples are zero-padded to 1600.
    static ConvolverMasterVardecay* CreateConvolverMasterVardecay(const float* irLeft, const float* irRight,
                                                                  unsigned long impulseLength,
                                                                  unsigned long maxFrames);

    virtual ~ConvolverMasterVardecay() = default;
    virtual void Reset() = 0;
    virtual void CalculateOutputVariableDecay(float* outLeft, float* outRight, const float* inLeft,
                                              const float* inRight, unsigned long frames, DecayNode* nodes,
                                              unsigned long nodeCount) = 0;
    // The smallest decay factor the master's envelopes can follow.
    virtual double GetMinimumAllowableDecayFactor() = 0;
};

}  // namespace brinmoor::convolution
