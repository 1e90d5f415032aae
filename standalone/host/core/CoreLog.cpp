/*
 * Stamps each text with uS() and passes it to writeLogLine.
 */
#include "CoreLog.h"

#include "VTC/ConsoleLoggerMacro.h"
#include "VTC/System.h"

namespace vantor::corelog {

void line(char level, const std::string& text) { writeLogLine(level, uS(), text); }

}  // namespace vantor::corelog
