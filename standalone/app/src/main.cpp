// blipforge: the standalone instrument.
#include <signal.h>

#include <cstdio>
#include <string>

#include "DeviceLayers.h"
#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "SMPLModuleGUI.h"
#include "SamplerApplication.h"
#include "VTC/System.h"

namespace {

void usage(std::FILE* out) {
    std::fputs(
        "usage: blipforge [DOCUMENT.kelt]\n"
        "The standalone instrument: the engine's editor in a window, with a MIDI\n"
        "file player and a recorder, its audio and MIDI through a JACK server.\n"
        "DOCUMENT.kelt, when given, is loaded at start instead of the default\n"
        "document (default.kelt in the user's data folder).\n"
        "  -h, --help  print this help and exit\n",
        out);
}

// The command line: an option other than help is refused before anything
// starts. Answers the exit status, or -1 to go on.
int checkArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "blipforge: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = checkArguments(argc, argv); status >= 0) return status;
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
    QEStringList args(argv, argv + argc);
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
