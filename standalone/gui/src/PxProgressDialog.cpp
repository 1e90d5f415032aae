/*
 * Shows a small window with a text and a progress bar for a task that keeps the main loop from
 * running. PxProgressDialog owns a PxProgressDialogCocoa and forwards to it; step and setprogress
 * update the widgets there, and at multiples of _refreshInterval they call paintNow to bring the
 * change to the screen at once. Without a display the counters still run.
 */
#include "VNG/PxProgressDialog.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "GtkSupport.h"

namespace vantor {

// Gives the number of counts between forced paints: 50 steps yield 5, so ten paints, and 500 yield
// 10, so fifty. The result must never be zero, because it is used as a divisor.
int progressRefreshInterval(int n) {
    if (n >= 11 && n <= 99) return 5;
    if (n >= 101 && n <= 999) return 10;
    return 100;
}

namespace {

// Null or malformed text fails the test, and the callers then leave the old text standing, since
// GTK accepts only valid UTF-8.
bool validText(char const* text) { return text && g_utf8_validate(text, -1, nullptr); }

// TRUE stops the default handler from destroying the window, so _window stays valid until the
// destructor.
gboolean refuseClose(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

PxProgressDialogCocoa::PxProgressDialogCocoa(char const* title, void* parentWindow, int steps, int mode)
    : _steps(steps), _refreshInterval(progressRefreshInterval(steps)), _sheet(parentWindow && mode == 1) {
    if (!VNG::gtk::haveDisplay()) return;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    _window = window;
    gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(window, "delete-event", G_CALLBACK(refuseClose), nullptr);

    GtkWidget* content = gtk_fixed_new();
    gtk_widget_set_size_request(content, 400, 70);
    gtk_container_add(GTK_CONTAINER(window), content);
    // Frames from the bottom-left of a 70-high content: text (20, 30) 360 x 20,
    // bar (20, 6) 360 x 14.
    GtkWidget* text = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_widget_set_size_request(text, 360, 20);
    // GtkFixed measures from the top, so y is the content height less the bottom offset and the
    // widget's height: 20 for the text and 50 for the bar.
    gtk_fixed_put(GTK_FIXED(content), text, 20, 70 - 30 - 20);
    _text = text;
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar, 360, 14);
    gtk_fixed_put(GTK_FIXED(content), bar, 20, 70 - 6 - 14);
    _bar = bar;

    if (validText(title)) {
        gtk_window_set_title(GTK_WINDOW(window), title);
        gtk_label_set_text(GTK_LABEL(text), title);
    }
    // With a parent and mode 1 the window is modal and centred on that parent; otherwise it stands
    // alone in the screen's centre, above other windows.
    if (_sheet) {
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parentWindow));
        gtk_window_set_modal(GTK_WINDOW(window), TRUE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    }
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

PxProgressDialogCocoa::~PxProgressDialogCocoa() {
    if (_window) gtk_widget_destroy(GTK_WIDGET(_window));
}

void PxProgressDialogCocoa::paintNow() {
    // Lay out and paint what changed, here and now, without running the main
    // loop: a click or a timer dispatched from inside a step could end the
    // task and delete this window while its caller is still on the stack.
    GtkWidget* window = GTK_WIDGET(_window);
    // Before it is realized the window has no GdkWindow to paint on.
    if (!gtk_widget_get_realized(window)) return;
    // Pending size changes are settled first, so that the paint shows the new layout.
    gtk_container_check_resize(GTK_CONTAINER(window));
    if (GdkWindow* gdkWindow = gtk_widget_get_window(window)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(gdkWindow, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Drawing requests may sit in a buffer that the main loop would normally flush, so they are
    // sent explicitly.
    gdk_display_flush(gtk_widget_get_display(window));
}

void PxProgressDialogCocoa::step(char const* text) {
    // With 50 steps the interval is 5, so the fifth call is the first to paint, at a fraction of
    // 0.1. Steps beyond the total hold the bar at 1, and a total of zero or less holds it at 0.
    ++_count;
    const bool now = _count % _refreshInterval == 0;
    if (_bar)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(_bar),
                                      _steps > 0 ? std::min(1.0, static_cast<double>(_count) / _steps) : 0.0);
    if (validText(text)) {
        if (_text) gtk_label_set_text(GTK_LABEL(_text), text);
        if (now) ++_textRedraws;
    }
    if (now) {
        ++_barRedraws;
        if (_window) paintNow();
    }
}

// Takes an absolute count, so the bar can also move back. With an interval of 10, a count of 25
// updates the bar without forcing a paint, while 30 paints at once.
void PxProgressDialogCocoa::setprogress(int count) {
    _count = count;
    if (_bar)
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(_bar),
            _steps > 0 ? std::clamp(static_cast<double>(count) / _steps, 0.0, 1.0) : 0.0);
    if (count % _refreshInterval == 0) {
        ++_barRedraws;
        if (_window) paintNow();
    }
}

PxProgressDialog::PxProgressDialog(std::string const& title, void* parentWindow, unsigned long steps, int mode)
    : _cocoa(new PxProgressDialogCocoa(title.c_str(), parentWindow, static_cast<int>(steps), mode)), _steps(steps) {}

PxProgressDialog::~PxProgressDialog() { delete _cocoa; }

void PxProgressDialog::step(std::string const& text) {
    ++_count;
    _cocoa->step(text.c_str());
}

void PxProgressDialog::setprogress(unsigned long count) {
    _count = count;
    _cocoa->setprogress(static_cast<int>(count));
}

}  // namespace vantor
