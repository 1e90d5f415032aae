// A context menu (GtkMenu) of titled items with tags; a picked item calls
// itemSelected(tag, title). Main thread only.
#pragma once

#include <string>

#include "VNG/VNGTypes.h"

namespace vantor::VNG {

class NativeControl;

class NativeMenu {
public:
    explicit NativeMenu(std::string const& name);
    virtual ~NativeMenu();

    // Shows the menu for the event being handled (a GdkEvent*, may be null)
    // over the control; the point is not used.
    virtual void popupMenu(NativeControl* control, Point const& point, void* event);
    virtual void addItem(unsigned tag, std::string const& title);
    virtual void itemSelected(unsigned /*tag*/, std::string const& /*title*/) {}

    const std::string& getName() const { return _name; }

private:
    static void onActivate(void* item, void* self);

    void* _menu = nullptr;  // GtkMenu*, owned
    std::string _name;
};

}  // namespace vantor::VNG
