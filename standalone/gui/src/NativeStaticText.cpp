/*
 * Shows left-aligned text that the user cannot select, shortened with an ellipsis where space runs
 * out. _label keeps the text as valid UTF-8, which is what GtkLabel requires, and is all that
 * setLabel changes when there is no display.
 */
#include "VNG/NativeStaticText.h"

#include "GtkSupport.h"

namespace vantor::VNG {

NativeStaticText::NativeStaticText(Window* window, void* parentView, Point const& origin, Size const& size,
                                   std::string const& label, std::string const& name, unsigned id)
    : NativeControl(window, origin, size, name, id), _label(gtk::validUtf8(label)) {
    if (gtk::haveDisplay()) {
        GtkWidget* widget = gtk_label_new(_label.c_str());
        // GtkLabel centres its text by default.
        gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
        gtk_label_set_selectable(GTK_LABEL(widget), FALSE);
        gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
        adoptWidget(widget, parentView);
    }
    init();
}

void NativeStaticText::init() { registerWithWindow(); }

void NativeStaticText::setLabel(std::string const& text) {
    _label = gtk::validUtf8(text);
    if (_handle) gtk_label_set_text(GTK_LABEL(_handle), _label.c_str());
}

}  // namespace vantor::VNG
