// blipforge: the standalone instrument.
#include <signal.h>

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "DeviceLayers.h"
#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "SMPLModuleGUI.h"
#include "SamplerApplication.h"
#include "VTC/System.h"

int main(int argc, char** argv) {
    // Help and unknown options answer before anything starts.
    const auto line = vantor::samplerapp::parseCommandLine(argc, argv);
    std::fputs(line.standardOutput.c_str(), stdout);
    std::fputs(line.standardError.c_str(), stderr);
    if (line.exitStatus >= 0) return line.exitStatus;
    // A file-size limit makes a save fail with a short write, not end the program.
    signal(SIGXFSZ, SIG_IGN);
    auto* app = new vantor::samplerapp::SamplerApplication;  // sends nothing yet
    // Without a display there is no window to run: say so on the terminal
    // (the log file takes the standard streams from the first host opcode on)
    // and start nothing.
    if (!app->vantor::VNG::Application::initialize()) {
        std::fprintf(stderr, "blipforge: no X display to open the window on (is DISPLAY set?)\n");
        delete app;
        return 1;
    }
    QEStringList args = line.arguments;
    vantor::samplerapp::hostOpcode(QE_ENGINE_APP_ARGUMENTS_SET, &args);
    vantor::System::setMaxFileHandles();
    vantor::installDeviceLayers();
    static vantor::SMPLModuleGUI moduleWindow;
    vantor::setSMPLModuleUI(&moduleWindow);

    app->initialize();
    // Runs until Quit; the will-terminate path then saves the preferences,
    // shuts the host core down and deletes the application.
    app->runLoop();
    vantor::setSMPLModuleUI(nullptr);
    return 0;
}
