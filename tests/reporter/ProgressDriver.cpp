// Drives the reporter's progress window on a (virtual) display: three steps
// of six, then seven, reporting the widgets' state, the colours at both ends
// of the bar, and a screenshot of the window.
//   reporter_progress_driver <screenshot.png>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "PxProgressDialog.h"

namespace {

// Steps a progress dialog past its total and prints what the widgets and the pixels show, as lines
// that a calling test can match. Without a window it prints only the dialog's own count, fraction
// and text. With one, it takes the bar's end colours after three steps and again after seven, and
// compares the two. This helper must run between stepping and taking a picture: it handles pending
// events for about 400 ms, so that the drawing has reached the display.
void settle() {
    for (int i = 0; i < 40; ++i) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_display_sync(gdk_display_get_default());
        g_usleep(10000);
    }
}

struct Widgets {
    GtkWidget* label = nullptr;
    GtkWidget* bar = nullptr;
};

Widgets find(GtkWidget* window) {
    Widgets w;
    GtkWidget* pane = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(pane));
    // A widget that is not found stays null, which main reports as missing.
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_LABEL(c->data)) w.label = GTK_WIDGET(c->data);
        if (GTK_IS_PROGRESS_BAR(c->data)) w.bar = GTK_WIDGET(c->data);
    }
    // Frees the list cells only; the widgets still belong to the container.
    g_list_free(children);
    return w;
}

// The colours just inside both ends of the bar, on its middle row.
struct Ends {
    unsigned left, right;
};

unsigned pixel(GdkPixbuf* shot, int x, int y) {
    // Rows may be padded, so the offset uses the row stride and not width times channels.
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
}

GdkPixbuf* screenshot(GtkWidget* window) {
    GdkWindow* w = gtk_widget_get_window(window);
    // The caller owns the returned picture and must unref it.
    return gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
}

Ends barEnds(GtkWidget* window, GtkWidget* bar) {
    GtkAllocation a;
    gtk_widget_get_allocation(bar, &a);
    GdkPixbuf* shot = screenshot(window);
    const int row = a.y + a.height / 2;
    // Both points lie 4 pixels inside the edge: for a bar at x 20 with width 360 they are 24 and
    // 375, where the last column is 379.
    Ends e{pixel(shot, a.x + 4, row), pixel(shot, a.x + a.width - 5, row)};
    g_object_unref(shot);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    vantor::PxProgressDialog dialog("Kelt Reporter", nullptr, 6, 0);
    GtkWidget* window = dialog.window();
    if (!window) {
        for (int i = 1; i <= 7; ++i) dialog.step("step " + std::to_string(i));
        std::printf("no window value=%d fraction=%.3f text=%s\n", dialog.value(), dialog.fraction(),
                    dialog.text().c_str());
        return 0;
    }
    Widgets w = find(window);
    if (!w.label || !w.bar) {
        std::printf("widgets missing\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i) dialog.step("step " + std::to_string(i));
    settle();
    Ends half = barEnds(window, w.bar);
    std::printf("half fraction=%.3f ends-differ=%d\n", gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w.bar)),
                half.left != half.right);

    for (int i = 4; i <= 6; ++i) dialog.step("step " + std::to_string(i));
    // The seventh step of six: the fraction must stay at 1 while the text still changes.
    dialog.step("Adding KeltReporter.log to tar");
    settle();
    Ends full = barEnds(window, w.bar);
    GtkAllocation win, label, bar;
    gtk_widget_get_allocation(window, &win);
    gtk_widget_get_allocation(w.label, &label);
    gtk_widget_get_allocation(w.bar, &bar);
    // Equal ends alone could also mean an empty bar. The right end must therefore have the colour
    // that the filled left end had at half way.
    std::printf("full fraction=%.3f ends-same=%d filled-like-before=%d\n",
                gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w.bar)), full.left == full.right,
                full.right == half.left);
    std::printf("text=%s\n", gtk_label_get_text(GTK_LABEL(w.label)));
    std::printf("title=%s modal=%d\n", gtk_window_get_title(GTK_WINDOW(window)),
                gtk_window_get_modal(GTK_WINDOW(window)));
    std::printf("window=%dx%d label=%d,%d,%dx%d bar=%d,%d,%dx%d\n", win.width, win.height, label.x, label.y,
                label.width, label.height, bar.x, bar.y, bar.width, bar.height);

    if (argc > 1) {
        GdkPixbuf* shot = screenshot(window);
        gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr);
        g_object_unref(shot);
        std::printf("screenshot=%d\n", saved);
    }
    return 0;
}
