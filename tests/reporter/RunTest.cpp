// Whole runs of KeltReporter in a temporary HOME, headless, with the
// warning answered through KELT_MESSAGE_WINDOWS.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReporterFixtures.h"

using fixtures::quoted;
namespace fs = std::filesystem;

namespace {

constexpr time_t kMtime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

std::string userName() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

class ReporterRun : public ::testing::Test {
protected:
    std::string data() const { return home_.dataDir(); }
    std::string appDir() const { return data() + "/Vantor/KeltReporter"; }
    std::string desktop() const { return home_ / "Desktop"; }
    std::string bundle() const { return home_ / "Engine/Kelt.bundle"; }
    std::string archive() const { return desktop() + "/Kelt logs " + userName() + ".tar.gz"; }
    std::string reporterLog() const { return appDir() + "/KeltReporter.log"; }

    void writeLog(const std::string& rel, const std::string& text) { testenv::writeFile(data() + "/" + rel, text); }

    // Two products of one vendor, one without names, an engine bundle and
    // log folders holding logs and things that only look like logs.
    void installFixture() {
        home_.writeConfig("com.vantor.kelt",
                          "{'base_dir': r'" + home_ / "Data" + "', 'path': r'" + bundle() +
                              "', 'Products': {'Alpha': {'product': 'Alpha', 'vendor': 'Acme'},"
                              " 'Beta': {'vendor': 'Acme', 'product': 'Beta'}, 'Nameless': {}}}");
        home_.writeConfig("com.Acme.Alpha",
                          "{'base_dir': '/opt/alpha', 'Plugins': {"
                          "'VST': {'com.acme.alpha': {'path': '/vst/Alpha.vst', 'version': '1.2'}},"
                          "'AU': {'com.acme.alpha.au': {'path': '/au/Alpha.component'}}}}");
        home_.writePlist(bundle() + "/Contents/Info.plist", "{'CFBundleVersion': '3.1.4'}");
        testenv::writeFile(bundle() + "/Contents/MacOS/kelt", fixtures::logText(10000, 5));
        fixtures::setModificationTime(bundle(), kMtime);

        writeLog("Vantor/Kelt/engine.log", "engine log\n");
        writeLog("Vantor/Kelt/Kelt Standalone.log", "standalone log\n");
        writeLog("Acme/Alpha/same.log", "alpha same\n");
        writeLog("Acme/Alpha/sub/deep.log", "deep\n");
        writeLog("Acme/Beta/same.log", "beta same\n");
        // Not logs: a name that only contains ".log", a folder, a link.
        writeLog("Acme/Alpha/a.login", "not a log\n");
        writeLog("Acme/Alpha/x.log/inner.txt", "inside a folder\n");
        testenv::writeFile(home_ / "outside.log", "outside\n");
        fs::create_symlink(home_ / "outside.log", data() + "/Acme/Beta/link.log");
        // Left by an earlier run.
        writeLog("Vantor/KeltReporter/old.log", "old\n");
        fs::create_directories(desktop());
    }

    testenv::RunResult runReporter(const std::string& answer = "first", const std::string& before = "") {
        return testenv::run("env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C TZ=UTC KELT_MESSAGE_WINDOWS=" + answer +
                            " sh -c " + quoted(before + "exec " + quoted(std::string(KELT_BIN_DIR) + "/KeltReporter")));
    }

    // The same run with the progress window on a virtual display (GTK keeps
    // its caches until exit: no leak report for the child).
    testenv::RunResult runReporterOnDisplay() {
        testenv::RunResult r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = testenv::run(testenv::xvfbRun() + "env -u WAYLAND_DISPLAY LC_ALL=C TZ=UTC KELT_MESSAGE_WINDOWS=first "
                             "ASAN_OPTIONS=detect_leaks=0 " +
                             quoted(std::string(KELT_BIN_DIR) + "/KeltReporter"));
            if (r.output.find("Xvfb failed to start") == std::string::npos) break;
        }
        return r;
    }

