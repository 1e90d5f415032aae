// A one-line text label (GtkLabel). Main thread only.
#pragma once

#include <string>

#include "VNG/NativeControl.h"

namespace vantor::VNG {

// A control whose own state is just its text; frame, name, id and widget lifetime come from
// NativeControl.
class NativeStaticText : public NativeControl {
public:
    NativeStaticText(Window* window, void* parentView, Point const& origin, Size const& size, std::string const& label,
                     std::string const& name, unsigned id);

    virtual void onContextMenu(Point const&) {}
    virtual void setLabel(std::string const& text);
    virtual void init();

    // Returns a reference into this object, so copy the text to keep it beyond the control's life.
    const std::string& getLabel() const { return _label; }

private:
    std::string _label;
};

}  // namespace vantor::VNG
