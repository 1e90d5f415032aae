/*
 * Cuts audio calls of arbitrary length into 32-sample blocks and, for the decay variants, wraps
 * the convolution in a pair of envelopes. The plain parsers finish the block left open by the last
 * call, run whole blocks, then open a new one; _fill carries the open block's sample count between
 * calls. The decay parsers split each call at cycle boundaries and into chunks, and each chunk is
 * boosted, sent through the plain parser and attenuated. DecayCycleState keeps levels and cycle
 * position across calls, and that position has to stay in step with the processor's own.
 */
#include "convolution/BlockParsers.h"

#include "common/Check.h"
#include "common/Constants.h"
#include "convolution/DecayEnvelopes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brinmoor::convolution {

BlockParser01::BlockParser01(const float* impulse, uint64_t impulse_length, uint64_t, BlockProcessor* processor)
    : _processor(processor) {
    BRINMOOR_CHECK(impulse_length >= BASE_BUFFER_SIZE);
    _sawtooth = std::make_unique<SawtoothDirectConvolver>(32, impulse);
    _blockOutput.reset(common::AllocFloats(32));
    _blockInput.reset(common::AllocFloats(32));
    std::memset(_blockOutput.get(), 0, 32 * sizeof(float));
    std::memset(_blockInput.get(), 0, 32 * sizeof(float));
}

BlockParser01::~BlockParser01() = default;

// The two block buffers keep their old samples: with _fill at 0, the next partial block refills
// them before they are read.
void BlockParser01::Reset() {
    _processor->Reset();
    _sawtooth->Reset();
    _fill = 0;
}

// Example: with _fill at 20 and 50 frames, 12 frames complete the open block, the next 32 run as a
// whole block and the last 6 open a new one, leaving _fill at 6.
void BlockParser01::CalculateOutput(float* out, const float* in, uint64_t frames) {
    float* blockIn = _blockInput.get();
    float* blockOut = _blockOutput.get();
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(blockIn + _fill, in, k * sizeof(float));
        _sawtooth->CalculateOutput(out, in, k);
        for (uint64_t i = 0; i < k; ++i) out[i] += blockOut[_fill + i];
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        // All 32 output samples of this block have already gone out, so the processor returns none
        // here; it still needs the full input, because later blocks depend on its spectrum.
        _processor->ProcessBufferMidToEnd(blockIn);
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 32) {
        std::memcpy(blockIn, in + pos, 32 * sizeof(float));
        _processor->ProcessBufferStartToEnd(out + pos, blockIn);
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        // Runs once, when the block is opened: the earlier blocks' part is known for all 32
        // samples before their input arrives. This call uses the first r of them, and later calls
        // read on from _fill.
        _processor->ProcessBufferStartToMid(blockOut);
        std::memcpy(blockIn, in + pos, r * sizeof(float));
        _sawtooth->CalculateOutput(out + pos, in + pos, r);
        for (uint64_t i = 0; i < r; ++i) out[pos + i] += blockOut[i];
        _fill = r;
    }
}

BlockParser2::BlockParser2(uint64_t, BlockProcessor2* processor) : _processor(processor) {
    _processor->GetCurrentInOutBlocks(&_outputBlock, &_inputBlock);
}

BlockParser2::~BlockParser2() = default;

void BlockParser2::Reset() {
    _fill = 0;
    _processor->Reset();
    // The processor's reset moves its current slots, so the pointers have to be fetched again
    // afterwards.
    _processor->GetCurrentInOutBlocks(&_outputBlock, &_inputBlock);
}

// Input goes straight into the processor's slot and output comes straight from it, so no block
// buffer is kept here. The output slice does not depend on the input being collected, which is why
// part of it can be added before the block is full.
void BlockParser2::CalculateOutput(float* out, const float* in, uint64_t frames) {
    uint64_t pos = 0;
    if (_fill > 0 && frames > 0) {
        const uint64_t k = std::min<uint64_t>(frames, 32 - _fill);
        std::memcpy(_inputBlock + _fill, in, k * sizeof(float));
        for (uint64_t i = 0; i < k; ++i) out[i] += _outputBlock[_fill + i];
        if (_fill + k < 32) {
            _fill += k;
            return;
        }
        // Replaces both pointers with the next slots, so it may run only after the last samples of
        // the current output slice have been added.
        _processor->ProcessBlock(&_outputBlock, &_inputBlock);
        _fill = 0;
        pos = k;
    }
    while (frames - pos >= 32) {
        // ProcessBlock moves _outputBlock on to the next slice, while these 32 frames belong to
        // the slice that was current before the call.
        float* kept = _outputBlock;
        std::memcpy(_inputBlock, in + pos, 32 * sizeof(float));
        _processor->ProcessBlock(&_outputBlock, &_inputBlock);
        for (uint64_t i = 0; i < 32; ++i) out[pos + i] += kept[i];
        pos += 32;
    }
    if (pos < frames) {
        const uint64_t r = frames - pos;
        std::memcpy(_inputBlock, in + pos, r * sizeof(float));
        for (uint64_t i = 0; i < r; ++i) out[pos + i] += _outputBlock[i];
        _fill = r;
    }
}

