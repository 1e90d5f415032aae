/*
 * Probes the machine, keeps the results in static members shared by the whole process, and logs
 * them to standard output. init selects the timer method, runs initCPUSpeed and initCPUFeatures,
 * seeds the random generator and ends the process if assessMath fails; once it has completed,
 * further calls return at once. Time conversion depends on it, because initCPUSpeed sets the tick
 * length. The open-file limit and memory methods do not need init to have run.
 */
#include "VTC/System.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "VTC/PlatformMessages.h"
#include "VTC/Swap.h"

namespace vantor {

double System::CPUSpeedMHz = 0.0;
uint32_t System::ActiveCPUs = 0;
bool System::HasSSE3 = false;
bool System::HasSSE2 = false;
bool System::HasSSE = false;
bool System::HasMMX = false;
bool System::_initPending = true;

namespace {

// One log line, written in one piece so lines of several threads stay whole.
void logLine(char level, const std::string& text) {
    std::ostringstream line;
    line << level << ':' << static_cast<unsigned long>(pthread_self()) << ':' << uS() << ':' << text << '\n';
    std::cout << line.str() << std::flush;
}

void logInfo(const std::string& text) { logLine('I', text); }
void logError(const std::string& text) { logLine('E', text); }

// The value of the first "key : value" line of /proc/cpuinfo with this key.
bool cpuInfoField(const std::string& key, std::string& value) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // The file repeats its fields for each processor, so the first match describes the first one
    // listed.
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Keys are padded before the colon, so "cpu MHz\t\t: 2400.000" must lose its tabs before
        // it can equal "cpu MHz".
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        value = line.substr(colon + 1);
        size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        return true;
    }
    return false;
}

// The per-process ceiling of open files: the hard limit, or the kernel's
// nr_open when the hard limit is unlimited.
bool maxFilesPerProcess(rlim_t& value) {
    // On failure value is left alone, which lets the caller preload a default.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY) {
        value = rl.rlim_max;
        return true;
    }
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long n = 0;
    if (in >> n && n > 0) {
        value = static_cast<rlim_t>(n);
        return true;
    }
    return false;
}

// Sets the soft open-file limit to `value` unless the current one is at least
// as high already; true when the limit now reaches `value`.
bool raiseSoftLimit(rlim_t value) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= value) return true;
    if (rl.rlim_cur == RLIM_INFINITY) return true;
    // Only the soft limit changes. setrlimit refuses a value above the hard limit, and that
    // failure is what makes setMaxFileHandles go on to its next candidate.
    rl.rlim_cur = value;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

std::string limitText(rlim_t v) {
    return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(static_cast<unsigned long long>(v));
}

}  // namespace

void System::setMaxFileHandles() {
    // Stays the target when maxFilesPerProcess finds no ceiling. Otherwise the ceiling replaces
    // it, and the fixed values below are tried only if that one is refused.
    rlim_t target = 10240;
    maxFilesPerProcess(target);
    if (raiseSoftLimit(target)) return;
    if (raiseSoftLimit(2000000)) return;
    if (raiseSoftLimit(10240)) return;
    // Halving ends once the value falls to the current limit, which
    // raiseSoftLimit accepts without lowering anything.
    for (rlim_t value = 2000000 / 2; value > 0; value /= 2)
        if (raiseSoftLimit(value)) return;
}

void System::init(unsigned timerMethod) {
    if (!_initPending) return;
    if (timerMethod == 0) {
        logInfo("TIMER METHOD: mach_absolute_time()");
    } else if (timerMethod == 1) {
        logInfo("TIMER METHOD: Microseconds()");
    } else {
        logError("TIMER METHOD Unknown !! " + std::to_string(timerMethod));
        // getTimefromCPU handles 0 and 1 only and would leave its output unset for another value,
        // so an unknown method falls back to 0.
        timerMethod = 0;
    }
    TimerMethod = static_cast<int32_t>(timerMethod);

    // Sets SecondsPerCPUTick, without which getTimefromCPU would multiply by its initial 0.0.
    initCPUSpeed();
    initCPUFeatures();

    struct utsname un;
    if (uname(&un) == 0) logInfo(std::string("Apple hw.machine: ") + un.machine);

    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
        logInfo("RLIMIT_NOFILE max:" + limitText(rl.rlim_max) + " cur:" + limitText(rl.rlim_cur));

    int major = 0, minor = 0, bugfix = 0;
    // Parsing stops at the first part that does not fit, and parts not reached stay 0; a release
    // of "6.8.0-45-generic" gives 6, 8 and 0.
    if (uname(&un) == 0) std::sscanf(un.release, "%d.%d.%d", &major, &minor, &bugfix);
    logInfo("Mac OS X : " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bugfix));

    // The seed has a resolution of one second, so two starts within the same second use the same
    // seed.
    Psrand(static_cast<unsigned long>(time(nullptr)));
    double r[4];
    for (double& v : r) v = PUrand();
    std::ostringstream randoms;
    randoms << "Testing random numbers: " << r[3] << " " << r[2] << " " << r[1] << " " << r[0];
    logInfo(randoms.str());

    logInfo("Math assessments--------");
    if (!assessMath()) {
        logError("Math assessments FAILED!!!!");
        // Ends the whole process rather than reporting failure to the caller.
        std::exit(EXIT_FAILURE);
    }
    logInfo("Math assessments passed");
    logInfo("Initialising System Done!");
    // Cleared last, so the guard at the top lets init run again until one pass has gone through
    // completely.
    _initPending = false;
}

