// What a panel's listeners draw on: a cairo context (void* to keep cairo out
// of the callers' includes) and the size of the area. Lives for one draw.
#pragma once

#include "VNG/VNGTypes.h"

namespace vantor::VNG {

class DrawContext {
public:
    // Borrows the context (a cairo_t*).
    DrawContext(void* context, Size const& size) : _context(context), _size(size) {}
    virtual ~DrawContext();

    void* getHandle() const { return _context; }
    Size getSize() const { return _size; }

private:
    void* _context;
    bool _ownsContext = false;
    Size _size;
    RGBAColour _colour;
};

}  // namespace vantor::VNG
