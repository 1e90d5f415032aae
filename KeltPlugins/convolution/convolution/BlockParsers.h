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
#include "convolution/BlockProcessors.h"
#include "convolution/Common.h"
#include "convolution/SawtoothDirectConvolver.h"

#include <cstdint>
#include <memory>

namespace brinmoor::convolution {

class BlockParser01 {
public:
    BlockParser01(const float* impulse, uint64_t impulse_length, uint64_t maximumFrames, BlockProcessor* processor);
    virtual ~BlockParser01();
    BlockParser01(const BlockParser01&) = delete;
    BlockParser01& operator=(const BlockParser01&) = delete;

    virtual void Reset();
    // Writes out.
    virtual void CalculateOutput(float* out, const float* in, uint64_t frames);

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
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

}  // namespace brinmoor::convolution
