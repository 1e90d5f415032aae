#pragma once
// Log lines of the VST front end: the common line format with the uS clock,
// written to the shared log's own stream (g_pluginStream) when it is open.
#include "VTC/System.h"
#define KELT_LOG_TIME() ::vantor::uS()
#include "VTC/ConsoleLoggerMacro.h"

// A non-zero engine result, logged and otherwise ignored.
#define KLOG_ENGINE_ERROR(rc)                       \
    do {                                            \
        if ((rc) != 0) KLOG_E("engine error:" << (rc)); \
    } while (0)