    // The reporter's log as "<level>:<text>" lines, thread ids and times
    // taken out.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream in(testenv::readFile(reporterLog()));
        std::string line;
        while (std::getline(in, line)) {
            size_t a = line.find(':');
            size_t b = a == std::string::npos ? a : line.find(':', a + 1);
            size_t c = b == std::string::npos ? b : line.find(':', b + 1);
            lines.push_back(c == std::string::npos ? line : line.substr(0, a + 1) + line.substr(c + 1));
        }
        return lines;
    }

    std::string tarList(const std::string& gz) {
        auto r = testenv::run("tar -tzf " + quoted(gz));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    std::string extracted(const std::string& gz, const std::string& name) {
        const std::string out = home_ / ".extract";
        fs::remove_all(out);
        fs::create_directories(out);
        auto r = testenv::run("tar -xzf " + quoted(gz) + " --no-same-owner -C " + quoted(out) + " " + quoted(name));
        EXPECT_EQ(r.status, 0) << r.output;
        std::string bytes = testenv::readFile(out + "/" + name);
        fs::remove_all(out);
        return bytes;
    }

    std::string snapshot() {
        auto r = testenv::run("cd " + quoted(home_.path()) + " && find . -ls | sort -k 11");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    fixtures::ReporterHome home_;
};

TEST_F(ReporterRun, GathersLogsIntoTheArchiveAndDescribesTheInstallation) {
    installFixture();
    auto r = runReporter();
    ASSERT_EQ(r.status, 0) << r.output;

    // The archive: gzip and tar accept it, the reporter's log comes first.
    auto test = testenv::run("gzip -t " + quoted(archive()));
    ASSERT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nKelt Standalone.log\ndeep.log\nengine.log\nsame.log\nsame_1.log\n");
    auto verbose = testenv::run("tar -tvzf " + quoted(archive()));
    std::istringstream rows(verbose.output);
    for (std::string row; std::getline(rows, row);) EXPECT_EQ(row.rfind("-rw-r--r-- 501/501 ", 0), 0u) << row;
    // Logs of the same name both arrive.
    EXPECT_EQ(extracted(archive(), "same.log"), "alpha same\n");
    EXPECT_EQ(extracted(archive(), "same_1.log"), "beta same\n");
    EXPECT_EQ(extracted(archive(), "KeltReporter.log"), testenv::readFile(reporterLog()));
    EXPECT_EQ(testenv::readFile(reporterLog()).back(), '@');
    // Nothing but the archive on the desktop.
    std::vector<std::string> onDesktop;
    for (const auto& e : fs::directory_iterator(desktop())) onDesktop.push_back(e.path().filename());
    EXPECT_EQ(onDesktop, std::vector<std::string>{fs::path(archive()).filename()});

    // Gathered logs are gone from their folders; what is not a log stays.
    for (const char* gone : {"Vantor/Kelt/engine.log", "Vantor/Kelt/Kelt Standalone.log", "Acme/Alpha/same.log",
                             "Acme/Alpha/sub/deep.log", "Acme/Beta/same.log", "Vantor/KeltReporter/old.log"})
        EXPECT_FALSE(fs::exists(data() + "/" + gone)) << gone;
    EXPECT_EQ(testenv::readFile(data() + "/Acme/Alpha/a.login"), "not a log\n");
    EXPECT_EQ(testenv::readFile(data() + "/Acme/Alpha/x.log/inner.txt"), "inside a folder\n");
    EXPECT_TRUE(fs::is_symlink(data() + "/Acme/Beta/link.log"));
    EXPECT_EQ(testenv::readFile(home_ / "outside.log"), "outside\n");

    // The log, line by line between its header and footer.
    const std::string kelt = "com.vantor.kelt";
    auto read = [](const std::string& config, const std::string& key, const std::string& value) {
        return std::vector<std::string>{"I:    config : " + config, "I:    key    : " + key,
                                        value.empty() ? "I:    Not found." : "I:    value  : " + value, "I:"};
    };
    std::vector<std::string> expected = {"I:_usrPath : " + data(), "I:_appPath : " + appDir(), "I:Scan Registry:", "I:"};
    auto add = [&expected](const std::vector<std::string>& more) { expected.insert(expected.end(), more.begin(), more.end()); };
    add(read(kelt, "base_dir", home_ / "Data"));
    add({"I:"});
    add(read(kelt, "path", bundle()));
    add({"I:", "I:  Listing Products:"});
    add({"I:", "I:  Alpha"});
    add(read(kelt, "Products.Alpha.product", "Alpha"));
    add(read(kelt, "Products.Alpha.vendor", "Acme"));
    add(read("com.Acme.Alpha", "base_dir", "/opt/alpha"));
    add({"I:", "I:    Listing plugins VST", "I:      id      : com.acme.alpha", "I:      path    : /vst/Alpha.vst",
         "I:      version : 1.2", "I:", "I:    Listing plugins AU", "I:      no AU seems to be installed."});
    add({"I:", "I:  Beta"});
    add(read(kelt, "Products.Beta.product", "Beta"));
    add(read(kelt, "Products.Beta.vendor", "Acme"));
    add(read("com.Acme.Beta", "base_dir", ""));
    add({"I:", "I:    Listing plugins VST", "I:      no VST seems to be installed.", "I:    Listing plugins AU",
         "I:      no AU seems to be installed."});
    add({"I:", "I:  Nameless"});
    add(read(kelt, "Products.Nameless.product", ""));
    add(read(kelt, "Products.Nameless.vendor", ""));
    add(read("com..", "base_dir", ""));
    add({"I:", "I:    Listing plugins VST", "I:      no VST seems to be installed.", "I:    Listing plugins AU",
         "I:      no AU seems to be installed."});
    add({"I:", "I:  Listing Converters:", "I:"});
    const std::string size = std::to_string(fs::file_size(bundle() + "/Contents/Info.plist") + 10000);
    add({"I:Kelt info:", "I:", "I:  " + bundle(), "I:  Version : 3.1.4", "I:  Time    : mtime : Tue Nov 14 22:13:20 2023",
         "I:  Size    : " + size,
         "I:  MD5     : Info.plist " + fixtures::md5sumOf(bundle() + "/Contents/Info.plist") + " kelt " +
             fixtures::md5sumOf(bundle() + "/Contents/MacOS/kelt") + " ",
         "I:"});
    add({"I:Getting Logs:", "I:", "I:  Kelt:", "I:    " + data() + "/Vantor/Kelt/Kelt Standalone.log",
         "I:    " + data() + "/Vantor/Kelt/engine.log", "I:", "I:  Alpha:", "I:    " + data() + "/Acme/Alpha/same.log",
         "I:    " + data() + "/Acme/Alpha/sub/deep.log", "I:", "I:  Beta:", "I:    " + data() + "/Acme/Beta/same.log",
         "I:", "I:  Nameless:", "E:    vendor \"\" and product \"\" do not name a log folder; no logs gathered", "I:"});

    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find(reporterLog() + " opened on: "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "I:" + std::string(79, '-'));
    // The footer: a rule, the closing line, the end mark.
    std::vector<std::string> body(lines.begin() + 2, lines.end() - 3);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(lines[lines.size() - 3], "I:" + std::string(79, '-'));
    EXPECT_NE(lines[lines.size() - 2].find(reporterLog() + " closed on: "), std::string::npos);
    EXPECT_EQ(lines.back(), "@");
}

TEST_F(ReporterRun, WithTheProgressWindowOnADisplayTheArchiveIsTheSame) {
    installFixture();
    auto r = runReporterOnDisplay();
    ASSERT_EQ(r.status, 0) << r.output;
    auto test = testenv::run("gzip -t " + quoted(archive()));
    ASSERT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nKelt Standalone.log\ndeep.log\nengine.log\nsame.log\nsame_1.log\n");
    // Nothing but log lines in the log.
    for (const std::string& line : logLines()) EXPECT_TRUE(line.rfind("I:", 0) == 0 || line.rfind("E:", 0) == 0 || line == "@") << line;
}

TEST_F(ReporterRun, SecondRunKeepsTheFirstArchiveUnderItsDate) {
    installFixture();
    ASSERT_EQ(runReporter().status, 0);
    const std::string first = testenv::readFile(archive());
    fixtures::setModificationTime(archive(), kMtime);
    writeLog("Vantor/Kelt/later.log", "later\n");

    auto r = runReporter();
    ASSERT_EQ(r.status, 0) << r.output;
    // "%x %X" in the C locale: 11/14/23 22:13:20.
    const std::string dated = desktop() + "/Kelt logs " + userName() + "(11-14-23 22_13_20).tar.gz";
    EXPECT_EQ(testenv::readFile(dated), first);
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nlater.log\n");
}

TEST_F(ReporterRun, CancelChangesNothing) {
    installFixture();
    const std::string before = snapshot();
    auto r = runReporter("second");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[Ok/Cancel] -> Cancel"), std::string::npos) << r.output;
    EXPECT_EQ(snapshot(), before);
}

// Without a data folder or a Desktop the run stops before any log is
// touched, with a message naming what is missing.
TEST_F(ReporterRun, MissingFoldersStopTheRunBeforeAnyLogIsTouched) {
    installFixture();
    fs::remove_all(desktop());
    testenv::writeFile(home_ / "not-a-folder", "");
    struct Row {
        std::string before;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"", "Alert: Kelt Reporter: Cannot find the Desktop folder. No logs were gathered."},
        {"mkdir -p Desktop; export XDG_DATA_HOME=" + home_ / "not-a-folder" + "; ",
         "Alert: Kelt Reporter: Cannot find the user's data folder. No logs were gathered."},
    };
    for (const Row& row : rows) {
        auto r = runReporter("first", "cd " + home_.path() + "; " + row.before);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_TRUE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
        EXPECT_TRUE(fs::exists(appDir() + "/old.log"));
        EXPECT_FALSE(fs::exists(reporterLog()));
        EXPECT_FALSE(fs::exists(desktop() + "/Kelt logs.tar"));
        EXPECT_FALSE(fs::exists(archive()));
    }
}

