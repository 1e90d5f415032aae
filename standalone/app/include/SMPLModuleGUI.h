// The engine module's window side: the main window with the engine's editor
// embedded in its content panel and the transport strips below, the 0.05 s
// idle timer (editor idle every tick, the MIDI file position every 21st
// tick while not offline), the strips' reaction to offline changes, and the
// start-up document.
//
// main installs one of these with setSMPLModuleUI before the engine module
// is added. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "SMPLModuleUI.h"
#include "VNG/Listeners.h"

namespace vantor {

namespace VNG {
class MainWindow;
}

class SMPLModuleGUI : public SMPLModuleUI, public VNG::WindowListener {
public:
    SMPLModuleGUI();
    ~SMPLModuleGUI() override;

    long showUI(SMPLModule& module, void* parent) override;
    void offlineChanged(SMPLModule& module, bool offline) override;
    void moduleDeleted(SMPLModule& module) override;

    // One tick of the idle timer.
    void idle();
    // Loads the start-up document: a ".kelt" first argument, else the
    // user's default.kelt, else the installed one; true when one was read.
    // A first argument that cannot be read gets a message window naming it
    // and the reason, and the default is loaded in its place; one the engine
    // refuses gets the message too.
    bool loadDefaultChunk(SMPLModule& module);

    // A close request from the window manager quits the application (the
    // window itself has no close box).
    bool windowCanClose(unsigned id) override;
    // The window is going: no tick may reach it or its strips any more.
    void windowClosing(unsigned id) override;

    VNG::MainWindow* mainWindow() const { return _mainWindow; }
    int idleTicks() const { return _idleTicks; }
    bool timerRunning() const { return _timer != 0; }

private:
    static int loopTimerFunc(void* self);
    // The user's default.kelt, else the installed one.
    bool loadStartUpDefault(SMPLModule& module);

    SMPLModule* _module = nullptr;
    VNG::MainWindow* _mainWindow = nullptr;
    int8_t _idleTicks = 0;
    unsigned _timer = 0;
};

}  // namespace vantor
