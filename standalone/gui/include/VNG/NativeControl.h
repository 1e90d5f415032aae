// The base of every toolkit control and of Panel.
//
// A control's state (listeners, values, titles) lives in the C++ object; the
// GTK widget behind it is a thin view of that state. With no display the
// widget is never made and the object works on its own (tests use that).
//
// Ownership: callers create controls with new and never delete them while
// their widget lives; the widget's "destroy" deletes the control. A control
// without a widget (no display) is deleted by its creator.
//
// Main thread only.
#pragma once

#include <string>

#include "VNG/VNGTypes.h"

namespace vantor::VNG {

class Window;

class NativeBaseObject {
public:
    virtual ~NativeBaseObject() = default;
};

class NativeControl : public NativeBaseObject {
public:
    NativeControl(Window* window, Point const& origin, Size const& size, std::string const& name, unsigned id);
    ~NativeControl() override;

    virtual void* getControlHandle();
    virtual void enable(bool on);
    virtual bool isEnabled();
    virtual void setAutoResize(bool on);
    virtual void postNeedRefresh();
    virtual void postNeedRefresh(Rect const& rect);
    virtual void setOrigin(Point const& origin);
    virtual void setSize(Size const& size);
    virtual void bestSize();
    virtual void setFont(Font& font);
    virtual void setFontSize(double points);

    unsigned getId() const { return _id; }
    const std::string& getName() const { return _name; }
    Point getOrigin() const { return _origin; }
    Size getSize() const { return _size; }
    Window* getWindow() const { return _window; }
    bool getAutoResize() const { return _autoResize; }

protected:
    // Takes the widget as this control's view: places it in the parent view
    // (a panel's container; none leaves it unplaced) at the control's frame
    // and lets its "destroy" delete this object. `outer` is what goes into
    // the parent when it is not the widget itself (a scrolled list).
    void adoptWidget(void* widget, void* parentView, void* outer = nullptr);
    // Records the control with its window under its id (not kNoId).
    void registerWithWindow();
    // The widget placed in the parent (the handle, or the outer container).
    void* outerWidget() const { return _outer ? _outer : _handle; }

    Point _origin;
    Size _size;
    std::string _name;
    unsigned _id;
    void* _handle = nullptr;
    Window* _window;

private:
    static void widgetDestroyed(void* widget, void* self);

    void* _outer = nullptr;
    unsigned long _destroyHandler = 0;
    bool _enabled = true;
    bool _autoResize = false;
};

}  // namespace vantor::VNG
