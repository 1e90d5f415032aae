// KeltReporter stopped by a signal in the middle of its run, and started
// again over the temporaries of runs that were killed outright. Headless,
// with the warning answered through KELT_MESSAGE_WINDOWS.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReporterFixtures.h"
#include "StoppedRun.h"

namespace fs = std::filesystem;

namespace {

std::string userName() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// A temporary HOME with the reporter's folders, an engine log and an
// archive of an earlier run on the Desktop.
struct Scene {
    fixtures::ReporterHome home;
    std::string data() const { return home.dataDir(); }
    std::string appDir() const { return data() + "/Vantor/KeltReporter"; }
    std::string desktop() const { return home / "Desktop"; }
    std::string engineLog() const { return data() + "/Vantor/Kelt/engine.log"; }
    std::string archive() const { return desktop() + "/Kelt logs " + userName() + ".tar.gz"; }

    explicit Scene(const std::string& log) {
        testenv::writeFile(engineLog(), log);
        testenv::writeFile(archive(), "an earlier archive");
        fs::create_directories(appDir());
    }

    std::vector<std::string> command(const std::string& answer = "first") const {
        return {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "LC_ALL=C", "TZ=UTC",
                "KELT_MESSAGE_WINDOWS=" + answer, std::string(KELT_BIN_DIR) + "/KeltReporter"};
    }
};

// Stopped while it copies a log into its folder or writes the archive on
// the Desktop: the run ends by the signal at once, leaves no temporary, the
// log stays whole in its folder and the earlier archive stays as it was.
TEST(ReporterStoppedRun, LeavesNoTemporaryAndLosesNothing) {
    const std::string log = fixtures::logText(48u << 20, 9);
    const struct {
        int sig;
        const char* where;  // "app": while copying a log; "desktop": while archiving
    } cases[] = {{SIGINT, "app"}, {SIGTERM, "app"}, {SIGHUP, "app"}, {SIGTERM, "desktop"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " in " + c.where);
        Scene scene(log);
        const std::string watched = std::string(c.where) == "app" ? scene.appDir() : scene.desktop();
        const auto run = testenv::stopWhileWriting(scene.command(), watched, c.sig);
        ASSERT_TRUE(run.caught) << "the run never wrote a temporary there";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.sig) << run.status;
        EXPECT_EQ(testenv::temporariesIn(scene.appDir()), std::vector<std::string>{});
        EXPECT_EQ(testenv::temporariesIn(scene.desktop()), std::vector<std::string>{});
        EXPECT_TRUE(testenv::readFile(scene.engineLog()) == log) << "the log was not kept whole";
        EXPECT_EQ(testenv::readFile(scene.archive()), "an earlier archive");
    }
}

// A confirmed run removes the temporaries of gone writers in its folder
// and, of the archive's files, on the Desktop; a cancelled run touches
// nothing.
TEST(ReporterStoppedRun, NextRunRemovesStaleTemporaries) {
    const std::string gone = std::to_string(testenv::goneProcessId());
    const std::string alive = std::to_string(getppid());
    const struct {
        const char* answer;
        const char* folder;  // "app" or "desktop"
        std::string name;
        bool removed;
    } cases[] = {
        {"first", "app", ".engine.log." + gone + "-0.tmp", true},
        {"first", "app", ".KeltReporter.log." + gone + "-2.tmp", true},
        {"first", "app", ".engine.log." + alive + "-0.tmp", false},
        {"first", "app", ".engine.log." + gone + "-0.tmp.part", false},
        {"first", "desktop", ".Kelt logs.tar." + gone + "-0.tmp", true},
        {"first", "desktop", ".Kelt logs " + userName() + ".tar.gz." + gone + "-0.tmp", true},
        {"first", "desktop", ".notes.txt." + gone + "-0.tmp", false},
        {"second", "app", ".engine.log." + gone + "-0.tmp", false},
        {"second", "desktop", ".Kelt logs.tar." + gone + "-0.tmp", false},
    };
    for (const char* answer : {"first", "second"}) {
        SCOPED_TRACE(answer);
        Scene scene("engine log\n");
        auto pathOf = [&](const char* folder, const std::string& name) {
            return (std::string(folder) == "app" ? scene.appDir() : scene.desktop()) + "/" + name;
        };
        for (const auto& c : cases)
            if (std::string(c.answer) == answer) testenv::writeFile(pathOf(c.folder, c.name), "left");
        std::string command;
        for (const std::string& part : scene.command(answer)) command += fixtures::quoted(part) + " ";
        const auto r = testenv::run("timeout 60 " + command);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& c : cases) {
            if (std::string(c.answer) == answer) {
                EXPECT_EQ(!fs::exists(pathOf(c.folder, c.name)), c.removed) << c.name;
            }
        }
    }
}

}  // namespace
