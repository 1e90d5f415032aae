/*
 * Provides a drawing area that can hold child controls and passes drawing, mouse and frame events
 * to its listeners. The static handlers receive the GTK signals, convert their data and call the
 * matching method, which passes the event to the listeners together with the panel's id. Drawing
 * takes place in flipped coordinates, with the origin at the bottom left and y growing upwards.
 * _currentEvent is set only while a button or motion event is being delivered, so that a listener
 * can open a menu from it.
 */
#include "VNG/Panel.h"

#include "GtkSupport.h"
#include "ViewWidget.h"
#include "VNG/DrawContext.h"
#include "VNG/Geometry.h"
#include "VNG/NativeMenu.h"
#include "VNG/Window.h"

namespace vantor::VNG {

Panel::Panel(Window* window, void* parentView, Point const& origin, Size const& size, unsigned id, std::string const& name)
    : NativeControl(window, origin, size, name, id), _initialSize(size), _initialOrigin(origin) {
    if (gtk::haveDisplay()) {
        GtkWidget* fixed = gtk::newViewWidget(true);
        // GTK delivers only the kinds of events a widget has asked for, so the button and motion
        // handlers depend on this mask.
        gtk_widget_add_events(fixed, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
        g_signal_connect(fixed, "draw", G_CALLBACK(onDraw), this);
        g_signal_connect(fixed, "button-press-event", G_CALLBACK(onButton), this);
        g_signal_connect(fixed, "button-release-event", G_CALLBACK(onButton), this);
        g_signal_connect(fixed, "motion-notify-event", G_CALLBACK(onMotion), this);
        g_signal_connect(fixed, "size-allocate", G_CALLBACK(onAllocate), this);
        if (parentView) {
            adoptWidget(fixed, parentView);
        } else {
            // A panel without a parent view becomes the window's content view, so adoptWidget is
            // told not to place it.
            adoptWidget(fixed, nullptr);
            if (window) window->setContentView(fixed);
        }
    }
    init();
}

Panel::~Panel() = default;

void Panel::init() { registerWithWindow(); }

// Keeps a flag only, unlike the base class: making the widget insensitive would make all controls
// inside it insensitive as well.
void Panel::enable(bool on) { _enabled = on; }

bool Panel::isEnabled() { return _enabled; }

void Panel::setAutoResize(bool on) { NativeControl::setAutoResize(on); }

// Places a control that has a widget but no parent yet. One that already sits in a container is
// left there, so adding it twice changes nothing.
void Panel::addControl(NativeControl* control) {
    if (!_handle || !control) return;
    auto* child = static_cast<GtkWidget*>(control->getControlHandle());
    if (!child) return;
    // A scrolled list is placed through its outer container.
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (parent && GTK_IS_SCROLLED_WINDOW(parent)) child = parent;
    // Tested after the switch to the scroller: a list's table always has the scroller as its
    // parent and would otherwise be turned away here.
    if (gtk_widget_get_parent(child)) return;
    const Point o = control->getOrigin();
    gtk_fixed_put(GTK_FIXED(_handle), child, static_cast<int>(o.x), static_cast<int>(o.y));
}

// The background is filled first so that the listeners paint over it. onDraw has already flipped
// the context when it calls this.
void Panel::draw(DrawContext* ctx) {
    if (_hasBackgroundColour && ctx && ctx->getHandle()) {
        auto* cr = static_cast<cairo_t*>(ctx->getHandle());
        float width = _size.width, height = _size.height;
        // The size request is only a minimum and GTK may grant more, so the fill goes by the
        // allocated size and falls back on _size without a widget.
        if (_handle) {
            width = static_cast<float>(gtk_widget_get_allocated_width(GTK_WIDGET(_handle)));
            height = static_cast<float>(gtk_widget_get_allocated_height(GTK_WIDGET(_handle)));
        }
        cairo_set_source_rgba(cr, _backgroundColour.red, _backgroundColour.green, _backgroundColour.blue,
                              _backgroundColour.alpha);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    }
    _listeners.each([&](PanelListener* l) {
        // Each listener is asked first, and one that declines is not called to draw.
        if (l->panelWantsDraw(_id)) l->panelDraw(_id, ctx);
    });
}

void Panel::mouseMoved(Point const& p, unsigned modifiers) {
    _listeners.each([&](PanelListener* l) { l->panelMouseMoved(_id, p, modifiers); });
}

void Panel::mouseDown(Point const& p, unsigned button, unsigned modifiers) {
    _listeners.each([&](PanelListener* l) { l->panelMouseDown(_id, p, button, modifiers); });
}

void Panel::mouseUp(Point const& p, unsigned button, unsigned modifiers) {
    _listeners.each([&](PanelListener* l) { l->panelMouseUp(_id, p, button, modifiers); });
}

void Panel::mouseDragged(Point const& p, unsigned button, unsigned modifiers) {
    _listeners.each([&](PanelListener* l) { l->panelMouseDragged(_id, p, button, modifiers); });
}

void Panel::mouseWheeled(Point const& p, unsigned a, int b) {
    _listeners.each([&](PanelListener* l) { l->panelMouseWheeled(_id, p, a, b); });
}

// Reports the frame GTK has granted, which can differ from the one requested; the stored origin
// and size serve only when there is no widget.
void Panel::frameChanged() {
    Rect frame{_origin.x, _origin.y, _size.width, _size.height};
    if (_handle) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(_handle), &a);
        frame = Rect{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.width),
                     static_cast<float>(a.height)};
    }
    _listeners.each([&](PanelListener* l) { l->panelFrameChanged(_id, frame); });
}

