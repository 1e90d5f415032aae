#pragma once
// Log lines: "<level>:<thread id>:<microseconds>:<text>", one line each,
// written with one locked call and flushed at once, to the own-stream
// logger's stream when one is open (g_pluginStream), else to standard output
// (which a capturing ConsoleLogger sends to the log file). Control bytes in
// the text are escaped (PEscapeControlBytes): a file name holding a line end
// stays inside its line.
//
//   KLOG_I("Sample rate " << rate);
//   KLOG_E_OBJ(this, " open failed");   // "E:<tid>:<time>:0x55d0...  open failed"
//
// The time is chosen once per target, never per file: vantor::uS() in a
// target compiled with KELT_LOG_CLOCK_US (the front ends: every file of the
// program), vantor::myMS() otherwise. A source file that defines a clock of
// its own (KELT_LOG_TIME, before or after including this header) does not
// compile.
#include <cstdint>
#include <sstream>
#include <string>

#include "VTC/ConsoleLogger.h"

namespace vantor {

// Writes one finished log line: level letter, thread id, time, text.
void writeLogLine(char level, std::uint64_t time, const std::string& text);

}  // namespace vantor

#ifdef KELT_LOG_TIME
#error "KELT_LOG_TIME: the log clock is chosen per target (KELT_LOG_CLOCK_US), not in a source file"
#endif
#ifdef KELT_LOG_CLOCK_US
#include "VTC/System.h"
#define KELT_LOG_LINE_TIME_() ::vantor::uS()
#else
#define KELT_LOG_LINE_TIME_() ::vantor::myMS()
#endif
// A definition after this header is refused as well.
#pragma GCC poison KELT_LOG_TIME

#define KLOG_LINE(level, streamed)                                                  \
    do {                                                                            \
        std::ostringstream kelt_log_text_;                                          \
        kelt_log_text_ << streamed;                                                 \
        ::vantor::writeLogLine(level, KELT_LOG_LINE_TIME_(), kelt_log_text_.str()); \
    } while (0)

#define KLOG_I(streamed) KLOG_LINE('I', streamed)
#define KLOG_W(streamed) KLOG_LINE('W', streamed)
#define KLOG_E(streamed) KLOG_LINE('E', streamed)

// Lines about one object of which a process may hold several: the object's
// address stands right after the time's colon.
#define KLOG_I_OBJ(object, streamed) KLOG_LINE('I', static_cast<const void*>(object) << streamed)
#define KLOG_W_OBJ(object, streamed) KLOG_LINE('W', static_cast<const void*>(object) << streamed)
#define KLOG_E_OBJ(object, streamed) KLOG_LINE('E', static_cast<const void*>(object) << streamed)
