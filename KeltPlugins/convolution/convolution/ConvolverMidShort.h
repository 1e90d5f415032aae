#pragma once
// The pieces of the mid-short master (responses of 2113 to 4736 samples):
// - ConvolverMidShort01: both channels' first 128 samples of response, zero
//   latency, in 32-sample blocks: every pair of input and output sample in
//   the same 128-sample block of the channel's grid.
// - ConvolverMidShort2: one channel's whole response for every pair in
//   different 128-sample blocks, through a Convolver4Way.
// The right channel's grid is shifted by 64 samples against the left one
// (ConvolverMidShort01 starts it at block position 2, its ConvolverMidShort2
// is built halfway), so the two channels' expensive calls fall apart.
//
// One audio thread; no allocation while processing.
#include "common/Common.h"
#include "convolution/Convolver4Way.h"
#include "convolution/SawtoothDirectConvolver.h"

#include <cstdint>
#include <memory>

namespace brinmoor::fourier {
class RealOdd32;
class FourierTransformRealOdd;
}  // namespace brinmoor::fourier

namespace brinmoor::convolution {

// Head and segment spectra of both channels' first 128 samples: returns the
// left base (head spectrum; segments 0, 1, 2 at base - 64, - 128, - 192);
// the right base lies 256 floats above. The allocation starts at base - 192
// (free it there). Null when an allocation fails.
float* InitAllocH(const float* left, const float* right, uint64_t impulse_length, const fourier::RealOdd32* fft);

class ConvolverMidShort01 {
public:
    ConvolverMidShort01(const float* left, const float* right, uint64_t impulseLength);
    virtual ~ConvolverMidShort01();
    ConvolverMidShort01(const ConvolverMidShort01&) = delete;
    ConvolverMidShort01& operator=(const ConvolverMidShort01&) = delete;

    void Reset();
    // Writes both outputs.
    void CalculateOutput(float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                         uint64_t frames);

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    // After the spectrum of a completed block is stored at its position.
    void RunBlockFilter();
    void storeSpectra();
    void wholeBlock(float* outLeft, float* outRight);

    std::unique_ptr<SawtoothDirectConvolver> _leftSawtooth, _rightSawtooth;
    std::unique_ptr<fourier::RealOdd32> _fft;
    Buffer _impulse;        // from InitAllocH (allocation start)
    float* _leftImpulse = nullptr;
    float* _rightImpulse = nullptr;
    Buffer _accumulators;   // left 64, right 64
    Buffer _blockInputs;    // left 32, right 32
    Buffer _histories;      // left 4 x 64, right 4 x 64
    Buffer _blockOutputs;   // left 32, right 32
    uint64_t _fill = 0;
    uint64_t _leftPosition = 0;
    uint64_t _rightPosition = 2;
};

class ConvolverMidShort2 {
public:
    ConvolverMidShort2(const float* impulse, uint64_t impulse_length, uint64_t halfway,
                       fourier::FourierTransformRealOdd* transform);
    virtual ~ConvolverMidShort2();
    ConvolverMidShort2(const ConvolverMidShort2&) = delete;
    ConvolverMidShort2& operator=(const ConvolverMidShort2&) = delete;

    void Reset();
    // Adds to out.
    void CalculateOutput(float* out, const float* in, uint64_t frames);

private:
    using Buffer = std::unique_ptr<float, common::AlignedDeleter>;
    std::unique_ptr<Convolver4Way> _engine;
    Buffer _blockInput;   // 128 samples
    Buffer _blockOutput;  // 128 samples
    uint64_t _halfway;
    uint64_t _fill;
};

}  // namespace brinmoor::convolution
