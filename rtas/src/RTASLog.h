#pragma once
// The plug-in's log lines: level letter, ':', the calling thread, ':', the
// microsecond time, ':', then the text (after the writer's address when one
// is given), on standard output, which the plug-in's ConsoleLogger captures
// into its log file once it exists. One line is written whole.
#include <string>

namespace rtasplug {

void logLine(char level, const void* address, const std::string& text);
inline void logInfo(const void* address, const std::string& text) { logLine('I', address, text); }
inline void logError(const void* address, const std::string& text) { logLine('E', address, text); }

}  // namespace rtasplug
