#pragma once
// A stereo gain whose every change is a linear ramp over one block: the
// block moves the current gain towards the target by (target - current) /
// block size per sample and reaches it on the block's last sample. A new
// gain starts at 0 and so fades in over its first block.
//
// Threads: setGain and getGain on the main thread; processStereo on the
// audio or offline render thread, which reads the target once per block.
#include <atomic>

#include "Module.h"

namespace vantor {

class StereoGainModule : public Module {
public:
    StereoGainModule();

    void setGain(float target) { _target.store(target, std::memory_order_relaxed); }
    float getGain() const { return _target.load(std::memory_order_relaxed); }
    // The gain reached so far (processing thread).
    float currentGain() const { return _current; }

    // out = in x ramped gain, or out += that when accumulating.
    void processStereo(float** in, float** out, unsigned long frames, bool accumulate) override;

private:
    float _current = 0.0f;
    float _step = 0.0f;
    std::atomic<float> _target{1.0f};
};

}  // namespace vantor
