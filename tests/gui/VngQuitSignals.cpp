// Quit signals against the toolkit's main loop, each case in a child process
// of its own (a run the signal ends must not end this program): SIGINT,
// SIGTERM and SIGHUP end the loop and run the will-terminate path once, and
// the process goes on to exit normally; the same signal again while the
// program is quitting ends it at once, by that signal; a signal that comes
// while a modal window (the toolkit's own, or a GTK dialog) runs its loop
// closes the window, and the program quits as well. Needs an X display.
// Prints one line per case and "N passed, M failed"; exit status 1 when a
// case failed.
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "VNG/Application.h"
#include "VNG/Window.h"

using namespace vantor::VNG;

namespace {

enum class When { Idle, Twice, InModalWindow, InDialog };

int gSignal = 0;
When gWhen = When::Idle;
bool gTwice = false;

// terminate() is the will-terminate path's step: the quit has begun.
struct App : Application {
    bool terminate() override {
        if (gTwice) {
            kill(getpid(), gSignal);
            // The second signal ends the process before this returns.
            sleep(5);
        }
        std::printf("terminated\n");
        std::fflush(stdout);
        return Application::terminate();
    }
};

gboolean sendSignal(gpointer) {
    kill(getpid(), gSignal);
    return G_SOURCE_REMOVE;
}

// A modal window whose loop is running when the signal comes.
gboolean openModal(gpointer) {
    g_timeout_add(100, &sendSignal, nullptr);
    if (gWhen == When::InModalWindow) {
        auto* window = new Window(Point{40, 40}, Size{200, 100}, kWindowNormal, kWindowClosable, "Modal", "modal");
        window->showModal();  // deletes the window
    } else {
        GtkWidget* dialog = gtk_dialog_new_with_buttons("Dialog", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                                        nullptr);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    return G_SOURCE_REMOVE;
}

// 0 when the child ran the loop, was asked to end by the signal and ended
// normally; 3 when the loop could not run; the signal's number when it
// ended by it (SIGALRM when a modal window held the quit for 30 s).
int runChild() {
    alarm(30);
    auto* app = new App;
    if (!app->initialize()) return 3;
    if (gWhen == When::InModalWindow || gWhen == When::InDialog)
        g_timeout_add(50, &openModal, nullptr);
    else
        g_timeout_add(50, &sendSignal, nullptr);
    app->runLoop();  // deletes app
    return 0;
}

}  // namespace

int main() {
    struct {
        int signal;
        const char* name;
    } const signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    int passed = 0, failed = 0;
    const struct {
        When when;
        const char* what;
    } moments[] = {
        {When::Idle, "the loop ends, then a normal exit"},
        {When::Twice, "twice: the second ends the program by the signal"},
        {When::InModalWindow, "in a modal window: it closes, then a normal exit"},
        {When::InDialog, "in a GTK dialog: it closes, then a normal exit"},
    };
    for (const auto& s : signals) {
        for (const auto& m : moments) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                gSignal = s.signal;
                gWhen = m.when;
                gTwice = m.when == When::Twice;
                _exit(runChild());
            }
            int status = 0;
            waitpid(child, &status, 0);
            const bool ok = m.when == When::Twice ? WIFSIGNALED(status) && WTERMSIG(status) == s.signal
                                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::printf("%s %s %s (status %d)\n", ok ? "ok  " : "FAIL", s.name, m.what, status);
            (ok ? passed : failed)++;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
