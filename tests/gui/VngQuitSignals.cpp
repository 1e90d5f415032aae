// Quit signals against the toolkit's main loop, each case in a child process
// of its own (a run the signal ends must not end this program): SIGINT,
// SIGTERM and SIGHUP end the loop and run the will-terminate path once, and
// the process goes on to exit normally; the same signal again while the
// program is quitting ends it at once, by that signal. Needs an X display.
// Prints one line per case and "N passed, M failed"; exit status 1 when a
// case failed.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "VNG/Application.h"

using vantor::VNG::Application;

namespace {

int gSignal = 0;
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

// 0 when the child ran the loop, was asked to end by the signal and ended
// normally; 3 when the loop could not run; the signal's number when it
// ended by it.
int runChild() {
    auto* app = new App;
    if (!app->initialize()) return 3;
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
    for (const auto& s : signals) {
        for (bool twice : {false, true}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                gSignal = s.signal;
                gTwice = twice;
                _exit(runChild());
            }
            int status = 0;
            waitpid(child, &status, 0);
            const bool ok = twice ? WIFSIGNALED(status) && WTERMSIG(status) == s.signal
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::printf("%s %s%s: %s (status %d)\n", ok ? "ok  " : "FAIL", s.name, twice ? " twice" : "",
                        twice ? "the second ends the program by the signal" : "the loop ends, then a normal exit",
                        status);
            (ok ? passed : failed)++;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