// Names that the data folder's rule refuses, and the reporter's own folder,
// gather nothing: no log outside a product's own folder moves.
TEST_F(ReporterRun, HostileProductNamesGatherNothing) {
    installFixture();
    home_.writeConfig("com.vantor.kelt",
                      "{'Products': {"
                      "'Up': {'vendor': '..', 'product': '.'},"
                      "'Dot': {'vendor': '.', 'product': 'Vantor'},"
                      "'Slash': {'vendor': 'Acme/../..', 'product': 'x'},"
                      "'Self': {'vendor': 'Vantor', 'product': 'KeltReporter'}}}");
    testenv::writeFile(home_ / ".local/victim.log", "victim\n");
    auto r = runReporter();
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string log = testenv::readFile(reporterLog());
    for (const std::string& line :
         {std::string("vendor \"..\" and product \".\" do not name a log folder"),
          std::string("vendor \".\" and product \"Vantor\" do not name a log folder"),
          std::string("vendor \"Acme/../..\" and product \"x\" do not name a log folder"),
          appDir() + " is the reporter's own folder"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(testenv::readFile(home_ / ".local/victim.log"), "victim\n");
    EXPECT_EQ(testenv::readFile(data() + "/Acme/Alpha/same.log"), "alpha same\n");
    // Only the engine's logs were gathered.
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nKelt Standalone.log\nengine.log\n");
}

// A log that cannot be copied (here: beyond the file size limit) stays in
// its folder and is not archived.
TEST_F(ReporterRun, LogThatCannotBeCopiedStaysAndIsNotArchived) {
    installFixture();
    writeLog("Vantor/Kelt/big.log", fixtures::logText(300 * 1024, 4));
    auto r = runReporter("first", "trap \"\" XFSZ; ulimit -f 128; ");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(data() + "/Vantor/Kelt/big.log"));
    EXPECT_EQ(fs::file_size(data() + "/Vantor/Kelt/big.log"), 300u * 1024);
    const std::vector<std::string> lines = logLines();
    const std::string error =
        "E:error copying file " + data() + "/Vantor/Kelt/big.log to " + appDir() + "/big.log";
    EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end()) << testenv::readFile(reporterLog());
    EXPECT_EQ(tarList(archive()).find("big.log"), std::string::npos);
    EXPECT_FALSE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
}

}  // namespace
