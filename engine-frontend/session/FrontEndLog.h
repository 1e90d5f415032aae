#pragma once
// Log lines of the plug-in front ends: the common line format with the uS
// clock (their targets are compiled with KELT_LOG_CLOCK_US). The VST front end's own-stream logger takes them when it is open;
// otherwise they go to standard output, which the RTAS front end's capturing
// logger sends to its log file. Users link vtc_system and vtc_logger.
#include "VTC/ConsoleLoggerMacro.h"
