#pragma once
// The convolution library's exported functions: stereo convolution of an
// input stream with a stereo impulse response, no added latency, for any
// block size up to the maximum given at construction.
//
// Result codes of the init functions:
//   0  success; the handle is written
//   1  the processor lacks the required vector support; the handle is null
//   2  out of memory
//   3  a transform length out of range
//   4  the set-up of a transform failed
// For codes 2 to 4 the handle is not written; callers clear it themselves.
//
// The master is chosen by the response length L:
//   0..12 and 17..20: blocks of 4;  13..16 and 21..80: blocks of 8;
//   81..2112: short;  2113..4736: mid-short;  4737..16000: long;
//   16001 and above: long with the buffered tail.
//
// Threads: building a master on one thread while another master runs on
// another is fine; one master is used by one thread at a time. The
// calculate functions allocate nothing and take no lock. Reset and the
// calculate functions take no null handle; the end functions ignore null.
// No exception leaves these functions.
#include "common/DecayNode.h"
#include "convolution/ConvolverMaster.h"

using brinmoor::convolution::ConvolverMaster;
using brinmoor::convolution::ConvolverMasterVardecay;
using brinmoor::convolution::DecayNode;

extern "C" {

int vuroInitConvolverStereo(const float* irLeft, const float* irRight, unsigned long impulseLength,
                            unsigned long maxFrames, ConvolverMaster** handle);
int vuroInitConvolverVariableDecayStereo(const float* irLeft, const float* irRight, unsigned long impulseLength,
                                         unsigned long maxFrames, ConvolverMasterVardecay** handle);
void vuroEndConvolver(ConvolverMaster* convolver);
void vuroEndConvolverVariableDecay(ConvolverMasterVardecay* convolver);
void vuroResetConvolver(ConvolverMaster* convolver);
void vuroResetConvolverVariableDecay(ConvolverMasterVardecay* convolver);
// Writes frames output samples per channel for the next frames input
// samples. The result carries no meaning for callers.
int vuroCalculateCurrentOutputStereo(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                                     unsigned long frames, ConvolverMaster* convolver);
int vuroCalculateCurrentOutputVariableDecayStereo(float* outLeft, float* outRight, const float* inLeft,
                                                  const float* inRight, unsigned long frames, DecayNode* nodes,
                                                  unsigned long nodeCount, ConvolverMasterVardecay* convolver);
double vuroGetMinimumAllowableDecayFactor(ConvolverMasterVardecay* convolver);

}  // extern "C"
