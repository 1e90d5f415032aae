#pragma once
// The few Carbon types and calls the plug-in's view code uses, over X11 and
// the monotonic clock. A port is the plug-in window as the host hands it
// over: an X11 window and the port's bounds in that window.
#include <cstdint>

struct Rect {
    int16_t top, left, bottom, right;
};

struct Point {
    int16_t v, h;
};

// A mouse or key event as the view's click hook receives it.
struct EventRecord {
    uint16_t what;
    uint32_t message;
    uint32_t when;  // TickCount() at the event
    Point where;    // in view coordinates
    uint16_t modifiers;
};

using WindowRef = unsigned long;  // an X11 Window id

struct Port {
    WindowRef window;
    Rect bounds;  // top, left, bottom, right
};
using GrafPtr = Port*;

// The window of a port; 0 for a null port.
WindowRef GetWindowFromPort(const Port* port);
// Copies the port's bounds into *bounds (zeros for a null port) and answers
// bounds; a null bounds answers null.
Rect* GetPortBounds(const Port* port, Rect* bounds);
// Sixtieths of a second on the monotonic clock (milliseconds * 60 / 1000).
uint32_t TickCount();