// ---- variable decay

namespace {

// Longest run handled at once; it also caps the work buffers, which hold min(maximum frames, 1024)
// samples.
constexpr uint64_t kChunk = 1024;

// With start levels of 2^-50 and 2^50, the output level may fall to 2^-53 and the input level rise
// to 2^53, a margin of 8 beyond the nominal end of a cycle. A factor above 1 right at a cycle
// start fails the first check, since the output level would climb past its start value.
void DecayCheckLevels(const DecayCycleState& st) {
    const double _outputEnvLevel = st.outputEnvLevel, _inputEnvLevel = st.inputEnvLevel;
    BRINMOOR_CHECK(_outputEnvLevel <= OUTPUT_ENV_START_LEVEL && _outputEnvLevel >= INPUT_ENV_START_LEVEL * 0.125);
    BRINMOOR_CHECK(_inputEnvLevel <= OUTPUT_ENV_START_LEVEL * 8.0 && _inputEnvLevel >= INPUT_ENV_START_LEVEL);
}

// Where the caller's nodes stand within one call.
struct NodeCursor {
    DecayNode* nodes;
    uint64_t numDecayPoints;
    // The node the next chunk starts in; equal to numDecayPoints once all nodes are used up.
    uint64_t lastDecayIndex = 0;
    // Samples of that node already consumed by earlier chunks.
    uint64_t lastDecayProcessedSamples = 0;
};

// One chunk's nodes: the remaining ones, the first shortened by what was
// used of it, or a spare node past the last one. process(nodes, count)
// runs the chunk and returns the output kernel's report.
template <class Process>
void withChunkNodes(NodeCursor& c, uint64_t chunk, double lastFactor, Process process) {
    const uint64_t numDecayPoints = c.numDecayPoints;
    uint64_t* pLastDecayIndex = &c.lastDecayIndex;
    uint64_t* pLastDecayProcessedSamples = &c.lastDecayProcessedSamples;
    BRINMOOR_CHECK(numDecayPoints >= *pLastDecayIndex);
    uint64_t next = 0, into = 0;
    // The nodes ran out before the frames did: the chunk holds the last factor. The report in next
    // and into is dropped, so the cursor stays past the end.
    if (*pLastDecayIndex == numDecayPoints) {
        BRINMOOR_CHECK(*pLastDecayProcessedSamples == 0);
        DecayNode spare{lastFactor, chunk};
        process(&spare, 1, &next, &into);
        return;
    }
    DecayNode* first = c.nodes + *pLastDecayIndex;
    // The caller's node is shortened in place for the call and restored afterwards, so the node
    // array has to be writable and must not be shared with a concurrent reader.
    const uint64_t oldNodeLength = first->length;
    BRINMOOR_CHECK(*pLastDecayProcessedSamples < oldNodeLength || (oldNodeLength == 0 && *pLastDecayProcessedSamples == 0));
    first->length = oldNodeLength - *pLastDecayProcessedSamples;
    process(first, numDecayPoints - *pLastDecayIndex, &next, &into);
    first->length = oldNodeLength;
    // While still in the first node, into counts from the shortened start and is added to what was
    // used before. Once a later node is reached, into counts from that node's true start and
    // replaces the old value. Example: a node of 1500 with 1024 used is passed as 476; a report of
    // next 1, into 100 moves the cursor to 100 samples into the following node.
    if (next == 0) {
        *pLastDecayProcessedSamples += into;
    } else {
        *pLastDecayIndex += next;
        *pLastDecayProcessedSamples = into;
    }
}

// The cycle walk shared by both parsers: segment(offset, n, cursor) runs n
// frames from offset within one decay cycle; startCycle() begins a cycle.
template <class Segment, class StartCycle>
void runDecayCycles(DecayCycleState& st, uint64_t frames, DecayNode* nodes, uint64_t nodeCount, Segment segment,
                    StartCycle startCycle) {
    if (frames == 0) return;
    // Without nodes, one spare node carries the last factor over the whole call.
    DecayNode spare{st.lastFactor, frames};
    NodeCursor cursor{nodeCount ? nodes : &spare, nodeCount ? nodeCount : 1};
    uint64_t done = 0;
    // Example: with a cycle of 1024, position 512 and 2000 frames, the segments are 512, 1024 and
    // 464 frames long, and the position ends at 464.
    const uint64_t a = st.decayCyclePosition;
    if (a > 0) {
        if (frames + a < st.cycleLength) {
            // The position is updated after the segment has run, because a segment may read it as
            // its own start within the cycle.
            segment(uint64_t(0), frames, cursor);
            st.decayCyclePosition += frames;
            done = frames;
        } else {
            done = st.cycleLength - a;
            segment(uint64_t(0), done, cursor);
            // A call that ends exactly on the boundary leaves the position at 0; startCycle then
            // waits for the next call that brings frames.
            st.decayCyclePosition = 0;
        }
    }
    while (frames - done >= st.cycleLength) {
        const uint64_t _decayCyclePosition = st.decayCyclePosition;
        BRINMOOR_CHECK(_decayCyclePosition == 0);
        startCycle();
        segment(done, st.cycleLength, cursor);
        done += st.cycleLength;
    }
    if (done < frames) {
        const uint64_t _decayCyclePosition = st.decayCyclePosition;
        BRINMOOR_CHECK(_decayCyclePosition == 0);
        startCycle();
        segment(done, frames - done, cursor);
        st.decayCyclePosition = frames - done;
    }
    const uint64_t lastDecayIndex = cursor.lastDecayIndex, numDecayPoints = cursor.numDecayPoints;
    const uint64_t lastDecayProcessedSamples = cursor.lastDecayProcessedSamples;
    BRINMOOR_CHECK(lastDecayIndex <= numDecayPoints);
    BRINMOOR_CHECK(lastDecayIndex < numDecayPoints || lastDecayProcessedSamples == 0);
}

// The boundary attenuation from the output envelope, then both envelopes restart.
float beginCycle(DecayCycleState& st) {
    // Has to be taken before the levels are overwritten. Pending output will be multiplied by the
    // new level of 2^50, so this factor brings it back to the old one: an old level of 2^20 gives
    // 2^-30, and 2^-30 times 2^50 is 2^20 again.
    st.boundaryAttenuation = float(st.outputEnvLevel * INPUT_ENV_START_LEVEL);
    st.outputEnvLevel = OUTPUT_ENV_START_LEVEL;
    st.inputEnvLevel = INPUT_ENV_START_LEVEL;
    return st.boundaryAttenuation;
}

}  // namespace