void System::initCPUSpeed() {
    // Fallback count, kept when sysconf cannot tell how many processors are online.
    ActiveCPUs = 1;
    std::string model;
    if (cpuInfoField("model name", model)) logInfo("Apple hw.model: " + model.substr(0, 254));

    double hz = 0.0;
    std::string mhz;
    char* end = nullptr;
    double parsed = 0.0;
    if (cpuInfoField("cpu MHz", mhz)) parsed = std::strtod(mhz.c_str(), &end);
    // end stays null when the field is absent and equals the start of the text when no number was
    // read. In both cases hz remains 0 and CPUSpeedMHz becomes 0.
    if (end && end != mhz.c_str() && parsed > 0.0) {
        // Cuts to whole hertz: 2400.5 MHz becomes 2,400,500,000 Hz, and the division below turns
        // it back into 2400.5.
        hz = static_cast<double>(static_cast<uint64_t>(parsed * 1000000.0));
    } else {
        logError("sysctlbyname - hw.cpufrequency failed");
    }
    // One tick is a nanosecond, the unit cpuTick returns; it does not follow the CPU speed found
    // here.
    SecondsPerCPUTick = 0.000000001;
    CPUSpeedMHz = hz / 1000000.0;
    std::ostringstream speed;
    speed << "Detecting CPU speed: " << CPUSpeedMHz << " Mhz";
    logInfo(speed.str());

    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) ActiveCPUs = static_cast<uint32_t>(online);
    logInfo("Active CPUs : " + std::to_string(ActiveCPUs));
}

void System::initCPUFeatures() {
    logInfo(LittleEndian() ? "System: Little Endian" : "System: Big Endian");
    // On processors other than x86 the block below is left out and all four flags stay false.
    HasSSE3 = HasSSE2 = HasSSE = HasMMX = false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    HasSSE3 = __builtin_cpu_supports("sse3") > 0;
    HasSSE2 = __builtin_cpu_supports("sse2") > 0;
    HasSSE = __builtin_cpu_supports("sse") > 0;
    HasMMX = __builtin_cpu_supports("mmx") > 0;
#endif
    logInfo(std::string("MMX: ") + (HasMMX ? "1" : "0") + " SSE: " + (HasSSE ? "1" : "0") +
            " SSE2: " + (HasSSE2 ? "1" : "0") + " SSE3: " + (HasSSE3 ? "1" : "0"));
}

// Checks floor and ceil against known results on both sides of zero. The negative cases catch
// rounding toward zero: -3.14159 must floor to -4, where truncation would give -3.
bool System::assessMath() {
    struct Case {
        float value;
        float floorValue;
        float ceilValue;
    };
    static const Case cases[] = {
        {3.14159f, 3, 4},           {4.5623f, 4, 5},         {-3.14159f, -4, -3}, {-4.5623f, -5, -4},
        {65536.5f, 65536, 65537},   {-65536.5f, -65537, -65536}, {-0.4f, -1, 0},  {-0.5f, -1, 0},
    };
    bool ok = true;
    for (const Case& c : cases) {
        // Volatile keeps the compiler from folding the test away.
        volatile float v = c.value;
        float f = static_cast<float>(static_cast<int>(std::floor(v)));
        // ceil of -0.4 is negative zero, which compares equal to the 0 in the table.
        float ce = std::ceil(v);
        if (f != c.floorValue || ce != c.ceilValue) ok = false;
    }
    return ok;
}

void System::getMemoryInfo(MemoryInfo& info) {
    // Clears the result first, so a failed query leaves zeros and not the caller's old figures.
    info = MemoryInfo{};
    struct sysinfo si;
    if (sysinfo(&si) != 0) return;
    long page = sysconf(_SC_PAGESIZE);
    long freePages = sysconf(_SC_AVPHYS_PAGES);
    if (page <= 0 || freePages < 0) return;
    // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the
    // product from overflowing where unsigned long has 32 bits.
    info.totalPhysical = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    info.freePhysical = static_cast<uint64_t>(freePages) * static_cast<uint64_t>(page);
}

void System::logMemoryFootprint() {
    MemoryInfo info;
    getMemoryInfo(info);
    char total[64];
    char avail[64];
    // Bytes become whole mebibytes, rounded down: 8,589,934,592 bytes print as 8192, right-aligned
    // in 30 columns so both figures line up.
    std::snprintf(total, sizeof total, "%30u", static_cast<uint32_t>(info.totalPhysical / 1048576));
    std::snprintf(avail, sizeof avail, "%30u", static_cast<uint32_t>(info.freePhysical / 1048576));
    std::string text = "\nCurrent Memory footprint:\n";
    text += total;
    text += " total Mbytes of physical memory.\n";
    text += avail;
    text += " free  Mbytes of physical memory.\n";
    text += "\n";
    logInfo(text);
}

}  // namespace vantor
