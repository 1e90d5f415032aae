/*
 * Gives dialogs a common parent window and makes Escape act as a button click. The parent pointer
 * is shared by the whole process and not owned here; makeDialog reads it once, so it must be set
 * before a dialog is made.
 */
#include "DialogWindows.h"

#include <gtk/gtk.h>

#include "VNG/Listeners.h"
#include "VNG/Window.h"

namespace vantor::samplerapp {

namespace {

VNG::Window* g_parent = nullptr;

// Who answers Escape in one dialog; freed with the dialog's native window.
struct EscapeTarget {
    VNG::VNGButtonListener* listener;
    unsigned cancelId;
};

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    // FALSE passes other keys on to GTK's own handling; TRUE ends the handling of Escape here.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    auto* target = static_cast<EscapeTarget*>(data);
    target->listener->buttonClicked(target->cancelId);
    return TRUE;
}

void freeTarget(gpointer data, GClosure*) { delete static_cast<EscapeTarget*>(data); }

}  // namespace

void setDialogParent(VNG::Window* window) { g_parent = window; }

VNG::Window* dialogParent() { return g_parent; }

void makeDialog(VNG::Window* dialog, VNG::VNGButtonListener* listener, unsigned cancelId) {
    if (!dialog || !dialog->getHandle()) return;
    auto* native = GTK_WINDOW(dialog->getHandle());
    if (g_parent && g_parent->getHandle() && g_parent != dialog)
        gtk_window_set_transient_for(native, GTK_WINDOW(g_parent->getHandle()));
    if (!listener) return;
    // GLib calls freeTarget once, when the handler goes away with the window. The listener is not
    // owned and must outlive that window.
    g_signal_connect_data(native, "key-press-event", G_CALLBACK(onKeyPress), new EscapeTarget{listener, cancelId},
                          freeTarget, GConnectFlags(0));
}

}  // namespace vantor::samplerapp
