// The application object: brings GTK up, runs the main loop and, when the
// program is asked to end, runs the will-terminate path once: terminate(),
// then the object is deleted.
//
// Ownership: created by main with new; deleted by the will-terminate path.
// Main thread only.
#pragma once

namespace vantor::VNG {

class Application {
public:
    Application();
    virtual ~Application();

    // Brings GTK up on X11 (the engine editor is an X window) with the
    // toolkit's stylesheet; false when there is no display to run on.
    virtual bool initialize();
    virtual bool terminate();
    // Runs the main loop until terminateApplication() or a quit signal
    // (SIGINT, SIGTERM, SIGHUP: the same path as Quit; a second one while
    // quitting ends the program at once); then the will-terminate path
    // deletes this object. Answers true.
    virtual bool runLoop();
    virtual void idle() {}

    // The application that runLoop is running, or null.
    static Application* running();

private:
    bool _initialized = false;
};

// Asks the running application to end (the Quit command): the main loop
// returns and the will-terminate path runs.
void terminateApplication();

}  // namespace vantor::VNG
