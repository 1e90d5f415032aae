#include "VNG/Application.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "GtkSupport.h"

namespace vantor::VNG {

namespace {
Application* g_running = nullptr;
bool g_quitAsked = false;

// Quit signals: Ctrl+C in a terminal (SIGINT), a desktop logout (SIGTERM)
// and a closed terminal (SIGHUP) quit the way the Quit command does. The
// handler only marks the program as quitting and writes the signal into a
// pipe; the main loop reads it and asks the application to end, so the quit
// steps (preferences saved, host core shut down, log closed) run on the main
// thread. Once the program is quitting, by a signal or by Quit, another of
// these signals ends it at once with the signal's default action.
volatile sig_atomic_t g_quitting = 0;
int g_signalPipe[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onQuitSignal(int signal) {
    if (g_quitting) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);  // delivered as the handler returns
        return;
    }
    g_quitting = 1;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (write(g_signalPipe[1], &byte, 1) < 0) {
        // The pipe is never full: one byte is written per run.
    }
    errno = saved;
}

// Modal windows (Preferences, Render Offline, message windows, file
// choosers) run loops of their own, and the main loop ends only once they
// return: each is closed as its close button would close it, so a quit
// signal is not held until someone answers a window (at a logout nobody
// does).
void closeModalWindows() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_get_modal(window)) gtk_window_close(window);
    }
    g_list_free(toplevels);
}

gboolean quitSignalArrived(gint fd, GIOCondition, gpointer) {
    unsigned char byte = 0;
    while (read(fd, &byte, 1) > 0) {
    }
    terminateApplication();
    closeModalWindows();
    return G_SOURCE_CONTINUE;
}

void installQuitSignals() {
    if (g_signalPipe[0] >= 0) return;
    if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    g_unix_fd_add(g_signalPipe[0], G_IO_IN, &quitSignalArrived, nullptr);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kQuitSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals) sigaction(signal, &action, nullptr);
}
}  // namespace

Application::Application() = default;

Application::~Application() {
    if (g_running == this) g_running = nullptr;
}

bool Application::initialize() {
    if (!_initialized) {
        gtk_disable_setlocale();
        gdk_set_allowed_backends("x11");
        _initialized = gtk_init_check(nullptr, nullptr);
        if (_initialized) gtk::installStylesheet();
    }
    return _initialized;
}

bool Application::terminate() { return true; }

Application* Application::running() { return g_running; }

bool Application::runLoop() {
    g_running = this;
    g_quitAsked = false;
    if (gtk::haveDisplay()) {
        installQuitSignals();
        gtk_main();
    }
    g_quitting = 1;
    // The will-terminate path: once, then the object goes.
    if (g_running == this) {
        g_running = nullptr;
        terminate();
        delete this;
    }
    return true;
}

void terminateApplication() {
    if (g_quitAsked || !g_running) return;
    g_quitAsked = true;
    g_quitting = 1;
    if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace vantor::VNG
