#pragma once
// The block parsers of the long masters: they cut the host's buffers, of any
// length, into 32-sample blocks, keep partial blocks between calls and hand
// whole blocks to their processor (BlockProcessors.h, not owned).
// - BlockParser01 (head) writes the output: its sawtooth convolver gives the
//   current block's own part sample by sample, the processor the earlier
//   blocks' part; a whole block goes through the processor alone.
// - BlockParser2 (tail) adds to the output the processor's output slices.
//
// One audio thread; no allocation while processing.
#include "common/Common.h"
#include "common/DecayNode.h"
#include "convolution/BlockProcessors.h"
#include "convolution/SawtoothDirectConvolver.h"

#include <cstdint>
#include <memory>

namespace brinmoor::convolution {

class BlockParser01 {
protected:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;

public:
    BlockParser01(const float* impulse, uint64_t impulse_length, uint64_t maximumFrames, BlockProcessor* processor);
    virtual ~BlockParser01();
    BlockParser01(const BlockParser01&) = delete;
    BlockParser01& operator=(const BlockParser01&) = delete;

    virtual void Reset();
    // Writes out.
    virtual void CalculateOutput(float* out, const float* in, uint64_t frames);

private:
    std::unique_ptr<SawtoothDirectConvolver> _sawtooth;
    BlockProcessor* _processor;
    Buffer _blockOutput;  // the earlier blocks' part of the current block
    Buffer _blockInput;   // the current block's input so far
    uint64_t _fill = 0;
};

class BlockParser2 {
public:
    BlockParser2(uint64_t maximumFrames, BlockProcessor2* processor);
    virtual ~BlockParser2();
    BlockParser2(const BlockParser2&) = delete;
    BlockParser2& operator=(const BlockParser2&) = delete;

    virtual void Reset();
    // Adds to out.
    virtual void CalculateOutput(float* out, const float* in, uint64_t frames);

private:
    BlockProcessor2* _processor;
    float* _inputBlock = nullptr;
    float* _outputBlock = nullptr;
    uint64_t _fill = 0;
};

// Variable decay. The input is multiplied by a rising envelope
// (inputEnvLevel (1/factor)^n) and the output by the matching falling one
// (outputEnvLevel factor^n); between the two the ordinary convolution runs.
// The envelopes restart at every decay cycle boundary (2^-50 and 2^50), and
// the contributions still pending from the old cycle are scaled by the
// boundary attenuation, (float)(outputEnvLevel at the boundary x 2^-50).
// The caller's nodes must cover the frames it passes, with every factor at
// least GetMinimumAllowableDecayFactor(); the envelope range checks stop the
// process otherwise. Calls take at most the maximum frame count given at
// construction.
struct DecayCycleState {
    double inputEnvLevel;
    double outputEnvLevel;
    double lastFactor = 1.0;
    double inverseFactor = 1.0;
    uint64_t decayCyclePosition = 0;
    uint64_t cycleLength = 0;
    float boundaryAttenuation = 0.0f;
    void restart(uint64_t startPosition, uint64_t length);
};

class BlockParser01Vardecay final : public BlockParser01 {
public:
    BlockParser01Vardecay(const float* impulse, uint64_t impulse_length, uint64_t maximumFrames,
                          BlockProcessor* processor, uint64_t halfway);
    ~BlockParser01Vardecay() override;

    void Reset() override;
    // Writes out.
    void CalculateOutputVariableDecay(float* out, const float* in, uint64_t frames, DecayNode* nodes,
                                      uint64_t nodeCount);
    double GetMinimumAllowableDecayFactor() const;

private:
    BlockProcessor* _vardecayProcessor;
    Buffer _work;  // min(maximum frames, 1024) samples: the boosted input
    uint64_t _halfway;
    DecayCycleState _state;
};

class BlockParser2Vardecay final : public BlockParser2 {
public:
    BlockParser2Vardecay(uint64_t maximumFrames, BlockProcessor2* processor, uint64_t startPosition);
    ~BlockParser2Vardecay() override;

    void Reset() override;
    // Writes out (the plain tail adds).
    void CalculateOutput(float* out, const float* in, uint64_t frames) override;
    // Adds to out.
    void CalculateOutputVariableDecay(float* out, const float* in, uint64_t frames, DecayNode* nodes,
                                      uint64_t nodeCount);
    double GetMinimumAllowableDecayFactor() const;

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    BlockProcessor2* _vardecayProcessor;
    Buffer _boosted, _tailOutput;  // min(maximum frames, 1024) samples each
    uint64_t _startPosition;
    uint64_t _previousCycleSpan = 1568;
    DecayCycleState _state;
};

}  // namespace brinmoor::convolution
