#pragma once
// Processor queries and the vector kernels that every filter, parser and
// convolver of the library calls for block arithmetic on spectra and
// envelopes. Stateless, no allocation; callable from any thread, including
// the audio thread.
//
// Lengths are counts of floats; block k of a source is floats k*len ..
// k*len+len-1. Kernels work on whole vectors of four floats and ignore a
// remainder of the length unless said otherwise. Complex kernels use the
// four-lane split layout: groups of 8 floats, the real parts of four
// consecutive complex values followed by their imaginary parts.
#include "common/DecayNode.h"

#include <cstdint>

namespace brinmoor::convolution {

bool isCurrentCPUSupported();
// Smallest buffer alignment and length multiple in bytes (8 floats).
uint64_t getMinimumBufferMultiple();
void initPlatform();
void endPlatform();

// dst += src block 0 + src block 1 + src block 2
void do_block_adds34(float* dst, const float* src, uint64_t len);
// c = src block 1 + src block 2; src block 1 = c; dst += src block 0 + c
void do_block_adds34_saving(float* dst, float* src, uint64_t len);
// dst += src block 0 + src block 1
void do_block_adds_s1(float* dst, const float* src, uint64_t len);
// dst += src block 0 + src block 2
void do_block_adds_s9(float* dst, const float* src, uint64_t len);
// dst[i] = src[offset + i] - src[i]; offset is taken as whole vectors
void do_block_sub_single(float* dst, const float* src, uint64_t offset, uint64_t len);
// dst = a - b in steps of 16 floats (len rounded down to 16); unused is not read
void do_block_sub1(float* dst, const float* unused, const float* a, const float* b, uint64_t len);
// dst1[i] = src1[offset + i] - src1[i] and dst2[i] = src2[offset + i] - src2[i]
void do_block_sub_dual2(float* dst1, const float* src1, float* dst2, const float* src2, uint64_t offset,
                        uint64_t len);
// dst += k * src
void do_block_multadd_inplace(float* dst, const float* src, float k, uint64_t len);
// dst = a x b, complex, four-lane split layout (len/8 groups)
void do_block_mult_c(float* dst, const float* a, const float* b, uint64_t len);
// for s < stages: dst += (a block s) x (b block s); stages must not be 0
void do_block_mult_accum_c_for(float* dst, const float* a, const float* b, uint64_t len, uint64_t stages);
// dst = sum over s < stages of (a block s) x (b block s), stages not 0: the
// same sums as do_block_mult_c followed by do_block_mult_accum_c_for over
// the remaining stages, in one pass.
void do_block_mult_c_for(float* dst, const float* a, const float* b, uint64_t len, uint64_t stages);
// a[i] *= k and, when b is given, b[i] *= k, for all n elements
void multInplaceConst(float* a, float* b, float k, uint64_t n);

// Input envelope over one or two channels (outR and inR null for one):
// every written sample is the input times a gain that starts at *level and
// is multiplied by 1/factor per sample, factor taken from the nodes in order.
// Whole groups of four inside a node share the walk (g, g m, g m^2, g m^3);
// a group that would cross a node's end takes the next node's factor, except
// in the last three samples of the buffer, which go one by one. Samples
// beyond the nodes' total length are not written. *lastFactor and
// *inverseFactor carry the factor and its inverse to the next call.
void BoostInput(float* outL, float* outR, const float* inL, const float* inR, uint64_t n, double* level,
                const DecayNode* nodes, uint64_t nodeCount, double* lastFactor, double* inverseFactor);

// Output envelope: the same walk with the factor itself as multiplier;
// out = (a + b) * gain per channel (outR, aR and bR null for one channel).
void AttenuateOutput(float* outL, float* outR, const float* aL, const float* aR, const float* bL,
                     const float* bR, uint64_t n, double* level, const DecayNode* nodes,
                     uint64_t nodeCount);

}  // namespace brinmoor::convolution
