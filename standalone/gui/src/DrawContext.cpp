/*
 * Drops this object's reference on the cairo context at destruction, only if it owns one.
 */
#include "VNG/DrawContext.h"

#include <cairo.h>

namespace vantor::VNG {

DrawContext::~DrawContext() {
    if (_ownsContext && _context) cairo_destroy(static_cast<cairo_t*>(_context));
}

}  // namespace vantor::VNG
