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
inline void answerWindow(std::string const& title, std::string const& actions) {
    const std::string script = "sleep 0.3; xdotool search --sync --name '" + title +
                               "' windowfocus --sync; sleep 0.3; " + actions;
    gchar* argv[] = {const_cast<gchar*>("sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(script.c_str()), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr));
}

// Types a path into the chooser's location field and confirms it.
inline std::string typePath(std::string const& path) {
    return "xdotool key ctrl+l; sleep 0.2; xdotool type --delay 5 '" + path + "'; sleep 0.3; xdotool key Return";
}

}  // namespace displaytest
