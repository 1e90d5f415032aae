// Several threads log and print into one captured log file at once: no line
// is torn, none is lost.
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "TestEnv.h"
#include "VTC/ConsoleLogger.h"
#include "VTC/ConsoleLoggerMacro.h"
#include <gtest/gtest.h>

namespace {

TEST(ConsoleLoggerThreads, LinesFromManyThreadsStayWhole) {
    testenv::ScopedHome home;
    const std::string log = home / "threads.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    {
        vantor::ConsoleLogger logger;
        ASSERT_TRUE(logger.init(log));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Lengths run 0, 13, 26 up to 91 for threads 0 to 7. As each thread has its own
                // length, a line mixed from two threads shows up as wrong padding.
                const std::string padding(t * 13 % 97, 'x');
                for (int i = 0; i < kLines; ++i) {
                    KLOG_I("t" << t << " n" << i << " " << padding);
                    // The line is joined into one string and inserted once. Separate insertions
                    // could be interleaved with other threads' output even if each one were whole.
                    std::cout << ("raw t" + std::to_string(t) + " n" + std::to_string(i) + "\n");
                    std::cerr << ("err t" + std::to_string(t) + " n" + std::to_string(i) + "\n");
                }
            });
        }
        // The threads must end before the logger does, since its destruction gives back the stream
        // buffers they print through.
        for (auto& th : threads) th.join();
    }
    const std::string text = testenv::readFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
    std::set<std::string> seen;
    for (const auto& line : logfile::lines(text.substr(0, text.size() - 1))) {
        if (line.rfind("raw ", 0) == 0 || line.rfind("err ", 0) == 0) {
            // Every printed line is unique, so a failed insertion means a duplicate.
            EXPECT_TRUE(seen.insert(line).second) << line;
            continue;
        }
        std::string body;
        ASSERT_TRUE(logfile::textOf(line, 'I', body)) << line;
        // Header, dashes and footer also parse as 'I' lines; they are passed over here and not
        // counted.
        if (body.rfind("t", 0) == 0) {
            // "t<thread> n<line> " and the thread's padding of 'x'.
            const int t = body[1] - '0';
            // Finds the second blank: in "t3 n12 xxx" the blanks are at 2 and 6, so the padding
            // starts at 7. Thread 0 has no padding, and its line ends with that blank.
            const size_t pad = body.find(' ', body.find(' ') + 1);
            ASSERT_NE(pad, std::string::npos) << line;
            EXPECT_EQ(body.substr(pad + 1), std::string(t * 13 % 97, 'x')) << line;
            EXPECT_TRUE(seen.insert(body).second) << line;
        }
    }
    // 3 * 8 * 300 = 7200 different lines; a smaller set means that some were lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(3 * kThreads * kLines));
}

}  // namespace
