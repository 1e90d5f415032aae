// trackport stopped by a signal while it writes a conversion, and started
// again over the temporaries of runs that were killed outright. Modules
// are made by modwriter.py.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StoppedRun.h"
#include "TestEnv.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A ProTracker module of 31 samples of 64 KB each at `path`.
void writeModule(const std::string& path) {
    const auto r = testenv::run("cd " + quoted(std::string(KELT_SOURCE_DIR) + "/tests/converter") + " && " +
                                testenv::python() +
                                " -c \"import modwriter\n"
                                "s = [modwriter.smp(name='s%02d' % i, data=[((j * (i + 3)) % 200) - 100 for j in "
                                "range(65536)]) for i in range(31)]\n"
                                "open('" + path + "', 'wb').write(modwriter.mod(s))\"");
    ASSERT_EQ(r.status, 0) << r.output;
}

std::string trackport() { return std::string(KELT_BIN_DIR) + "/trackport"; }

// Every file under a folder with its bytes, by path relative to it.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = testenv::readFile(e.path().string());
    return files;
}

// Stopped while it writes the sample files over those of an earlier
// conversion: the run ends by the signal, no temporary is left, and every
// file is whole: the earlier one or the one a complete run writes.
TEST(TrackportStoppedRun, LeavesNoTemporaryAndEveryFileWhole) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        testenv::ScopedHome tmp;
        writeModule(tmp / "song.mod");
        const std::string out = tmp / "out", folder = out + "/song_mod";
        const auto complete = testenv::run(quoted(trackport()) + " " + quoted(tmp / "song.mod") + " " + quoted(out));
        ASSERT_EQ(complete.status, 0) << complete.output;
        const auto written = filesUnder(folder);
        ASSERT_GT(written.size(), 60u);
        for (const auto& [name, bytes] : written) testenv::writeFile(folder + "/" + name, "earlier");

        const auto run = testenv::stopWhileWriting({trackport(), tmp / "song.mod", out}, folder + "/samples", sig);
        ASSERT_TRUE(run.caught) << "the run never wrote a temporary";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
        EXPECT_EQ(testenv::temporariesIn(folder), std::vector<std::string>{});
        EXPECT_EQ(testenv::temporariesIn(folder + "/samples"), std::vector<std::string>{});
        const auto after = filesUnder(folder);
        EXPECT_EQ(after.size(), written.size());
        for (const auto& [name, bytes] : after) {
            EXPECT_TRUE(bytes == "earlier" || bytes == written.at(name)) << name << " is not whole";
        }
    }
}

// A run removes the temporaries of gone writers in its output folders (of
// any name) and beside the result file (of its name only). A temporary
// carries the first 160 bytes of a longer name, cut at a character.
TEST(TrackportStoppedRun, NextRunRemovesStaleTemporaries) {
    testenv::ScopedHome tmp;
    writeModule(tmp / "song.mod");
    const std::string out = tmp / "out", folder = out + "/song_mod", results = tmp / "results";
    const std::string gone = std::to_string(testenv::goneProcessId());
    const std::string alive = std::to_string(getppid());
    // 159 + 2 + 2 + 4 bytes: byte 160 is inside the first "é".
    const std::string longName = std::string(159, 'a') + "\xC3\xA9\xC3\xA9.txt";
    const struct {
        std::string path;
        bool removed;
        std::string result;
    } cases[] = {
        {folder + "/.song(Paula).sfz." + gone + "-0.tmp", true, "r.txt"},
        {folder + "/samples/.s01." + gone + "-0.tmp", true, "r.txt"},
        {folder + "/samples/.s01.wav." + gone + "-1.tmp", true, "r.txt"},
        {folder + "/samples/.s01." + alive + "-0.tmp", false, "r.txt"},
        {folder + "/samples/.s01." + gone + "-0.tmp.x", false, "r.txt"},
        {folder + "/samples/s01." + gone + "-0.tmp", false, "r.txt"},
        {results + "/.r.txt." + gone + "-0.tmp", true, "r.txt"},
        {results + "/.other.txt." + gone + "-0.tmp", false, "r.txt"},
        {results + "/." + std::string(159, 'a') + "." + gone + "-0.tmp", true, longName},
        {results + "/." + std::string(158, 'a') + "." + gone + "-0.tmp", false, longName},
    };
    for (const std::string& result : {std::string("r.txt"), longName}) {
        SCOPED_TRACE(result);
        for (const auto& c : cases)
            if (c.result == result) testenv::writeFile(c.path, "left");
        const auto r = testenv::run(quoted(trackport()) + " " + quoted(tmp / "song.mod") + " " + quoted(out) + " " +
                                    quoted(results + "/" + result));
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& c : cases)
            if (c.result == result) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
    }
}

}  // namespace
