// blipforge: the standalone instrument.
#include <signal.h>

#include <cstdio>

#include "DeviceLayers.h"
#include "EngineOpcodes.h"
#include "HostRoad.h"
#include "SMPLModuleGUI.h"
#include "SamplerApplication.h"
#include "VTC/System.h"

int main(int argc, char** argv) {
    // A file-size limit makes a save fail with a short write, not end the program.
    signal(SIGXFSZ, SIG_IGN);
    QEStringList args(argv, argv + argc);
    vantor::samplerapp::hostOpcode(QE_ENGINE_APP_ARGUMENTS_SET, &args);
    vantor::System::setMaxFileHandles();
    vantor::installDeviceLayers();
    static vantor::SMPLModuleGUI moduleWindow;
    vantor::setSMPLModuleUI(&moduleWindow);

    auto* app = new vantor::samplerapp::SamplerApplication;
    if (!app->initialize()) {
        std::fprintf(stderr, "blipforge: no X display to open the window on (is DISPLAY set?)\n");
        delete app;
        vantor::samplerapp::hostOpcode(QE_ENGINE_SHUTDOWN);
        return 1;
    }
    // Runs until Quit; the will-terminate path then saves the preferences,
    // shuts the host core down and deletes the application.
    app->runLoop();
    vantor::setSMPLModuleUI(nullptr);
    return 0;
}
