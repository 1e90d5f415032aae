#pragma once
// Start-up inspection of the machine, the open-file limit, and the time
// sources that log lines and idle timers read.
//
// Every log line written here goes to standard output in the common line
// format ("I:" or "E:", thread id, microseconds, text), so a console logger
// capturing standard output collects it.
#include <cstdint>

// Microseconds since the machine started (CLOCK_MONOTONIC); never goes
// backwards.
uint64_t uS();

// Nanoseconds since the machine started (CLOCK_MONOTONIC); never goes
// backwards.
uint64_t cpuTick();

namespace vantor {

using ::cpuTick;
using ::uS;

class System {
public:
    // What getMemoryInfo fills: physical memory in bytes, then fields this
    // platform does not report (always 0).
    struct MemoryInfo {
        uint64_t totalPhysical;
        uint64_t freePhysical;
        uint64_t unused[6];
    };

    // Which counter getTimefromCPU reads: 0 the CPU tick counter (cpuTick),
    // 1 the microsecond counter (uS). Set by init; 0 before.
    static int32_t TimerMethod;
    // Seconds per CPU tick: 0.0 until initCPUSpeed sets 0.000000001, so a
    // program that never runs it sees getTimefromCPU stand still at 0.0.
    static double SecondsPerCPUTick;
    static double CPUSpeedMHz;
    static uint32_t ActiveCPUs;
    static bool HasSSE3;
    static bool HasSSE2;
    static bool HasSSE;
    static bool HasMMX;

    // The whole inspection, logged; runs once per process (later calls return
    // at once). A timer method other than 0 or 1 is logged as an error and
    // replaced by 0. A failed rounding self-test ends the process.
    static void init(unsigned timerMethod);

    // CPU model, clock (0 Hz when unknown), SecondsPerCPUTick and CPU count.
    static void initCPUSpeed();

    // Byte order and the MMX/SSE/SSE2/SSE3 flags.
    static void initCPUFeatures();

    // Floor and ceiling of eight values against their known results.
    static bool assessMath();

    // Zeroes `info`, then fills total and free physical memory; stays zero
    // when the system cannot tell.
    static void getMemoryInfo(MemoryInfo& info);

    // Logs total and free physical memory in megabytes as one line.
    static void logMemoryFootprint();

    // Raises the soft open-file limit as far as the hard limit allows: the
    // per-process maximum (the hard limit, or the kernel's nr_open when the
    // hard limit is unlimited; 10240 when neither can be read), else
    // 2000000, else 10240, else 2000000 halved until accepted. Never lowers
    // the current soft limit and never touches the hard limit.
    static void setMaxFileHandles();

    // Seconds by TimerMethod: 0, cpuTick() x SecondsPerCPUTick; 1, uS() x
    // 1000 x SecondsPerCPUTick; any other value leaves `seconds` as it was.
    static void getTimefromCPU(double& seconds);

private:
    static bool _initPending;
};

}  // namespace vantor
