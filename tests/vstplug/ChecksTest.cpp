// Installation checks, each in its own child process (a failed check marks
// the whole process): the alert, the log line and no instance for the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "VstPlugSupport.h"

using namespace vstplugtest;

namespace {

// Outcome of one child run. status holds the exit code when the child left by itself, or 128 plus
// the signal number when a signal ended it.
struct Child {
    int status = -1;
    std::string err;  // the child's standard error
};

// Runs body in a forked child with its standard error in a file.
Child inChild(const Installation& inst, const std::function<int()>& body) {
    Child c;
    std::string errFile = inst.home / "child.err";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // From here the child's alerts and gtest output go to the file instead of the terminal, so
        // the parent can search them after the child has gone.
        if (fd >= 0) dup2(fd, 2);
        // 99 stays when body throws, which keeps an exception apart from the 0 and 1 of loadOnce.
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        // _exit skips the stdio flush, so buffered text would be lost without this. _exit is still
        // the right way out: it runs no destructors or exit handlers for the objects the child
        // copied from the parent, such as the Installation.
        fflush(nullptr);
        _exit(rc);
    }
    // The wait comes before the read, so the file holds everything the child wrote.
    int st = 0;
    waitpid(pid, &st, 0);
    // A crash becomes a number too: signal 11 gives 139, which matches none of the expected
    // results.
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.err = testenv::readFile(errFile);
    return c;
}

// 0 when the host got no instance, 1 when it got one.
int loadOnce() {
    // The loaded plug-in is a temporary, so it is destroyed again before the child exits.
    return loadPlug() ? 1 : 0;
}

}  // namespace

// Breaks one part of a fresh installation per row and loads the plug-in once in a child. The setup
// runs in the parent before the fork, so the child starts with the broken state in place.
TEST(VstPlugChecks, EachFailedCheckAlertsLogsAndGivesNoInstance) {
    struct Row {
        const char* what;
        std::function<void(Installation&)> setup;
        const char* alert;
        const char* logLine;  // "" for none
    };
    const Row rows[] = {
        {"no data folder", [](Installation& i) { i.setBaseDir(""); },
         "Cannot find data installation, please re-install", ""},
        {"no engine path",
         [](Installation& i) {
             vantor::deleteConfigValue("com.vantor.kelt", "path", vantor::CONFIG_LEVEL_USER);
             (void)i;
         },
         "Cannot find engine installation, please re-install", "E:.*Can't get path from configuration"},
        {"nothing at the path", [](Installation& i) { i.setEnginePath(i.home / "nowhere.so"); },
         "Cannot find engine file, please re-install", "Can't load engine bundle from : "},
        {"no keltOpcode",
         [](Installation& i) { i.setEnginePath(KELT_LIB_DIR "/engine_test_noentry.so"); },
         "Cannot connect to engine, please re-install", "CFBundleGetFunctionPointerForName failed for keltOpcode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Installation inst;
        row.setup(inst);
        Child c = inChild(inst, loadOnce);
        // 0 also rules out an exception (99) and a signal (128 and up), so a crash can't pass as a
        // refused load.
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_NE(c.err.find(row.alert), std::string::npos) << c.err;
        EXPECT_NE(c.err.find("Vantor Sound Design, Inc blipforge"), std::string::npos) << c.err;
        std::string log = testenv::readFile(inst.find("_Multi.log"));
        std::string line = row.logLine;
        // The search is for plain text, not a pattern. The four characters "E:.*" are cut off, and
        // the check below looks for the E at the start of the line.
        if (line.rfind("E:.*", 0) == 0) line = line.substr(4);
        if (!line.empty()) {
            size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            // Steps back to the newline before the match to read the first letter of that line. On
            // the first line rfind gives npos, and npos + 1 wraps to 0, which is the right index.
            EXPECT_EQ(log[log.rfind('\n', at) + 1], 'E') << log;
        }
        EXPECT_TRUE(callsOf(inst.calls(), 9).empty());
    }
}

TEST(VstPlugChecks, UnloadableEngineLogsTheLoaderTextFirst) {
    Installation inst;
    inst.setEnginePath(KELT_LIB_DIR "/engine_test_noentry.so");
    Child c = inChild(inst, loadOnce);
    EXPECT_EQ(c.status, 0);
    std::string log = testenv::readFile(inst.find("_Multi.log"));
    size_t why = log.find("undefined symbol: keltOpcode");
    size_t e = log.find("CFBundleGetFunctionPointerForName failed for keltOpcode");
    ASSERT_NE(why, std::string::npos) << log;
    EXPECT_LT(why, e);
    // The loader's text is logged at level I, unlike the E lines of the failed checks.
    EXPECT_EQ(log[log.rfind('\n', why) + 1], 'I');
}

// Breaks two things at once to show that the failed data check doesn't stop the engine check from
// running.
TEST(VstPlugChecks, MissingDataAndEngineShowTwoAlertsInOrder) {
    Installation inst;
    inst.setBaseDir("");
    vantor::deleteConfigValue("com.vantor.kelt", "path", vantor::CONFIG_LEVEL_USER);
    Child c = inChild(inst, loadOnce);
    EXPECT_EQ(c.status, 0);
    size_t data = c.err.find("Cannot find data installation");
    size_t engine = c.err.find("Cannot find engine installation");
    ASSERT_NE(data, std::string::npos) << c.err;
    ASSERT_NE(engine, std::string::npos) << c.err;
    EXPECT_LT(data, engine);
}

TEST(VstPlugChecks, DataFolderTooLongForTheEngineIsMissing) {
    Installation inst;
    // One path component of 500 characters under the home folder. The alert has to be the one an
    // empty data folder gives.
    std::string longDir = inst.home / std::string(500, 'd');
    inst.setBaseDir(longDir);
    Child c = inChild(inst, loadOnce);
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.err.find("Cannot find data installation"), std::string::npos) << c.err;
}

// A host that reports version 0 is turned away before the engine is called and before a log file
// exists, so find returns an empty path.
TEST(VstPlugChecks, HostOfTheFirstVersionGetsNothing) {
    Installation inst;
    Child c = inChild(inst, [] {
        vsthost::HostSettings old;
        old.version = 0;
        return loadPlug(old) ? 1 : 0;
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(inst.calls().empty());  // not even the version was asked
    EXPECT_EQ(inst.find("_Multi.log"), "");
}

TEST(VstPlugChecks, NoInstanceAfterRepairInTheSameProcess) {
    Installation inst;
    vantor::deleteConfigValue("com.vantor.kelt", "path", vantor::CONFIG_LEVEL_USER);
    Child c = inChild(inst, [&inst] {
        int first = loadOnce();
        // The repair has to outlive this child: the fresh child below is forked from the parent,
        // which never made it, and still has to load.
        inst.setEnginePath(enginetest::engineLibrary());
        int second = loadOnce();
        // Packs both results into one exit code: 10 would mean the first load worked, 1 the
        // second, 0 neither.
        return first * 10 + second;
    });
    EXPECT_EQ(c.status, 0);
    // The repaired configuration works in a fresh process.
    Child fresh = inChild(inst, loadOnce);
    EXPECT_EQ(fresh.status, 1) << fresh.err;
}