// The two levels start as reciprocals, so boost and attenuation cancel at a factor of 1. The
// attenuation starts at 0, as nothing is pending from an earlier cycle.
void DecayCycleState::restart(uint64_t startPosition, uint64_t length) {
    inputEnvLevel = INPUT_ENV_START_LEVEL;
    outputEnvLevel = OUTPUT_ENV_START_LEVEL;
    lastFactor = 1.0;
    inverseFactor = 1.0;
    boundaryAttenuation = 0.0f;
    decayCyclePosition = startPosition;
    cycleLength = length;
}

// ---- BlockParser01Vardecay

BlockParser01Vardecay::BlockParser01Vardecay(const float* impulse, uint64_t impulse_length, uint64_t maximumFrames,
                                             BlockProcessor* processor, uint64_t halfway)
    : BlockParser01(impulse, impulse_length, maximumFrames, processor), _vardecayProcessor(processor),
      _halfway(halfway) {
    _work.reset(common::AllocFloats(std::max<uint64_t>(1, std::min(maximumFrames, kChunk))));
    const uint64_t cycle = processor->GetDecayCycleLength();
    // Half a cycle matches the processor's halfway start: 16 of 32 blocks, or 512 of 1024 samples.
    _state.restart(halfway ? cycle / 2 : 0, cycle);
}

BlockParser01Vardecay::~BlockParser01Vardecay() = default;

void BlockParser01Vardecay::Reset() {
    BlockParser01::Reset();
    const uint64_t cycle = _vardecayProcessor->GetDecayCycleLength();
    _state.restart(_halfway ? cycle / 2 : 0, cycle);
}

// Over one full cycle the output level may fall from 2^50 to 2^-50, a ratio of 2^-100, and the
// root spreads that over the cycle's samples. For a cycle of 1024 samples the limit is
// 2^(-100/1024), about 0.9345.
double BlockParser01Vardecay::GetMinimumAllowableDecayFactor() const {
    return std::pow(std::ldexp(1.0, -100), 1.0 / double(_state.cycleLength));
}

