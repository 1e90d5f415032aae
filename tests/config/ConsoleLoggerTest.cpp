// The log file: header, captured output, footer, end mark and the backup of a
// log that was not closed cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "LogFile.h"
#include "TestEnv.h"
#include "VTC/ConsoleLogger.h"
#include "VTC/ConsoleLoggerMacro.h"
#include <gtest/gtest.h>

using namespace vantor;
namespace fs = std::filesystem;

namespace {

// Rule line expected after the header and before the footer. It is compared whole, so a rule of
// another width fails.
const std::string kDashes(79, '-');

// Backups of `log` made by init: "<log>_<stamp>.log".
std::vector<std::string> backupsOf(const std::string& log) {
    std::vector<std::string> found;
    // For "app.log" the prefix is "app.log_", which the log's own name does not begin with, so the
    // log is never counted as its own backup.
    const std::string prefix = fs::path(log).filename().string() + "_";
    for (const auto& e : fs::directory_iterator(fs::path(log).parent_path())) {
        const std::string name = e.path().filename().string();
        // A search backwards from position 0 can match only at the start, so this is a starts-with
        // test.
        if (name.rfind(prefix, 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

TEST(ConsoleLogger, CapturingFormWritesHeaderOutputFooterAndEndMark) {
    testenv::ScopedHome home;
    const std::string log = home / "Product Standalone.log";
    // Both buffers are remembered before init redirects the streams, so that the checks after the
    // block can show that the logger gave them back.
    std::streambuf* out = std::cout.rdbuf();
    std::streambuf* err = std::cerr.rdbuf();
    {
        // The block ends the logger's life before the file is read: footer and end mark are there
        // only after its destruction.
        ConsoleLogger logger;
        ASSERT_TRUE(logger.init(log));
        EXPECT_TRUE(logger.good());
        std::cout << "to standard output" << std::endl;
        std::cerr << "to standard error" << std::endl;
        std::cout << "output again" << std::endl;
        KLOG_W("warning " << 42);
        int object = 0;
        KLOG_E_OBJ(&object, " failed");
    }
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);

    const std::string text = testenv::readFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
    EXPECT_EQ(text[text.size() - 2], '\n');
    // The end mark is cut off first; left in, it would come back as a tenth line holding just "@".
    const auto l = logfile::lines(text.substr(0, text.size() - 1));
    // Nine lines are the header, dashes, three printed lines, two macro lines, dashes and footer.
    // The assertion stops the test here, since the checks below index into the list.
    ASSERT_EQ(l.size(), 9u) << text;
    std::string text0;
    EXPECT_TRUE(logfile::textOf(l[0], 'I', text0) && logfile::isHeader(text0, log)) << l[0];
    EXPECT_TRUE(logfile::isLine(l[1], 'I', kDashes)) << l[1];
    EXPECT_EQ(l[2], "to standard output");
    EXPECT_EQ(l[3], "to standard error");
    EXPECT_EQ(l[4], "output again");
    EXPECT_TRUE(logfile::isLine(l[5], 'W', "warning 42")) << l[5];
    std::string text6;
    // The object's address differs from run to run, so only its form and the text after it are
    // checked.
    EXPECT_TRUE(logfile::textOf(l[6], 'E', text6) && logfile::isAddressThen(text6, " failed")) << l[6];
    EXPECT_TRUE(logfile::isLine(l[7], 'I', kDashes)) << l[7];
    std::string text8;
    EXPECT_TRUE(logfile::textOf(l[8], 'I', text8) && logfile::isFooter(text8, log)) << l[8];
    EXPECT_TRUE(backupsOf(log).empty());
}

// A file name holding a line end, a carriage return or other control bytes
// cannot split a log line or forge one: both forms write it escaped.
TEST(ConsoleLogger, ControlBytesInALineStayInsideIt) {
    const char raw[] = "evil\nE:1:2:forged\r\x1b[2K\0.log";
    // The explicit length keeps the zero byte in the middle of the name and drops just the
    // literal's terminator. Built from the pointer alone, the string would end before ".log".
    const std::string name(raw, sizeof raw - 1);
    const std::string escaped = "opening evil\\nE:1:2:forged\\r\\x1b[2K\\x00.log";
    for (ConsoleLogger::Form form : {ConsoleLogger::Capturing, ConsoleLogger::OwnStream}) {
        SCOPED_TRACE(form == ConsoleLogger::Capturing ? "capturing" : "own stream");
        testenv::ScopedHome home;
        const std::string log = home / "Product.log";
        {
            ConsoleLogger logger(form);
            ASSERT_TRUE(logger.init(log));
            KLOG_E("opening " << name);
        }
        const std::string text = testenv::readFile(log);
        const auto l = logfile::lines(text.substr(0, text.size() - 1));
        // The own-stream form writes a "g_pluginStream:" line ahead of header and dashes, so the
        // message is at index 3 instead of 2. Message, dashes and footer then make header + 3
        // lines: 6 or 5.
        const size_t header = form == ConsoleLogger::OwnStream ? 3 : 2;
        ASSERT_EQ(l.size(), header + 3) << text;
        EXPECT_TRUE(logfile::isLine(l[header], 'E', escaped)) << l[header];
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
    }
}

TEST(ConsoleLogger, KeepsACopyOfAnUnfinishedPreviousLog) {
    // The last byte decides: a log that is not empty and does not end in '@' is copied. "@\n"
    // therefore counts as unfinished, while an empty file has nothing to keep.
    const struct {
        const char* what;
        std::string previous;
        bool copied;
    } cases[] = {
        {"closed cleanly", "I:1:2:x\n@", false},
        {"cut off", "I:1:2:x\nI:1:3:half a li", true},
        {"end mark followed by more", "@\n", true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps one case's backup out of the next one's count.
        testenv::ScopedHome home;
        const std::string log = home / "app.log";
        testenv::writeFile(log, c.previous);
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.init(log));
        }
        const auto backups = backupsOf(log);
        ASSERT_EQ(backups.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            const std::string name = fs::path(backups[0]).filename().string();
            // The 36 characters are "app.log_" at 0 to 7, the stamp at 8 to 31 and ".log" at 32 to
            // 35. The stamp has '_' between its time fields where the footer has ':'.
            EXPECT_TRUE(name.size() == 8 + 24 + 4 && name.compare(0, 8, "app.log_") == 0 &&
                        logfile::isStamp(name.substr(8, 24), '_') && name.compare(32, 4, ".log") == 0)
                << name;
            EXPECT_EQ(testenv::readFile(backups[0]), c.previous);
        }
        // The log itself was truncated and closed cleanly.
        const std::string now = testenv::readFile(log);
        // An empty string is found at position 0 of any text, so the check would fail for the
        // empty case.
        if (!c.previous.empty()) {
            EXPECT_EQ(now.find(c.previous), std::string::npos);
        }
        EXPECT_EQ(now.back(), '@');
    }
}

// A process killed while its log is open leaves no end mark; the next start
// saves that log before truncating it.
TEST(ConsoleLogger, LogOfAKilledProcessIsSavedByTheNextStart) {
    testenv::ScopedHome home;
    const std::string log = home / "killed.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child never deletes its logger, and SIGKILL cannot be caught, so no destructor gets
        // to write the footer and end mark.
        auto* logger = new ConsoleLogger;
        logger->init(log);
        KLOG_I("working");
        std::cout << "printed" << std::endl;
        raise(SIGKILL);
        // Reached only if the signal could not be raised. It keeps the child from running on into
        // the remaining tests, and the parent then fails on WIFSIGNALED.
        _exit(0);
    }
    int status = 0;
    // The parent waits for the child's death before it reads, so the log can no longer change.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string killed = testenv::readFile(log);
    ASSERT_FALSE(killed.empty());
    EXPECT_NE(killed.back(), '@');
    EXPECT_NE(killed.find("printed\n"), std::string::npos);
    // The next init truncates the log, so its bytes are set aside here. The name "killed.copy"
    // does not match the backup prefix and leaves the count at one.
    fs::copy_file(log, home / "killed.copy");

    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.init(log));
    }
    const auto backups = backupsOf(log);
    ASSERT_EQ(backups.size(), 1u);
    // The quotes are needed because the stamp in the backup's name holds blanks, which would split
    // the path into several shell words.
    auto cmp = testenv::run("cmp '" + backups[0] + "' '" + (home / "killed.copy") + "'");
    EXPECT_EQ(cmp.status, 0) << cmp.output;
}