void Panel::onContextMenu(Point const& p) {
    _listeners.each([&](PanelListener* l) { l->panelContextMenu(_id, p); });
}

void Panel::popupMenu(NativeMenu* menu, Point const& p) {
    // The event is null when no button or motion event is being delivered.
    if (menu) menu->popupMenu(this, p, _currentEvent);
}

bool Panel::hasBackgroundColour() { return _hasBackgroundColour; }

RGBAColour Panel::getBackgroundColour() { return _backgroundColour; }

// Setting a colour does not queue a redraw; postNeedRefresh does that. From here on draw fills the
// panel and onDraw no longer paints the window's background.
void Panel::setBackgroundColour(RGBAColour const& colour) {
    _backgroundColour = colour;
    _hasBackgroundColour = true;
}

unsigned Panel::addPanelListener(PanelListener* listener) { return _listeners.add(listener); }

bool Panel::removePanelListener(unsigned listenerId) { return _listeners.remove(listenerId); }

int Panel::onDraw(void* widget, void* crPtr, void* self) {
    auto* panel = static_cast<Panel*>(self);
    auto* cr = static_cast<cairo_t*>(crPtr);
    // Flip by the whole allocation, not the redrawn area: a partial redraw
    // must land where a full one would.
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(widget));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(widget));
    // Without a colour of its own the panel shows the window's background.
    if (!panel->_hasBackgroundColour) gtk::paintWindowBackground(GTK_WIDGET(widget), cr);
    cairo_save(cr);
    // Moving to the bottom edge and negating y maps y to height - y: with a height of 100, y = 0
    // lands on the bottom edge and y = 100 on the top.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    {
        // The inner block ends the DrawContext before cairo_restore, while the cairo state it was
        // made with is still in place.
        DrawContext ctx(cr, Size{static_cast<float>(width), static_cast<float>(height)});
        panel->draw(&ctx);
    }
    cairo_restore(cr);
    return FALSE;  // the children draw on top
}

namespace {

// The modifier state with Super, Hyper and Meta resolved from Mod1-Mod5.
unsigned fullState(GtkWidget* widget, unsigned state) {
    auto modifiers = static_cast<GdkModifierType>(state);
    gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), &modifiers);
    return static_cast<unsigned>(modifiers);
}

// Only events on the panel's own area count: a child control's events that
// it left unhandled travel up to the panel in the child's coordinates.
bool ownEvent(GtkWidget* widget, GdkWindow* eventWindow) { return eventWindow == gtk_widget_get_window(widget); }

}  // namespace

int Panel::onButton(void* widget, void* eventPtr, void* self) {
    auto* panel = static_cast<Panel*>(self);
    auto* event = static_cast<GdkEventButton*>(eventPtr);
    // Double-click companions repeat a press already delivered.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
    // An event of a child's window carries coordinates relative to that window, which would be
    // wrong as a point in this panel.
    if (!ownEvent(GTK_WIDGET(widget), event->window)) return FALSE;
    const Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
    const unsigned button = buttonFromNumber(event->button);
    const unsigned modifiers = modifiersFromState(fullState(GTK_WIDGET(widget), event->state));
    // Lent for the length of the call only: GTK owns the event and may free it after the handler
    // returns, so the pointer is reset below.
    panel->_currentEvent = eventPtr;
    if (event->type == GDK_BUTTON_PRESS)
        panel->mouseDown(p, button, modifiers);
    else
        panel->mouseUp(p, button, modifiers);
    panel->_currentEvent = nullptr;
    // FALSE lets the event travel on; a panel further up then drops it in its ownEvent test.
    return FALSE;
}

int Panel::onMotion(void* widget, void* eventPtr, void* self) {
    auto* panel = static_cast<Panel*>(self);
    auto* event = static_cast<GdkEventMotion*>(eventPtr);
    if (!ownEvent(GTK_WIDGET(widget), event->window)) return FALSE;
    const Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
    const unsigned modifiers = modifiersFromState(fullState(GTK_WIDGET(widget), event->state));
    // A negative result means that no button is held, which separates a plain move from a drag.
    const int held = heldButtonFromState(event->state);
    panel->_currentEvent = eventPtr;
    if (held >= 0)
        panel->mouseDragged(p, static_cast<unsigned>(held), modifiers);
    else
        panel->mouseMoved(p, modifiers);
    panel->_currentEvent = nullptr;
    return FALSE;
}

void Panel::onAllocate(void*, void* allocationPtr, void* self) {
    auto* panel = static_cast<Panel*>(self);
    auto* a = static_cast<GtkAllocation*>(allocationPtr);
    const Rect frame{static_cast<float>(a->x), static_cast<float>(a->y), static_cast<float>(a->width),
                     static_cast<float>(a->height)};
    // GTK may allocate the same frame again during a layout pass, so only a real change is
    // reported.
    if (frame.x == panel->_lastFrame.x && frame.y == panel->_lastFrame.y && frame.width == panel->_lastFrame.width &&
        frame.height == panel->_lastFrame.height)
        return;
    // Stored before the listeners run, so that if one of them causes the same frame to be
    // allocated again it is not reported twice. The widget's own size-allocate handler runs before
    // this one, so frameChanged reads the new allocation.
    panel->_lastFrame = frame;
    panel->frameChanged();
}

}  // namespace vantor::VNG
