#pragma once
// Helpers of the tests that run the application's pieces on a virtual X
// display: running the main loop for a while, and answering a window (a
// file chooser, a message) with xdotool from the background.
#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

namespace displaytest {

// Runs pending events, then keeps running them for `ms` milliseconds.
inline void pump(int ms = 0) {
    const gint64 until = g_get_monotonic_time() + ms * 1000;
    do {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (ms) g_usleep(5000);
    } while (g_get_monotonic_time() < until);
}

// Starts xdotool in the background: it waits for the window of the title,
// focuses it and types the keys (an xdotool command line after "key"/"type").
// A loaded machine can lose keys typed before the window is ready: while
// that window (not another of the same title) stays open, it is focused and
// the keys are typed again.
inline void answerWindow(std::string const& title, std::string const& actions) {
    const std::string script = "for attempt in 1 2 3; do sleep 0.3; w=$(timeout 30 xdotool search --sync --name '" +
                               title + "' | head -1); [ -n \"$w\" ] || exit 0; xdotool windowfocus --sync $w; sleep 0.8; " +
                               actions + "; for i in $(seq 40); do xdotool getwindowname $w > /dev/null 2>&1 || exit 0; "
                               "sleep 0.1; done; done";
    gchar* argv[] = {const_cast<gchar*>("sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(script.c_str()), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr));
}

// Types a path into the chooser's location field and confirms it.
inline std::string typePath(std::string const& path) {
    return "xdotool key ctrl+l; sleep 0.5; xdotool type --delay 5 '" + path + "'; sleep 0.5; xdotool key Return";
}

// The file chooser widget inside a chooser dialog.
inline GtkWidget* findChooserWidget(GtkWidget* w) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(w)) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* it = children; it && !found; it = it->next) found = findChooserWidget(GTK_WIDGET(it->data));
    g_list_free(children);
    return found;
}

// The titles of the application's two choosers.
inline constexpr char const* kMIDIChooser = "Select a MIDI file";
inline constexpr char const* kAudioChooser = "Record Audio into";

// Answers the next file chooser of the title that the program opens with a
// path, in process, the way a user types it: the location field opened with
// the path (as Ctrl+L and typing do), then the dialog's default button (as
// Return does). The answer sticks to the one chooser object it found (held
// by a weak pointer, so a later chooser at the same address is not it) and
// is never given to another; a chooser already claimed by another answer is
// passed over. Every wait is bounded: no chooser within 30 s ends the
// answer; a chooser still open 30 s after it was found is cancelled and the
// test fails, instead of hanging. Tests of the chooser's own keyboard use
// answerWindow instead.
inline void answerChooser(std::string const& title, std::string const& path) {
    struct Pending {
        std::string title;
        std::string path;
        int polls = 0;                // polls so far
        int sinceFound = 0;           // polls since the chooser was found
        int sinceAnswer = 0;          // polls since the last answer
        bool answered = false;
        bool typed = false;
        bool found = false;
        GtkWidget* dialog = nullptr;  // weak: nulled when the chooser goes
    };
    constexpr int kPollMs = 50;
    constexpr int kBoundPolls = 30000 / kPollMs;
    static char const* const kClaimed = "displaytest-answer-claimed";
    g_timeout_add(
        kPollMs,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            auto finish = [&]() -> gboolean {
                if (p->dialog) g_object_remove_weak_pointer(G_OBJECT(p->dialog), reinterpret_cast<gpointer*>(&p->dialog));
                delete p;
                return G_SOURCE_REMOVE;
            };
            ++p->polls;
            if (!p->found) {
                GList* all = gtk_window_list_toplevels();
                for (GList* it = all; it && !p->dialog; it = it->next) {
                    GtkWidget* w = GTK_WIDGET(it->data);
                    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_mapped(w)) continue;
                    if (g_object_get_data(G_OBJECT(w), kClaimed)) continue;
                    const char* t = gtk_window_get_title(GTK_WINDOW(w));
                    if (!t || p->title != t) continue;
                    g_object_set_data(G_OBJECT(w), kClaimed, p);
                    p->dialog = w;
                    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&p->dialog));
                }
                g_list_free(all);
                if (!p->dialog) {
                    if (p->polls < kBoundPolls) return G_SOURCE_CONTINUE;
                    return finish();  // never came: the caller's own checks tell
                }
                p->found = true;
            }
            // Gone (destroyed, or hidden once answered): done.
            if (!p->dialog || !gtk_widget_get_mapped(p->dialog)) return finish();
            if (++p->sinceFound > kBoundPolls) {
                ADD_FAILURE() << "the chooser \"" << p->title << "\" did not take " << p->path;
                gtk_dialog_response(GTK_DIALOG(p->dialog), GTK_RESPONSE_CANCEL);
                return finish();
            }
            // A loaded machine can swallow an answer given too early: answer
            // again while the chooser stays open.
            if (p->answered && ++p->sinceAnswer < 20) return G_SOURCE_CONTINUE;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(p->dialog);
            if (!p->typed) {
                if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
                    gchar* folder = g_path_get_dirname(p->path.c_str());
                    gchar* name = g_path_get_basename(p->path.c_str());
                    gtk_file_chooser_set_current_folder(chooser, folder);
                    gtk_file_chooser_set_current_name(chooser, name);
                    g_free(folder);
                    g_free(name);
                } else if (GtkWidget* widget = findChooserWidget(p->dialog)) {
                    g_signal_emit_by_name(widget, "location-popup", p->path.c_str());
                }
                p->typed = true;
                return G_SOURCE_CONTINUE;
            }
            gtk_window_activate_default(GTK_WINDOW(p->dialog));
            p->answered = true;
            p->typed = false;
            p->sinceAnswer = 0;
            return G_SOURCE_CONTINUE;
        },
        new Pending{title, path});
}

}  // namespace displaytest
