/*
 * Runs a modal dialog to its end on the calling thread and turns its response into a button
 * answer. A static object registers showGtkMessageWindow as presenter during static
 * initialisation, while GTK stays untouched until the first call. Each call passes two gates, the
 * one-time GTK start and then ownership of the default main context; if either refuses, the answer
 * is kMessageNotShown before a widget exists.
 */
#include "platform/GtkMessageWindow.h"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

namespace platform {
namespace {

// Response ids of the two buttons (the first is the default).
constexpr int kFirstResponse = 1000;
constexpr int kSecondResponse = 1001;

std::mutex g_initLock;
bool g_initTried = false;
bool g_initOk = false;
bool g_initByUs = false;
std::thread::id g_gtkThread;

// Brings GTK up once; true when it can be used from this thread.
bool gtkReady() {
    std::lock_guard<std::mutex> lock(g_initLock);
    // The first outcome is kept: after a failed start, later calls fail at once without trying
    // again.
    if (!g_initTried) {
        g_initTried = true;
        if (gdk_display_get_default()) {
            // The program runs GTK itself.
            g_initOk = true;
        } else {
            gtk_disable_setlocale();
            g_initOk = gtk_init_check(nullptr, nullptr);
            g_initByUs = true;
            g_gtkThread = std::this_thread::get_id();
        }
    }
    if (!g_initOk) return false;
    // If a display was already open, every thread passes here and the main context check in
    // showGtkMessageWindow decides; otherwise only the thread that started GTK passes.
    return !g_initByUs || g_gtkThread == std::this_thread::get_id();
}

struct Installer {
    Installer() { installGtkMessageWindows(); }
};
Installer g_installer;

}  // namespace

int showGtkMessageWindow(MessageWindowKind kind, const char* title, const char* text) {
    if (!gtkReady()) return kMessageNotShown;
    // Another thread running the main loop owns GTK: do not touch it here.
    GMainContext* context = g_main_context_default();
    // Ownership is counted, so a call from inside this thread's own running main loop also
    // succeeds; each acquire needs the release below.
    if (!g_main_context_acquire(context)) return kMessageNotShown;

    gchar* validTitle = g_utf8_make_valid(title ? title : "", -1);
    gchar* validText = g_utf8_make_valid(text ? text : "", -1);
    const GtkMessageType level = kind == MessageWindowKind::Stop ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING;
    // The "%s" keeps a percent sign in the title from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, level, GTK_BUTTONS_NONE, "%s", validTitle);
    if (*validText) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", validText);
    gtk_window_set_title(GTK_WINDOW(dialog), validTitle);
    g_free(validTitle);
    g_free(validText);

    switch (kind) {
        case MessageWindowKind::YesNo:
            gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", kFirstResponse);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "No", kSecondResponse);
            break;
        case MessageWindowKind::OkCancel:
            gtk_dialog_add_button(GTK_DIALOG(dialog), "Ok", kFirstResponse);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", kSecondResponse);
            break;
        default:
            gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", kFirstResponse);
            break;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstResponse);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window disappear before the caller carries on.
    while (gtk_events_pending()) gtk_main_iteration();
    g_main_context_release(context);

    // One-button kinds answer the first button even when closed; a closed YesNo gives
    // GTK_RESPONSE_DELETE_EVENT, not 1000, hence the second.
    if (kind == MessageWindowKind::Message || kind == MessageWindowKind::Stop ||
        response == kFirstResponse)
        return kMessageFirstButton;
    return kMessageSecondButton;
}

void installGtkMessageWindows() { platform::setMessageWindowPresenter(&showGtkMessageWindow); }

}  // namespace platform