void BlockParser01Vardecay::CalculateOutputVariableDecay(float* out, const float* in, uint64_t frames,
                                                         DecayNode* nodes, uint64_t nodeCount) {
    auto segment = [&](uint64_t offset, uint64_t sampleFrames, NodeCursor& cursor) {
        BRINMOOR_CHECK(sampleFrames>0);
        DecayCheckLevels(_state);
        for (uint64_t o = 0; o < sampleFrames; o += kChunk) {
            const uint64_t chunk = std::min(kChunk, sampleFrames - o);
            float* y = out + offset + o;
            withChunkNodes(cursor, chunk, _state.lastFactor,
                           [&](const DecayNode* np, uint64_t nc, uint64_t* next, uint64_t* into) {
                               // Boost and attenuation walk the same nodes over the same chunk, so
                               // the two envelopes stay matched sample for sample.
                               BoostInput012(_work.get(), in + offset + o, chunk, &_state.inputEnvLevel, np, nc,
                                             &_state.lastFactor, &_state.inverseFactor);
                               BlockParser01::CalculateOutput(y, _work.get(), chunk);
                               AttenuateOutput012(y, chunk, &_state.outputEnvLevel, next, into, np, nc);
                           });
            // Taken afresh from the output level after each chunk, so that rounding in two
            // separately multiplied envelopes cannot drift apart.
            _state.inputEnvLevel = 1.0 / _state.outputEnvLevel;
        }
        DecayCheckLevels(_state);
    };
    // The processor needs the new factor before the first block of the cycle is formed, so it is
    // handed over before the segment runs.
    auto startCycle = [&] { _vardecayProcessor->SetCycleBoundaryAttenuation(beginCycle(_state)); };
    runDecayCycles(_state, frames, nodes, nodeCount, segment, startCycle);
}

// ---- BlockParser2Vardecay

BlockParser2Vardecay::BlockParser2Vardecay(uint64_t maximumFrames, BlockProcessor2* processor,
                                           uint64_t startPosition)
    : BlockParser2(maximumFrames, processor), _vardecayProcessor(processor), _startPosition(startPosition) {
    const uint64_t n = std::max<uint64_t>(1, std::min(maximumFrames, kChunk));
    _boosted.reset(common::AllocFloats(n));
    _tailOutput.reset(common::AllocFloats(n));
    _state.restart(startPosition, processor->GetDecayCycleLength());
}

BlockParser2Vardecay::~BlockParser2Vardecay() = default;

void BlockParser2Vardecay::Reset() {
    BlockParser2::Reset();
    _state.restart(_startPosition, _vardecayProcessor->GetDecayCycleLength());
}

double BlockParser2Vardecay::GetMinimumAllowableDecayFactor() const {
    return std::pow(std::ldexp(1.0, -100), 1.0 / double(_state.cycleLength));
}

void BlockParser2Vardecay::CalculateOutput(float* out, const float* in, uint64_t frames) {
    // The base class adds to its output, so the buffer is cleared first. As this happens before
    // the input is read, in and out must not overlap.
    std::memset(out, 0, frames * sizeof(float));
    BlockParser2::CalculateOutput(out, in, frames);
}

void BlockParser2Vardecay::CalculateOutputVariableDecay(float* out, const float* in, uint64_t frames,
                                                        DecayNode* nodes, uint64_t nodeCount) {
    auto segment = [&](uint64_t offset, uint64_t sampleFrames, NodeCursor& cursor) {
        BRINMOOR_CHECK(sampleFrames>0);
        DecayCheckLevels(_state);
        // Stays valid for the whole segment, since runDecayCycles moves the position only after
        // the segment returns.
        const uint64_t segmentStart = _state.decayCyclePosition;
        for (uint64_t o = 0; o < sampleFrames; o += kChunk) {
            const uint64_t chunk = std::min(kChunk, sampleFrames - o);
            float* tail = _tailOutput.get();
            withChunkNodes(cursor, chunk, _state.lastFactor,
                           [&](const DecayNode* np, uint64_t nc, uint64_t* next, uint64_t* into) {
                               BoostInput012(_boosted.get(), in + offset + o, chunk, &_state.inputEnvLevel, np, nc,
                                             &_state.lastFactor, &_state.inverseFactor);
                               CalculateOutput(tail, _boosted.get(), chunk);
                               // What is still pending from the previous cycle.
                               const uint64_t at = o + segmentStart;
                               // Example: a segment starting at 1000 with a chunk of 1024 scales
                               // the first 568 samples, up to 1568; a chunk at 2024 is left as it
                               // is.
                               if (at < _previousCycleSpan) {
                                   const uint64_t n = std::min(chunk, _previousCycleSpan - at);
                                   for (uint64_t i = 0; i < n; ++i) tail[i] *= _state.boundaryAttenuation;
                               }
                               AttenuateOutput012(tail, chunk, &_state.outputEnvLevel, next, into, np, nc);
                           });
            // The envelope work is done in the tail's own buffer, because out may already hold
            // other output that must not be attenuated with it.
            for (uint64_t i = 0; i < chunk; ++i) out[offset + o + i] += tail[i];
            _state.inputEnvLevel = 1.0 / _state.outputEnvLevel;
        }
        DecayCheckLevels(_state);
    };
    auto startCycle = [&] { _vardecayProcessor->SetCycleBoundaryAttenuation(beginCycle(_state)); };
    runDecayCycles(_state, frames, nodes, nodeCount, segment, startCycle);
}

}  // namespace brinmoor::convolution
