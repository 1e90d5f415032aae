#pragma once
// Helpers of the tests that run the application's pieces on a virtual X
// display: running the main loop for a while, and answering a window (a
// file chooser, a message) with xdotool from the background.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Types a path into the chooser's location field and confirms it. The
// field's text is selected first, so a second attempt replaces what the
// first one typed instead of adding to it; Delete before Return removes what
// the field's inline completion added (it adds a selected suffix), so the
// field holds the typed path.
inline std::string typePath(std::string const& path) {
    return "xdotool key ctrl+l; sleep 0.5; xdotool key ctrl+a; sleep 0.2; xdotool type --delay 5 '" + path +
           "'; sleep 0.5; xdotool key Delete; sleep 0.2; xdotool key Return";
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

// The chooser's location field (the name field of a save chooser), when it
// shows: GTK's own entry class, with inline completion.
inline GtkEntry* findLocationEntry(GtkWidget* w) {
    if (GTK_IS_ENTRY(w) && g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkFileChooserEntry") == 0 && gtk_widget_get_mapped(w))
        return GTK_ENTRY(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkEntry* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* it = children; it && !found; it = it->next) found = findLocationEntry(GTK_WIDGET(it->data));
    g_list_free(children);
    return found;
}

// Puts the path into a chooser as a user types it, without the field's
// completion: a save chooser gets the folder and the name, an open chooser
// its location field opened with the path.
inline void fillChooser(GtkWidget* dialog, std::string const& path) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (GtkEntry* entry = findLocationEntry(dialog)) {
        // Completion would add to the text between the check and Return.
        if (GtkEntryCompletion* completion = gtk_entry_get_completion(entry)) {
            gtk_entry_completion_set_inline_completion(completion, FALSE);
            gtk_entry_completion_set_popup_completion(completion, FALSE);
        }
    }
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* folder = g_path_get_dirname(path.c_str());
        gchar* name = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
    } else if (GtkWidget* widget = findChooserWidget(dialog)) {
        g_signal_emit_by_name(widget, "location-popup", path.c_str());
    }
}

// True when the chooser's field holds exactly what fillChooser put there
// (and a save chooser shows the path's folder): only then may Return go.
inline bool chooserHolds(GtkWidget* dialog, std::string const& path) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkEntry* entry = findLocationEntry(dialog);
    if (!entry) return false;
    const std::string text = gtk_entry_get_text(entry);
    if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) return text == path;
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool holds = text == name && current && std::string(current) == folder;
    g_free(folder);
    g_free(name);
    g_free(current);
    return holds;
}

// The titles of the application's two choosers.
inline constexpr char const* kMIDIChooser = "Select a MIDI file";
inline constexpr char const* kAudioChooser = "Record Audio into";

// Answers the next file chooser of the title that the program opens with a
// path, in process, the way a user types it: the location field opened with
// the path (as Ctrl+L and typing do), its text checked, then the dialog's
// default button (as Return does). The answer sticks to the one chooser object it found (held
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
            if (!p->typed) {
                fillChooser(p->dialog, p->path);
                p->typed = true;
                return G_SOURCE_CONTINUE;
            }
            // Return only on the path itself: a field that holds anything
            // else is filled again.
            if (!chooserHolds(p->dialog, p->path)) {
                p->typed = false;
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

// The mapped window of the title and the type, if any.
inline GtkWidget* findShown(std::string const& title, GType type) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it && !found; it = it->next) {
        GtkWidget* w = GTK_WIDGET(it->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(w));
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_mapped(w) && t && title == t) found = w;
    }
    g_list_free(all);
    return found;
}

// Windows the program opens one after another, answered in process: each
// step is tried every 50 ms until it answers true, then the next one runs.
// A step still waiting after 30 s fails the test and ends the run, so no
// modal loop is left waiting. The caller checks `finished` once its call
// returned and then `stop()`s the run.
struct AnswerTurns {
    std::vector<std::pair<std::string, std::function<bool()>>> steps;  // what, step
    size_t next = 0;
    int polls = 0;  // polls of the current step
    guint source = 0;
    bool finished() const { return next == steps.size(); }
    void stop() {
        if (source) g_source_remove(source);
        source = 0;
    }
    ~AnswerTurns() { stop(); }
};

inline std::shared_ptr<AnswerTurns> answerInTurn(std::vector<std::pair<std::string, std::function<bool()>>> steps) {
    auto turns = std::make_shared<AnswerTurns>();
    turns->steps = std::move(steps);
    constexpr int kPollMs = 50;
    constexpr int kBoundPolls = 30000 / kPollMs;
    turns->source = g_timeout_add(kPollMs, [](gpointer data) -> gboolean {
        auto* t = static_cast<AnswerTurns*>(data);
        if (t->finished()) {
            t->source = 0;
            return G_SOURCE_REMOVE;
        }
        if (t->steps[t->next].second()) {
            ++t->next;
            t->polls = 0;
        } else if (++t->polls > kBoundPolls) {
            ADD_FAILURE() << "never came: " << t->steps[t->next].first;
            t->next = t->steps.size();
        }
        return G_SOURCE_CONTINUE;
    }, turns.get());
    return turns;
}

// A step: the chooser of the title gets the path, and Return once its field
// holds exactly that.
inline std::pair<std::string, std::function<bool()>> chooserStep(std::string const& title, std::string const& path) {
    auto filled = std::make_shared<bool>(false);
    return {"the chooser \"" + title + "\" for " + path, [=]() {
                GtkWidget* dialog = findShown(title, GTK_TYPE_FILE_CHOOSER_DIALOG);
                if (!dialog) return false;
                if (!*filled || !chooserHolds(dialog, path)) {
                    fillChooser(dialog, path);
                    *filled = true;
                    return false;
                }
                gtk_window_activate_default(GTK_WINDOW(dialog));
                return true;
            }};
}

// A step: the dialog of the title answered with the response.
inline std::pair<std::string, std::function<bool()>> respondStep(std::string const& title, int response) {
    return {"the dialog \"" + title + "\"", [=]() {
                GtkWidget* dialog = findShown(title, GTK_TYPE_DIALOG);
                if (!dialog) return false;
                gtk_dialog_response(GTK_DIALOG(dialog), response);
                return true;
            }};
}

}  // namespace displaytest
