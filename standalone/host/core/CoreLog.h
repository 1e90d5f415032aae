#pragma once
// Log lines of the host core's threads, context and engine module, in the
// system's line format ("<level>:<thread id>:<microseconds>:<text>"),
// stamped with the front ends' microsecond clock uS().
#include <string>

namespace vantor::corelog {

void line(char level, const std::string& text);

inline void info(const std::string& text) { line('I', text); }
inline void warn(const std::string& text) { line('W', text); }
inline void error(const std::string& text) { line('E', text); }

}  // namespace vantor::corelog
