// The native view of a panel and of a window's content: a GtkFixed whose
// size is the size it is given, never the extent of its children. A child
// placed past the edge is clipped there, as in a view of the original
// platform; a plain GtkFixed would grow its window to show it.
//
// The view paints the window's background (the theme's, or the colour the
// window was given) under its children where its panel has no background
// of its own, so no part of it shows what was on the screen before and a
// label's old text goes before its new text is drawn.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace vantor::VNG::gtk {

// A new view; with its own X window when `ownWindow` (panels: their mouse
// events and drawing stay theirs).
GtkWidget* newViewWidget(bool ownWindow);

// Paints the background of the view's top-level window over the whole view.
void paintWindowBackground(GtkWidget* view, cairo_t* cr);

}  // namespace vantor::VNG::gtk
