/*
 * Tests the byte-swapping helpers, the time sources, the system probe and the open-file limit.
 * Checks that can live with shared process state call the library directly, while those that need
 * a first System::init or a changed resource limit start system_child through testenv::run and
 * compare what it prints. Log output goes through splitLines and parseLogLine, which drop the
 * thread and time fields because these vary between runs. The test that writes the timer statics
 * in this process sets both to zero when it ends.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "VTC/Swap.h"
#include "VTC/System.h"

using vantor::System;

namespace {

// The commands below wrap this path in single quotes, so a build folder with spaces stays one
// argument.
const std::string kChild = std::string(KELT_BIN_DIR) + "/system_child";

// An empty string counts as no digits, so a log line with an empty thread or time field is
// rejected.
bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a log line "L:thread:microseconds:text" into level and text; false
// for anything else.
bool parseLogLine(const std::string& line, std::string& level, std::string& text) {
    size_t a = line.find(':');
    // The first colon must sit at index 1, which makes the level exactly one character. An empty
    // line or one without a colon gives npos and fails here too.
    if (a != 1 || (line[0] != 'I' && line[0] != 'E')) return false;
    size_t b = line.find(':', a + 1);
    if (b == std::string::npos || !allDigits(line.substr(a + 1, b - a - 1))) return false;
    size_t c = line.find(':', b + 1);
    if (c == std::string::npos || !allDigits(line.substr(b + 1, c - b - 1))) return false;
    // The outputs are written only once the whole prefix has matched. The text runs to the end and
    // keeps later colons: "I:12:345:max:5" gives "I" and "max:5".
    level = line.substr(0, 1);
    text = line.substr(c + 1);
    return true;
}

// A final newline yields no extra empty entry, but blank lines in the middle are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(ByteSwap, SixteenBitValuesSwapInPlaceAndStopAtCount) {
    unsigned char bytes[2 * 10];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    unsigned short values[10];
    std::memcpy(values, bytes, sizeof values);
    // The array holds ten values and the count is nine, so the tenth is a guard: its bytes 19 and
    // 20 must survive. Filling and reading through memcpy compares bytes in memory order, which
    // holds on either endianness.
    Swap_16_block(values, 9);
    unsigned char after[20];
    std::memcpy(after, values, sizeof after);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(after[2 * i], bytes[2 * i + 1]);
        EXPECT_EQ(after[2 * i + 1], bytes[2 * i]);
    }
    EXPECT_EQ(after[18], 19);
    EXPECT_EQ(after[19], 20);
    // A count of zero must leave the block as it was.
    Swap_16_block(values, 0);
    EXPECT_EQ(std::memcmp(values, after, sizeof after), 0);
}

TEST(ByteSwap, ThirtyTwoBitValuesReverseAndStopAtCount) {
    unsigned char bytes[4 * 10];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    unsigned int values[10];
    std::memcpy(values, bytes, sizeof values);
    Swap_32_block(values, 9);
    unsigned char after[40];
    std::memcpy(after, values, sizeof after);
    // Each group of four is mirrored: bytes 1 2 3 4 become 4 3 2 1.
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(after[4 * i + k], bytes[4 * i + 3 - k]);
    for (int k = 36; k < 40; ++k) EXPECT_EQ(after[k], bytes[k]);
    // Reversing twice restores the input, so the whole array, guard value included, must equal the
    // starting bytes.
    Swap_32_block(values, 9);
    EXPECT_EQ(std::memcmp(values, bytes, sizeof bytes), 0);
}

TEST(ByteSwap, LittleEndianMatchesTheMachine) {
    const uint16_t one = 1;
    unsigned char first;
    // The value 1 is stored as 01 00 on a little-endian machine, so its first byte tells the order
    // without using the library.
    std::memcpy(&first, &one, 1);
    EXPECT_EQ(LittleEndian(), first == 1);
}

TEST(TimeSources, NeverGoBackwardsAndAgree) {
    uint64_t lastUs = uS();
    uint64_t lastTick = cpuTick();
    for (int i = 0; i < 200000; ++i) {
        uint64_t us = uS();
        uint64_t tick = cpuTick();
        // Equal neighbours are allowed, since two quick readings can fall in the same microsecond.
        // ASSERT stops at the first step back instead of reporting up to 200000 failures.
        ASSERT_GE(us, lastUs);
        ASSERT_GE(tick, lastTick);
        lastUs = us;
        lastTick = tick;
    }
    // The tick is read before the microseconds, so on a shared time base tick / 1000 cannot be the
    // larger. This takes a tick as one nanosecond and allows 100 ms between the two readings.
    uint64_t tick = cpuTick();
    uint64_t us = uS();
    EXPECT_LE(tick / 1000, us);
    EXPECT_LT(us - tick / 1000, 100000u);
}

TEST(TimeSources, TimeFromCpuFollowsTimerMethodAndTickLength) {
    struct Row {
        int32_t method;
        double secondsPerTick;
        bool changes;  // whether the caller's value is written
    };
    // Methods 0 and 1 write a result, which is exactly zero when the tick length is zero. Methods
    // 2 and -1 must leave the caller's value alone.
    const std::vector<Row> rows = {
        {0, 0.0, true}, {1, 0.0, true}, {0, 0.000000001, true}, {1, 0.000000001, true}, {2, 0.000000001, false},
        {-1, 0.000000001, false},
    };
    for (const auto& r : rows) {
        System::TimerMethod = r.method;
        System::SecondsPerCPUTick = r.secondsPerTick;
        // A negative start value cannot be mistaken for a computed time, so it shows whether the
        // call wrote anything.
        double seconds = -123.0;
        // The factor 1e-9 matches the non-zero tick length in the rows. The reference is taken
        // just before the call, and the 0.05 s tolerance covers the gap.
        double reference = static_cast<double>(cpuTick()) * 1e-9;
        System::getTimefromCPU(seconds);
        if (!r.changes) {
            EXPECT_EQ(seconds, -123.0) << "method " << r.method;
        } else if (r.secondsPerTick == 0.0) {
            EXPECT_EQ(seconds, 0.0) << "method " << r.method;
        } else {
            EXPECT_NEAR(seconds, reference, 0.05) << "method " << r.method;
            EXPECT_GT(seconds, 0.0);
        }
    }
    // These statics are process-wide, so later tests would otherwise inherit the last row's
    // values.
    System::TimerMethod = 0;
    System::SecondsPerCPUTick = 0.0;
}

TEST(SystemProbe, MathSelfTestPasses) { EXPECT_TRUE(System::assessMath()); }

TEST(SystemProbe, MemoryInfoMatchesProcMeminfo) {
    System::MemoryInfo info;
    // Filling with 0xff makes a field that getMemoryInfo leaves unwritten stand out, above all the
    // unused ones that must read zero.
    std::memset(&info, 0xff, sizeof info);
    System::getMemoryInfo(info);
    std::ifstream in("/proc/meminfo");
    std::string key;
    unsigned long long kb = 0;
    std::string unit;
    // Reads name, number and unit until MemTotal turns up; the assertion after the loop catches
    // input that ran out first.
    while (in >> key >> kb >> unit)
        if (key == "MemTotal:") break;
    ASSERT_EQ(key, "MemTotal:");
    // The kernel reports kB while the probe reports bytes: 2048 kB must come back as 2097152.
    EXPECT_EQ(info.totalPhysical, kb * 1024);
    EXPECT_GT(info.freePhysical, 0u);
    EXPECT_LE(info.freePhysical, info.totalPhysical);
    for (uint64_t v : info.unused) EXPECT_EQ(v, 0u);
}

TEST(SystemProbe, MemoryFootprintIsOneInfoLine) {
    testing::internal::CaptureStdout();
    System::logMemoryFootprint();
    std::string out = testing::internal::GetCapturedStdout();
    System::MemoryInfo info;
    System::getMemoryInfo(info);
    char total[64];
    // Whole megabytes, right-aligned in 30 columns. Total memory can be compared exactly, but the
    // free amount moves between calls, so only its label is checked.
    std::snprintf(total, sizeof total, "%30u", static_cast<unsigned>(info.totalPhysical / 1048576));
    std::string level, text;
    // The capture is parsed in one piece, not split, because the message itself contains newlines.
    ASSERT_TRUE(parseLogLine(out, level, text)) << out;
    EXPECT_EQ(level, "I");
    EXPECT_EQ(text.rfind("\nCurrent Memory footprint:\n", 0), 0u) << out;
    EXPECT_NE(out.find(std::string("\n") + total + " total Mbytes of physical memory.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" free  Mbytes of physical memory.\n\n\n"), std::string::npos) << out;
}

TEST(SystemProbe, InitInspectsAndLogsOnce) {
    struct Row {
        const char* method;
        const char* timerLine;
        int32_t timerMethod;
    };
    // Method 7 is not known: it logs an error line and TimerMethod ends as 0.
    const std::vector<Row> rows = {
        {"0", "I:TIMER METHOD: mach_absolute_time()", 0},
        {"1", "I:TIMER METHOD: Microseconds()", 1},
        {"7", "E:TIMER METHOD Unknown !! 7", 0},
    };
    for (const auto& r : rows) {
        auto res = testenv::run("'" + kChild + "' init " + r.method);
        ASSERT_EQ(res.status, 0) << res.output;
        std::vector<std::string> texts;
        std::string last;
        for (const auto& line : splitLines(res.output)) {
            std::string level, text;
            if (parseLogLine(line, level, text))
                texts.push_back(level + ":" + text);
            else
                last = line;
        }
        // The child prints this line after both init calls, so it is the last one that does not
        // parse as a log line.
        EXPECT_EQ(last, "TimerMethod=" + std::to_string(r.timerMethod));
        ASSERT_FALSE(texts.empty()) << res.output;
        EXPECT_EQ(texts.front(), r.timerLine);
        // The child calls init twice, so a single closing line shows that the second call did not
        // repeat the work.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "I:Initialising System Done!"), 1) << res.output;
        EXPECT_EQ(texts.back(), "I:Initialising System Done!");
        // Matches at position 0 only, so the machine-dependent tail of a line can be left out of
        // the expectation.
        auto has = [&](const std::string& prefix) {
            for (const auto& t : texts)
                if (t.rfind(prefix, 0) == 0) return true;
            return false;
        };
        EXPECT_TRUE(has("I:System: Little Endian"));
        EXPECT_TRUE(has("I:Active CPUs : " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN))));
        EXPECT_TRUE(has("I:MMX: 1 SSE: 1 SSE2: 1 SSE3: "));
        EXPECT_TRUE(has("I:RLIMIT_NOFILE max:"));
        EXPECT_TRUE(has("I:Testing random numbers: "));
        EXPECT_TRUE(has("I:Math assessments passed"));
        EXPECT_TRUE(has("I:Detecting CPU speed: "));
    }
}

TEST(OpenFileLimit, RaisedToTheHardLimitAndNeverLowered) {
    struct Row {
        const char* limits;  // prlimit's soft:hard
        std::string expected;  // "soft hard" after setMaxFileHandles
    };
    // The soft limit must reach the hard one, as 512:4096 becomes 4096 4096, and a soft limit
    // already there stays put.
    const std::vector<Row> rows = {
        {"512:4096", "4096 4096"},
        {"20000:20000", "20000 20000"},
        {"100:16000", "16000 16000"},
        {"4096:4096", "4096 4096"},
    };
    int ran = 0;
    for (const auto& r : rows) {
        // Limits above the runner's own hard limit need CAP_SYS_RESOURCE.
        auto probe = testenv::run(std::string("prlimit --nofile=") + r.limits + " true");
        if (probe.status != 0) continue;
        ++ran;
        // prlimit applies the limits to the command it starts, so the test runner keeps its own.
        auto res = testenv::run(std::string("prlimit --nofile=") + r.limits + " '" + kChild + "' nofile");
        ASSERT_EQ(res.status, 0) << res.output;
        EXPECT_EQ(res.output, r.expected + "\n") << r.limits;
    }
    // Refused rows are passed over one by one; the test counts as skipped only when none could
    // run.
    if (ran == 0) GTEST_SKIP() << "prlimit cannot set these limits here";
}

TEST(OpenFileLimit, UnlimitedHardLimitRaisesToTheKernelCeiling) {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long nrOpen = 0;
    if (!(in >> nrOpen)) GTEST_SKIP() << "no /proc/sys/fs/nr_open";
    auto probe = testenv::run("prlimit --nofile=1024:unlimited true");
    if (probe.status != 0) GTEST_SKIP() << "an unlimited hard limit is refused here: " << probe.output;
    auto res = testenv::run("prlimit --nofile=1024:unlimited '" + kChild + "' nofile");
    ASSERT_EQ(res.status, 0) << res.output;
    // Only the soft limit, the word before the space, is compared.
    EXPECT_EQ(res.output.substr(0, res.output.find(' ')), std::to_string(nrOpen));
}
