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

// Answers the next file chooser the program opens with a path, in process,
// the way a user types it: the location field opened with the path (as
// Ctrl+L and typing do), then the dialog's default button (as Return does).
// Tests of the chooser's own keyboard use answerWindow instead.
inline void answerChooser(std::string const& path) {
    struct Pending {
        std::string path;
        int ticks = 0;      // polls without a chooser in sight
        int since = 0;      // polls since the last answer
        bool answered = false;
        bool typed = false;
        GtkWidget* dialog = nullptr;  // the chooser answered (compared, never used)
    };
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            GtkWidget* dialog = nullptr;
            GList* all = gtk_window_list_toplevels();
            for (GList* it = all; it; it = it->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
                    dialog = GTK_WIDGET(it->data);
            g_list_free(all);
            if (p->answered && dialog != p->dialog) dialog = nullptr;  // another chooser: ours is gone
            if (!dialog) {
                // Gone after our answer, or never came: done either way.
                if (!p->answered && ++p->ticks < 600) return G_SOURCE_CONTINUE;
                delete p;
                return G_SOURCE_REMOVE;
            }
            // A loaded machine can swallow an answer given too early: answer
            // again while the chooser stays open.
            if (p->answered && ++p->since < 20) return G_SOURCE_CONTINUE;
            if (!p->typed) {
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
                    gchar* folder = g_path_get_dirname(p->path.c_str());
                    gchar* name = g_path_get_basename(p->path.c_str());
                    gtk_file_chooser_set_current_folder(chooser, folder);
                    gtk_file_chooser_set_current_name(chooser, name);
                    g_free(folder);
                    g_free(name);
                } else if (GtkWidget* widget = findChooserWidget(dialog)) {
                    g_signal_emit_by_name(widget, "location-popup", p->path.c_str());
                }
                p->typed = true;
                return G_SOURCE_CONTINUE;
            }
            gtk_window_activate_default(GTK_WINDOW(dialog));
            p->dialog = dialog;
            p->answered = true;
            p->typed = false;
            p->since = 0;
            return G_SOURCE_CONTINUE;
        },
        new Pending{path});
}

}  // namespace displaytest
