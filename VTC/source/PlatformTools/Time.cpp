/*
 * Sleeps for, and reads the monotonic clock in, milliseconds; the reading drops fractions of a
 * microsecond, so 1,234,567 ns gives 1.234.
 */
#include <time.h>

#include <cstdint>

#include "VTC/PlatformMessages.h"

int PmilliSleep(unsigned long ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A sleep cut short by a signal returns -1 and is not resumed.
    return nanosleep(&ts, nullptr) == 0 ? 0 : -1;
}

double PTimeMilli() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<double>(us) * 0.001;
}
