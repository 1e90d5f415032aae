#pragma once
// The level meter of one output channel: a level that halves every 0.1 s of
// audio, the highest level since the last read, a peak held for one second,
// a sticky clip flag and the block's signed peak sample.
//
// Threads: process and reinit on the processing thread (reinit also on the
// main thread while audio is stopped); getStats on the main thread. The
// fields are single atomic words; the fresh flag is set last by process
// and cleared last by getStats.
#include <atomic>
#include <cstdint>

namespace vantor {

class AudioStatKeeper {
public:
    AudioStatKeeper() = default;
    virtual ~AudioStatKeeper() = default;

    void process(const float* samples, long n, double sampleRate, double blockDuration);
    // False (outputs untouched) when no block was measured since the last read.
    bool getStats(bool& clipped, float& level, float& peak, float& peakSample);
    void reinit();

    // The level as it decays block by block (for tests and meters).
    float currentLevel() const { return _level.load(std::memory_order_relaxed); }

private:
    std::atomic<uint8_t> _clipped{0};
    std::atomic<float> _level{0.0f};
    std::atomic<float> _maxLevel{0.0f};
    std::atomic<float> _peakHold{0.0f};
    double _peakHoldAge = 0.0;
    std::atomic<uint8_t> _fresh{0};
    std::atomic<float> _peakSample{0.0f};
};

}  // namespace vantor
