/*
 * Registers a GtkFixed subclass that reports no preferred size, so its parent sizes it by its size
 * request alone, and paints a view with the background style of its top-level window.
 */
#include "ViewWidget.h"

namespace {

struct VngView {
    GtkFixed parent;
};

struct VngViewClass {
    GtkFixedClass parentClass;
};

G_DEFINE_TYPE(VngView, vng_view, GTK_TYPE_FIXED)

// Nothing of its own to ask for: the size request set on the view decides.
void noPreferredSize(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = 0;
    *natural = 0;
}

void vng_view_class_init(VngViewClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = noPreferredSize;
    widget->get_preferred_height = noPreferredSize;
}

void vng_view_init(VngView*) {}

}  // namespace

namespace vantor::VNG::gtk {

GtkWidget* newViewWidget(bool ownWindow) {
    GtkWidget* view = GTK_WIDGET(g_object_new(vng_view_get_type(), nullptr));
    gtk_widget_set_has_window(view, ownWindow ? TRUE : FALSE);
    return view;
}

void paintWindowBackground(GtkWidget* view, cairo_t* cr) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, so a view
    // not yet in one paints with its own style.
    if (!top || !gtk_widget_is_toplevel(top)) top = view;
    const int width = gtk_widget_get_allocated_width(view);
    const int height = gtk_widget_get_allocated_height(view);
    gtk_render_background(gtk_widget_get_style_context(top), cr, 0, 0, width, height);
}

}  // namespace vantor::VNG::gtk
