#pragma once
// Log lines of the plug-in front ends: the common line format with the uS
// clock. The VST front end's own-stream logger takes them when it is open;
// otherwise they go to standard output, which the RTAS front end's capturing
// logger sends to its log file. Users link vtc_system and vtc_logger.
#include "VTC/System.h"
#define KELT_LOG_TIME() ::vantor::uS()
#include "VTC/ConsoleLoggerMacro.h"
