#include "VNG/Application.h"

#include "GtkSupport.h"

namespace vantor::VNG {

namespace {
Application* g_running = nullptr;
bool g_quitAsked = false;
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
    if (gtk::haveDisplay()) gtk_main();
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
    if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace vantor::VNG
