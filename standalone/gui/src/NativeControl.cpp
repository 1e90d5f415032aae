/*
 * Keeps the geometry, id and GTK widget that the concrete controls share, and passes enabling,
 * moving, sizing, fonts and redraws on to that widget. A subclass constructor builds its widget,
 * hands it to adoptWidget and then calls registerWithWindow. Without a display it skips the
 * widget, so _handle stays null and the methods here work on the stored fields alone. The widget's
 * destroy signal deletes the object, so the widget's life normally decides the object's.
 */
#include "VNG/NativeControl.h"

#include "GtkSupport.h"
#include "VNG/Window.h"

namespace vantor::VNG {

NativeControl::NativeControl(Window* window, Point const& origin, Size const& size, std::string const& name, unsigned id)
    : _origin(origin), _size(size), _name(name), _id(id), _window(window) {}

NativeControl::~NativeControl() {
    // Deleted while its widget still lives (against the rule): the widget
    // must not call back into a deleted object.
    if (_handle && _destroyHandler) g_signal_handler_disconnect(outerWidget(), _destroyHandler);
}

// The fields are cleared before the delete so that the destructor does not disconnect a handler
// from a widget that is already being torn down.
void NativeControl::widgetDestroyed(void*, void* self) {
    auto* control = static_cast<NativeControl*>(self);
    control->_destroyHandler = 0;
    control->_handle = nullptr;
    control->_outer = nullptr;
    delete control;
}

void NativeControl::adoptWidget(void* widget, void* parentView, void* outer) {
    _handle = widget;
    _outer = outer;
    GtkWidget* placed = GTK_WIDGET(outerWidget());
    gtk_widget_set_size_request(placed, static_cast<int>(_size.width), static_cast<int>(_size.height));
    // Only a GtkFixed takes a position; another container places the child itself. With no parent
    // view the widget is left for the caller to place.
    if (parentView && GTK_IS_FIXED(parentView)) {
        gtk_fixed_put(GTK_FIXED(parentView), placed, static_cast<int>(_origin.x), static_cast<int>(_origin.y));
    } else if (parentView && GTK_IS_CONTAINER(parentView)) {
        gtk_container_add(GTK_CONTAINER(parentView), placed);
    }
    gtk_widget_show_all(placed);
    _destroyHandler = g_signal_connect(placed, "destroy", G_CALLBACK(widgetDestroyed), this);
}

void NativeControl::registerWithWindow() {
    // kNoId marks a control that the window does not track.
    if (_window && _id != kNoId) _window->addChildControl(_id, this);
}

void* NativeControl::getControlHandle() { return _handle; }

void NativeControl::enable(bool on) {
    _enabled = on;
    if (_handle) gtk_widget_set_sensitive(GTK_WIDGET(outerWidget()), on);
}

// This reads the widget's own flag, not the combined state of its parents.
bool NativeControl::isEnabled() { return _handle ? gtk_widget_get_sensitive(GTK_WIDGET(outerWidget())) : _enabled; }

void NativeControl::setAutoResize(bool on) {
    // The layout is fixed: the flag is only kept.
    _autoResize = on;
}

void NativeControl::postNeedRefresh() {
    if (_handle) gtk_widget_queue_draw(GTK_WIDGET(_handle));
}

void NativeControl::postNeedRefresh(Rect const& r) {
    if (_handle)
        gtk_widget_queue_draw_area(GTK_WIDGET(_handle), static_cast<int>(r.x), static_cast<int>(r.y),
                                   static_cast<int>(r.width), static_cast<int>(r.height));
}

void NativeControl::setOrigin(Point const& origin) {
    _origin = origin;
    if (!_handle) return;
    GtkWidget* placed = GTK_WIDGET(outerWidget());
    GtkWidget* parent = gtk_widget_get_parent(placed);
    // Under another kind of parent only _origin changes, since there are no coordinates to move
    // to.
    if (parent && GTK_IS_FIXED(parent))
        gtk_fixed_move(GTK_FIXED(parent), placed, static_cast<int>(origin.x), static_cast<int>(origin.y));
}

void NativeControl::setSize(Size const& size) {
    _size = size;
    if (_handle) gtk_widget_set_size_request(GTK_WIDGET(outerWidget()), static_cast<int>(size.width), static_cast<int>(size.height));
}

void NativeControl::bestSize() {
    if (!_handle) return;
    GtkWidget* placed = GTK_WIDGET(outerWidget());
    // An explicit size request acts as a lower bound on the measured size, so it is lifted first;
    // setSize then stores the result and requests it again.
    gtk_widget_set_size_request(placed, -1, -1);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(placed, nullptr, &natural);
    setSize(Size{static_cast<float>(natural.width), static_cast<float>(natural.height)});
}

void NativeControl::setFont(Font& font) {
    if (_handle) gtk::setWidgetFont(GTK_WIDGET(_handle), font.family(), font.points());
}

void NativeControl::setFontSize(double points) {
    if (_handle) gtk::setWidgetFont(GTK_WIDGET(_handle), gtk::widgetFontFamily(GTK_WIDGET(_handle)), points);
}

}  // namespace vantor::VNG
