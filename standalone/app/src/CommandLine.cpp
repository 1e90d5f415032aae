/*
 * Sorts the words of the command line in one pass into operands and options, and returns the texts
 * to print instead of printing them. The first help or unknown option ends the pass, so "-x -h"
 * gives status 2, not 0.
 */
#include "CommandLine.h"

namespace vantor::samplerapp {

const char* commandLineUsage() {
    return "usage: blipforge [--] [DOCUMENT.kelt]\n"
           "The standalone instrument: the engine's editor in a window, with a MIDI\n"
           "file player and a recorder, its audio and MIDI through a JACK server.\n"
           "DOCUMENT.kelt, when given, is loaded at start instead of the default\n"
           "document (default.kelt in the user's data folder); only one document is\n"
           "opened. \"--\" ends the options, for a document whose name starts with '-'.\n"
           "  -h, --help  print this help and exit\n";
}

CommandLine parseCommandLine(int argc, char const* const* argv) {
    CommandLine line;
    // Element 0 is filled even when argc is 0, so the first operand is at index 1.
    line.arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "blipforge");
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (!optionsEnded) {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (arg == "-h" || arg == "--help") {
                line.exitStatus = 0;
                line.standardOutput = commandLineUsage();
                return line;
            }
            // A lone "-" or an empty word is not an option and is kept as an operand.
            if (arg.size() > 1 && arg[0] == '-') {
                line.exitStatus = 2;
                line.standardError = "blipforge: unknown option " + arg + "\n" + commandLineUsage();
                return line;
            }
        }
        line.arguments.push_back(arg);
    }
    // The size is tested first because the unsigned subtraction would wrap with no operands. With
    // a.kelt, b.kelt and c.kelt the line holds 4 elements, so extra is 2 and the message names
    // b.kelt.
    const size_t extra = line.arguments.size() > 2 ? line.arguments.size() - 2 : 0;
    if (extra == 1) {
        line.standardError = "blipforge: only the first document is opened; ignoring \"" + line.arguments[2] + "\"\n";
    } else if (extra > 1) {
        line.standardError = "blipforge: only the first document is opened; ignoring " + std::to_string(extra) +
                             " more arguments, from \"" + line.arguments[2] + "\"\n";
    }
    return line;
}

}  // namespace vantor::samplerapp
