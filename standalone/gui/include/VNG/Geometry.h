// Pure conversions between the platform's event and screen conventions and
// the toolkit's. No GTK types here, so they can be checked without a display.
#pragma once

#include <functional>

#include "VNG/VNGTypes.h"

namespace vantor::VNG {

// Modifier bits of a GDK event state: Shift 2, Control 4, Mod1 (Alt) 8,
// Super or Meta 16.
unsigned modifiersFromState(unsigned gdkState);

// Mouse buttons of a GDK event: X button 1 (left) gives 0, 3 (right) gives 1,
// any other the X button number (2 for the middle button).
unsigned buttonFromNumber(unsigned xButton);

// The button held during a motion event (0, 1 or 2), or -1 when none is held.
int heldButtonFromState(unsigned gdkState);

// Looks up the height of the display containing a point given in top-left
// display coordinates; false when no display contains it.
using DisplayHeightLookup = std::function<bool(Point const&, float& height)>;

// The creation point of a window, from top-left display coordinates to
// bottom-left screen coordinates: x is kept; y becomes the height of the
// display containing (max(0, x), y) minus y, or stays when there is none.
Point convertPointOrigin2(Point const& topLeft, DisplayHeightLookup const& lookup);

// A frame's y between the two conventions over a screen of the given height:
// top edge (y down) to bottom edge (y up) and back.
float bottomFromTop(float top, float frameHeight, float screenHeight);
float topFromBottom(float bottom, float frameHeight, float screenHeight);

}  // namespace vantor::VNG
