/*
 * Answers queries about a port's window and bounds, treating a null port as window 0 with empty
 * bounds, and counts ticks of 1/60 second.
 */
#include "platform/rtas/CarbonTypes.h"

#include <time.h>

WindowRef GetWindowFromPort(const Port* port) { return port ? port->window : 0; }

Rect* GetPortBounds(const Port* port, Rect* bounds) {
    if (!bounds) return nullptr;
    *bounds = port ? port->bounds : Rect{0, 0, 0, 0};
    return bounds;
}

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // 1500 ms become 90 ticks; the count wraps to 0 after 32 bits.
    return static_cast<uint32_t>(ms * 60u / 1000u);
}
