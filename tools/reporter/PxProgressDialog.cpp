#include "PxProgressDialog.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace vantor {
namespace {

// Window and control geometry, in points.
constexpr int kWidth = 400, kHeight = 70;
constexpr int kLabelX = 20, kLabelY = 20, kLabelW = 360, kLabelH = 20;
constexpr int kBarX = 20, kBarY = 50, kBarW = 360, kBarH = 20;

bool displayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// GTK ready on this thread: already running (the message windows brought it
// up) or started here, keeping the C locale for numbers.
bool gtkReady() {
    if (gdk_display_get_default()) return true;
    if (!displayAvailable()) return false;
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr);
}

void handlePendingEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

PxProgressDialog::PxProgressDialog(const std::string& title, void*, int32_t steps, int) : maximum_(steps) {
    if (!gtkReady()) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (g_utf8_validate(title.c_str(), static_cast<gssize>(title.size()), nullptr))
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // The work runs on this thread; closing the window would leave nothing
    // to show the steps in, so the close button is ignored.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);

    GtkWidget* pane = gtk_fixed_new();
    gtk_widget_set_size_request(pane, kWidth, kHeight);

    label_ = gtk_label_new("");
    gtk_widget_set_size_request(label_, kLabelW, kLabelH);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    PangoAttrList* small = pango_attr_list_new();
    pango_attr_list_insert(small, pango_attr_scale_new(PANGO_SCALE_SMALL));
    gtk_label_set_attributes(GTK_LABEL(label_), small);
    pango_attr_list_unref(small);
    gtk_fixed_put(GTK_FIXED(pane), label_, kLabelX, kLabelY);

    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, kBarW, kBarH);
    // The theme draws a thin trough at the bottom of the rectangle; the bar
    // fills its whole rectangle instead (18 points and its border).
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "trough, progress { min-height: 18px; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_fixed_put(GTK_FIXED(pane), bar_, kBarX, kBarY);

    gtk_container_add(GTK_CONTAINER(window_), pane);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    showValue();
    handlePendingEvents();
}

PxProgressDialog::~PxProgressDialog() {
    if (!window_) return;
    gtk_widget_destroy(window_);
    handlePendingEvents();
}

double PxProgressDialog::fraction() const {
    if (maximum_ <= 0) return value_ > 0 ? 1.0 : 0.0;
    if (value_ <= 0) return 0.0;
    if (value_ >= maximum_) return 1.0;
    return static_cast<double>(value_) / maximum_;
}

void PxProgressDialog::showValue() {
    if (bar_) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), fraction());
}

void PxProgressDialog::step(const std::string& text) {
    if (value_ < INT32_MAX) ++value_;
    showValue();
    if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        text_ = text;
        if (label_) gtk_label_set_text(GTK_LABEL(label_), text_.c_str());
    }
    if (window_) handlePendingEvents();
}

void PxProgressDialog::setprogress(int32_t n) {
    value_ = n;
    showValue();
}

}  // namespace vantor
