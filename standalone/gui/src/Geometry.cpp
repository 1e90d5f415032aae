/*
 * Stateless conversions from GDK event state to the toolkit's modifier bits and button numbers,
 * and between top-left and bottom-left coordinates.
 */
#include "VNG/Geometry.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace vantor::VNG {

unsigned modifiersFromState(unsigned state) {
    unsigned bits = 0;
    if (state & GDK_SHIFT_MASK) bits |= kModifierShift;
    if (state & GDK_CONTROL_MASK) bits |= kModifierControl;
    if (state & GDK_MOD1_MASK) bits |= kModifierOption;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK)) bits |= kModifierCommand;
    return bits;
}

// Left (1) becomes 0 and right (3) becomes 1; middle stays 2, in line with heldButtonFromState.
unsigned buttonFromNumber(unsigned xButton) {
    switch (xButton) {
        case 1: return 0;
        case 3: return 1;
        default: return xButton;
    }
}

// With several buttons held, left wins over right and right over middle.
int heldButtonFromState(unsigned state) {
    if (state & GDK_BUTTON1_MASK) return 0;
    if (state & GDK_BUTTON3_MASK) return 1;
    if (state & GDK_BUTTON2_MASK) return 2;
    return -1;
}

// If the lookup fails, y comes back unflipped.
Point convertPointOrigin2(Point const& topLeft, DisplayHeightLookup const& lookup) {
    Point p = topLeft;
    float height = 0;
    if (lookup && lookup(Point{std::max(0.0f, topLeft.x), topLeft.y}, height)) p.y = height - topLeft.y;
    return p;
}

// Top 100, frame height 300, screen 1080 gives 680; topFromBottom turns 680 back into 100.
float bottomFromTop(float top, float frameHeight, float screenHeight) { return screenHeight - top - frameHeight; }

float topFromBottom(float bottom, float frameHeight, float screenHeight) { return screenHeight - bottom - frameHeight; }

}  // namespace vantor::VNG
