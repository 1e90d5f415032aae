/*
 * Reads the monotonic clock in microseconds or nanoseconds and turns it into seconds by the
 * selected TimerMethod. SecondsPerCPUTick starts at 0.0, so getTimefromCPU yields 0 until
 * initCPUSpeed has set it.
 */
#include <time.h>

#include "VTC/System.h"

uint64_t uS() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t cpuTick() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

namespace vantor {

int32_t System::TimerMethod = 0;
double System::SecondsPerCPUTick = 0.0;

void System::getTimefromCPU(double& seconds) {
    switch (TimerMethod) {
        case 0: seconds = static_cast<double>(cpuTick()) * SecondsPerCPUTick; break;
        // Microseconds are scaled to nanosecond ticks first: 2,500,000 us becomes 2.5e9 ticks, or
        // 2.5 s.
        case 1: seconds = static_cast<double>(uS()) * 1000.0 * SecondsPerCPUTick; break;
        default: break;
    }
}

}  // namespace vantor
