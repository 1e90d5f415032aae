/*
 * Finds the largest sample of a block and folds it into a decaying level, a timed peak hold and a
 * clip flag. process ends by raising the fresh flag; getStats copies the values out only while
 * that flag is up, then clears it with the highest level and the clip flag, leaving the decaying
 * level and the hold running.
 */
#include "AudioStatKeeper.h"

#include <cmath>

namespace vantor {

void AudioStatKeeper::process(const float* samples, long n, double sampleRate, double blockDuration) {
    // The level halves every 0.1 s of audio whatever the block size.
    const double decay = n > 0 ? std::pow(0.5, 1.0 / (sampleRate / static_cast<double>(n) * 0.1)) : 1.0;

    float max = 0.0f;
    float sample = 0.0f;
    for (long i = 0; i < n; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > max) {
            max = magnitude;
            sample = samples[i];
        }
    }
    _peakSample.store(sample, std::memory_order_relaxed);
    if (max > 1.0001f) _clipped.store(1, std::memory_order_relaxed);

    float level = _level.load(std::memory_order_relaxed);
    // A louder block replaces the level at once; otherwise it decays. With 480 frames at 48000 Hz,
    // 0.1 s holds ten blocks, so decay is 0.5^(1/10), about 0.933.
    level = max > level ? max : level * static_cast<float>(decay);
    _level.store(level, std::memory_order_relaxed);
    if (level > _maxLevel.load(std::memory_order_relaxed)) _maxLevel.store(level, std::memory_order_relaxed);

    if (max > _peakHold.load(std::memory_order_relaxed)) {
        _peakHold.store(max, std::memory_order_relaxed);
        _peakHoldAge = 0.0;
    }
    // The age includes the block that set the peak. Once the hold has expired to zero, the next
    // block that is not silent starts a new one.
    _peakHoldAge += blockDuration;
    if (_peakHoldAge >= 1.0) _peakHold.store(0.0f, std::memory_order_relaxed);

    _fresh.store(1, std::memory_order_release);
}

bool AudioStatKeeper::getStats(bool& clipped, float& level, float& peak, float& peakSample) {
    if (_fresh.load(std::memory_order_acquire) == 0) return false;
    clipped = _clipped.load(std::memory_order_relaxed) != 0;
    level = _maxLevel.load(std::memory_order_relaxed);
    peak = _peakHold.load(std::memory_order_relaxed);
    peakSample = _peakSample.load(std::memory_order_relaxed);
    _maxLevel.store(0.0f, std::memory_order_relaxed);
    _clipped.store(0, std::memory_order_relaxed);
    _fresh.store(0, std::memory_order_release);
    return true;
}

void AudioStatKeeper::reinit() {
    _clipped.store(0, std::memory_order_relaxed);
    _level.store(0.0f, std::memory_order_relaxed);
    _maxLevel.store(0.0f, std::memory_order_relaxed);
    _peakHold.store(0.0f, std::memory_order_relaxed);
    _peakHoldAge = 0.0;
    _fresh.store(0, std::memory_order_release);
}

}  // namespace vantor
