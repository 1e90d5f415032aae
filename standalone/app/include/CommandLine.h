#pragma once
// blipforge's command line: "blipforge [-h|--help] [--] [DOCUMENT.kelt]".
//
// Options may come anywhere before "--"; after it every word is an operand,
// even one that starts with '-'. The first operand is the document loaded at
// start (the engine manager keeps the line, the start-up document reads its
// second element); further operands are kept in the line but not opened,
// and standard error says so once. Help and unknown options end the program
// before anything starts.
//
// Main thread, before the first host opcode: nothing here logs.
#include <string>

#include "EngineOpcodes.h"

namespace vantor::samplerapp {

struct CommandLine {
    // -1: go on and start; otherwise the exit status (0 after help, 2 after
    // an unknown option).
    int exitStatus = -1;
    // The line as the host core keeps it: the program path, then the
    // operands in order (the "--" that ends the options is not one of them).
    QEStringList arguments;
    // What to print before anything starts.
    std::string standardOutput;
    std::string standardError;
};

CommandLine parseCommandLine(int argc, char const* const* argv);

// The usage text.
const char* commandLineUsage();

}  // namespace vantor::samplerapp
