// A drawable area that holds controls and tells its listeners about the
// mouse, drawing and frame changes.
//
// The widget is a GtkFixed with a window of its own (so it gets button and
// motion events, and can hold a foreign X window once made native). Children
// sit at top-left coordinates. Drawing: the panel's background, then its
// listeners, under the children, in a context flipped so that y runs upwards
// from the panel's bottom edge.
//
// Main thread only.
#pragma once

#include <string>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

class DrawContext;
class NativeMenu;

class Panel : public NativeControl {
public:
    // Without a parent view the panel becomes the window's content.
    Panel(Window* window, void* parentView, Point const& origin, Size const& size, unsigned id, std::string const& name);
    ~Panel() override;

    void enable(bool on) override;
    bool isEnabled() override;
    void setAutoResize(bool on) override;

    virtual void addControl(NativeControl* control);
    virtual void draw(DrawContext* ctx);
    virtual void mouseMoved(Point const& p, unsigned modifiers);
    virtual void mouseDown(Point const& p, unsigned button, unsigned modifiers);
    virtual void mouseUp(Point const& p, unsigned button, unsigned modifiers);
    virtual void mouseDragged(Point const& p, unsigned button, unsigned modifiers);
    virtual void mouseWheeled(Point const& p, unsigned a, int b);
    virtual void frameChanged();
    virtual void onContextMenu(Point const& p);
    virtual void popupMenu(NativeMenu* menu, Point const& p);
    virtual bool hasBackgroundColour();
    virtual RGBAColour getBackgroundColour();
    virtual void setBackgroundColour(RGBAColour const& colour);
    virtual unsigned addPanelListener(PanelListener* listener);
    virtual bool removePanelListener(unsigned listenerId);
    virtual void init();

    // The native event being dispatched to the listeners (a GdkEvent*), null
    // outside a mouse handler.
    void* currentEvent() const { return _currentEvent; }

    // The GTK side hands events over through these.
    static int onDraw(void* widget, void* cr, void* self);
    static int onButton(void* widget, void* event, void* self);
    static int onMotion(void* widget, void* event, void* self);
    static void onAllocate(void* widget, void* allocation, void* self);

private:
    ListenerMap<PanelListener> _listeners;
    bool _hasBackgroundColour = false;
    RGBAColour _backgroundColour;
    Size _initialSize;
    Point _initialOrigin;
    void* _currentEvent = nullptr;
    bool _enabled = true;
    Rect _lastFrame{-1, -1, -1, -1};
};

}  // namespace vantor::VNG