TEST(ConsoleLogger, UnopenableLogLeavesTheStandardStreamsWorking) {
    testenv::ScopedHome home;
    const std::string log = home / "no-such-folder/app.log";
    std::streambuf* out = std::cout.rdbuf();
    {
        ConsoleLogger logger;
        // In the capturing form init succeeds even when the file cannot be opened, and the streams
        // keep their own buffers. The own-stream form answers false in the same case.
        EXPECT_TRUE(logger.init(log));
        EXPECT_TRUE(logger.good());
        EXPECT_EQ(std::cout.rdbuf(), out);
        std::cout << "still printed" << std::endl;
        EXPECT_TRUE(std::cout.good());
    }
    EXPECT_TRUE(std::cout.good());
    EXPECT_TRUE(std::cerr.good());
    EXPECT_FALSE(fs::exists(log));
}

TEST(ConsoleLogger, OwnStreamFormWritesToItsStreamOnly) {
    testenv::ScopedHome home;
    const std::string log = home / "plugin.log";
    // There is no end mark in this text, so the own-stream form too has to make one backup before
    // it truncates the log.
    testenv::writeFile(log, "unfinished");
    std::streambuf* out = std::cout.rdbuf();
    {
        ConsoleLogger logger(ConsoleLogger::OwnStream);
        ASSERT_TRUE(logger.init(log));
        EXPECT_TRUE(logger.good());
        // The global stream pointer is set while the logger lives and null again after the block.
        ASSERT_NE(g_pluginStream, nullptr);
        EXPECT_EQ(std::cout.rdbuf(), out);
        KLOG_I("from the plug-in");
    }
    EXPECT_EQ(g_pluginStream, nullptr);
    EXPECT_EQ(backupsOf(log).size(), 1u);

    const std::string text = testenv::readFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
    const auto l = logfile::lines(text.substr(0, text.size() - 1));
    ASSERT_EQ(l.size(), 6u) << text;
    std::string field;
    // "g_pluginStream:" is 15 characters long; what follows must be an address and nothing more.
    EXPECT_TRUE(logfile::textOf(l[0], 'I', field) && field.rfind("g_pluginStream:", 0) == 0 &&
                logfile::isAddressThen(field.substr(15), ""))
        << l[0];
    EXPECT_TRUE(logfile::textOf(l[1], 'I', field) && logfile::isHeader(field, log)) << l[1];
    EXPECT_TRUE(logfile::isLine(l[2], 'I', kDashes));
    EXPECT_TRUE(logfile::isLine(l[3], 'I', "from the plug-in"));
    EXPECT_TRUE(logfile::isLine(l[4], 'I', kDashes));
    EXPECT_TRUE(logfile::textOf(l[5], 'I', field) && logfile::isFooter(field, log)) << l[5];
}

TEST(ConsoleLogger, OwnStreamFormReportsAnUnopenableLog) {
    testenv::ScopedHome home;
    ConsoleLogger logger(ConsoleLogger::OwnStream);
    EXPECT_FALSE(logger.init(home / "missing/plugin.log"));
    // The failure stays visible through good() after init has returned.
    EXPECT_FALSE(logger.good());
}

}  // namespace
