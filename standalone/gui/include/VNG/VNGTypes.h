// Value types and constants shared by every object of the GUI toolkit.
//
// Coordinates: inside a panel, origins and mouse points run from the panel's
// top-left corner with y growing downwards. Window frames (getPosition,
// setPosition, getRect, setRect) use screen coordinates whose origin is the
// bottom-left corner of the display, y growing upwards. Drawing inside a panel
// runs upwards from the panel's bottom edge (see Panel::draw).
#pragma once

#include <string>

namespace vantor::VNG {

// The id that means "no id": a control made with it is not recorded by its
// window, and a new window carries it until setId.
constexpr unsigned kNoId = 0x0FFFFFFF;

struct Point {
    float x = 0;
    float y = 0;
};

struct Size {
    float width = 0;
    float height = 0;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Components on the 0.0 to 1.0 scale. The colour held before one is set
// keeps alpha 255 (never drawn: setting a colour also sets the has-colour flag).
struct RGBAColour {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 255.0f;
};

// Window kinds: 1 is a floating utility panel kept above the others.
enum WindowKind : int { kWindowNormal = 0, kWindowUtility = 1 };

// Window flags.
constexpr long kWindowClosable = 1;
constexpr long kWindowMiniaturizable = 2;
constexpr long kWindowZoomable = 4;
constexpr long kWindowResizable = 8;

// Pop-up choice sizes: 2 mini, 1 small, anything else the small system font.
enum SizeFlag : int { kSizeRegular = 0, kSizeSmall = 1, kSizeMini = 2 };

// List control styles: 1 is one check-box column "col1CB" headed "MIDI Devices".
enum ListControlStyle : int { kListPlain = 0, kListCheckboxes = 1 };

// Modifier bits delivered to panels (1 is never set).
constexpr unsigned kModifierShift = 2;
constexpr unsigned kModifierControl = 4;
constexpr unsigned kModifierOption = 8;
constexpr unsigned kModifierCommand = 16;

// A font by family name and size in points.
class Font {
public:
    Font(std::string family, double points) : _family(std::move(family)), _points(points) {}
    const std::string& family() const { return _family; }
    double points() const { return _points; }

private:
    std::string _family;
    double _points;
};

}  // namespace vantor::VNG
