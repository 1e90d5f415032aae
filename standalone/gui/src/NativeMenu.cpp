/*
 * Wraps a GtkMenu whose items each carry a number, and reports a chosen item to itemSelected with
 * that number and its label. Without a display _menu stays null, and adding items or popping up
 * does nothing.
 */
#include "VNG/NativeMenu.h"

#include "GtkSupport.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

NativeMenu::NativeMenu(std::string const& name) : _name(name) {
    // Sinking the floating reference makes this object an owner, so the pointer stays valid until
    // the destructor has destroyed the menu and dropped that reference.
    if (gtk::haveDisplay()) _menu = g_object_ref_sink(gtk_menu_new());
}

NativeMenu::~NativeMenu() {
    if (_menu) {
        gtk_widget_destroy(GTK_WIDGET(_menu));
        g_object_unref(_menu);
    }
}

void NativeMenu::addItem(unsigned tag, std::string const& title) {
    if (!_menu) return;
    GtkWidget* item = gtk_menu_item_new_with_label(gtk::validUtf8(title).c_str());
    // The tag is stored in the pointer value itself, so there is nothing to free.
    g_object_set_data(G_OBJECT(item), "vng-tag", GUINT_TO_POINTER(tag));
    g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(_menu), item);
    gtk_widget_show(item);
}

void NativeMenu::onActivate(void* item, void* self) {
    const unsigned tag = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vng-tag"));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    static_cast<NativeMenu*>(self)->itemSelected(tag, label ? label : "");
}

void NativeMenu::popupMenu(NativeControl* control, Point const&, void* event) {
    if (!_menu || !control || !control->getControlHandle()) return;
    GtkWidget* widget = GTK_WIDGET(control->getControlHandle());
    // A menu can be attached to one widget at a time, so the first control stays the attached one.
    if (!gtk_menu_get_attach_widget(GTK_MENU(_menu))) gtk_menu_attach_to_widget(GTK_MENU(_menu), widget, nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(_menu), static_cast<const GdkEvent*>(event));
}

}  // namespace vantor::VNG
