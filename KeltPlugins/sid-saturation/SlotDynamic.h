#pragma once
// A value ramped linearly over a number of samples (SlotDynamic) and its
// sibling without base or output (SlotExtModAction). Processing thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "NumericGuards.h"

namespace vantor {

class SlotDynamic {
public:
    void init(float x) {
        initial = value = previous = ramp = x;
        target = x;
        remaining = 0;
    }
    // Ramps to target over time seconds at rate samples per second; a time
    // of 0 jumps at once.
    void setValue(float t, float time, double rate) {
        target = t;
        if (time != 0.0f) {
            remaining = raro::floorToInt32(time * rate + 0.5);
            step = (t - ramp) / remaining;
        } else {
            ramp = t;
            remaining = 0;
        }
    }
    // Advances by n samples; the ramp lands exactly on its target when it ends.
    void spendTime(int n) {
        previous = value;
        advance(n);
        value = base + ramp;
    }
    void spendTimeMult(int n) {
        previous = value;
        advance(n);
        value = base * ramp;
    }

    double base = 0.0;
    double value = 0.0;     // the current output
    double previous = 0.0;
    double initial = 0.0;
    double step = 0.0;      // per sample
    double ramp = 0.0;
    int32_t remaining = 0;  // samples left

private:
    void advance(int n) {
        if (remaining <= 0 || n <= 0) return;
        const int32_t k = std::min(n, remaining);
        remaining -= k;
        ramp = remaining == 0 ? static_cast<double>(target) : ramp + step * k;
    }
    float target = 0.0f;
};

class SlotExtModAction {
public:
    void init(float x) {
        value = x;
        remaining = 0;
    }
    void clear() {
        value = 0.0;
        remaining = 0;
    }
    void setValue(float t, float time, double rate) {
        if (time != 0.0f) {
            remaining = raro::floorToInt32(time * rate + 0.5);
            step = (t - value) / remaining;
        } else {
            value = t;
            remaining = 0;
        }
    }

    double step = 0.0;
    double value = 0.0;
    int32_t remaining = 0;
};

}  // namespace vantor
