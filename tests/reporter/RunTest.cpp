// Whole runs of KeltReporter in a temporary HOME, headless, with the
// warning answered through KELT_MESSAGE_WINDOWS.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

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

// Runs the real reporter program in a temporary home and judges what it leaves: exit status,
// messages, log, archive and the logs it should have moved or kept. A scene object builds the
// folders, starts the program through a shell and offers helpers to read the results. Most tests
// follow the same path: install the fixture, change one thing, run, then compare with literal text
// or with what tar, gzip and Python read. Archive names contain the user's name, so a scene that
// switches user must do so before it asks for them. This time stamp makes dated names and logged
// times predictable.
constexpr time_t kMtime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

std::string userName() {
    struct passwd* pw = getpwuid(getuid());
    // An account without a passwd entry gives an empty name.
    return pw ? pw->pw_name : "";
}

// A temporary HOME with the reporter's folders and helpers to run it and
// judge what it left.
class ReporterScene {
public:
    std::string data() const { return home_.dataDir(); }
    std::string appDir() const { return data() + "/Vantor/KeltReporter"; }
    std::string desktop() const { return home_ / "Desktop"; }
    std::string bundle() const { return home_ / "Engine/Kelt.bundle"; }
    // Depends on user_, which runAsOrdinaryUser may change; a path taken before that call can
    // differ from the one the reporter writes.
    std::string archive() const { return desktop() + "/Kelt logs " + user_ + ".tar.gz"; }
    std::string reporterLog() const { return appDir() + "/KeltReporter.log"; }

    void writeLog(const std::string& rel, const std::string& text) { testenv::writeFile(data() + "/" + rel, text); }

    // Two products of one vendor, one without names, an engine bundle and
    // log folders holding logs and things that only look like logs.
    void installFixture() {
        // "Nameless" has neither vendor nor product, so the run must cope with empty names.
        home_.writeConfig("com.vantor.kelt",
                          "{'base_dir': r'" + home_ / "Data" + "', 'path': r'" + bundle() +
                              "', 'Products': {'Alpha': {'product': 'Alpha', 'vendor': 'Acme'},"
                              " 'Beta': {'vendor': 'Acme', 'product': 'Beta'}, 'Nameless': {}}}");
        // The AU plug-in has no version, so the log is expected to say that no AU is installed.
        home_.writeConfig("com.Acme.Alpha",
                          "{'base_dir': '/opt/alpha', 'Plugins': {"
                          "'VST': {'com.acme.alpha': {'path': '/vst/Alpha.vst', 'version': '1.2'}},"
                          "'AU': {'com.acme.alpha.au': {'path': '/au/Alpha.component'}}}}");
        home_.writePlist(bundle() + "/Contents/Info.plist", "{'CFBundleVersion': '3.1.4'}");
        testenv::writeFile(bundle() + "/Contents/MacOS/kelt", fixtures::logText(10000, 5));
        // Set after the bundle's contents are made, because creating an entry in a folder changes
        // the folder's own modification time.
        fixtures::setModificationTime(bundle(), kMtime);

        writeLog("Vantor/Kelt/engine.log", "engine log\n");
        writeLog("Vantor/Kelt/Kelt Standalone.log", "standalone log\n");
        // Alpha and Beta both have a same.log, so the two copies collide in one folder and one of
        // them needs another name.
        writeLog("Acme/Alpha/same.log", "alpha same\n");
        writeLog("Acme/Alpha/sub/deep.log", "deep\n");
        writeLog("Acme/Beta/same.log", "beta same\n");
        // Not logs: a name that only contains ".log", a folder, a link.
        writeLog("Acme/Alpha/a.login", "not a log\n");
        writeLog("Acme/Alpha/x.log/inner.txt", "inside a folder\n");
        testenv::writeFile(home_ / "outside.log", "outside\n");
        // The link's name ends in .log and its target lies outside the data folder; neither the
        // link nor the target may be moved.
        fs::create_symlink(home_ / "outside.log", data() + "/Acme/Beta/link.log");
        // Left by an earlier run.
        writeLog("Vantor/KeltReporter/old.log", "old\n");
        fs::create_directories(desktop());
    }

    // Where folder permissions must bind, the reporter runs as an ordinary
    // user (nobody) when the tests run as root, owning the temporary HOME.
    void runAsOrdinaryUser() {
        // Only root needs the switch: permission bits do not stop root, so a folder with mode 0
        // would still be readable.
        if (geteuid() != 0) return;
        auto r = testenv::run("chown -R 65534:65534 " + quoted(home_.path()));
        // A failed assertion returns from this helper only. The caller goes on, with as_ and user_
        // unchanged.
        ASSERT_EQ(r.status, 0) << r.output;
        // A prefix for the command line in runReporter; it drops the user, the group and the
        // supplementary groups.
        as_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        struct passwd* pw = getpwuid(65534);
        // The archive is named after the user who runs the reporter, so the expected name has to
        // follow the switch.
        user_ = pw ? pw->pw_name : "";
    }

    // Runs the reporter through sh with the text in before placed ahead of it. The exec replaces
    // the shell, so limits, ignored signals and redirections set in before carry over, and the
    // status is the reporter's own. The whole text is put in single quotes, so before must not
    // contain any; the callers use double quotes.
    testenv::RunResult runReporter(const std::string& answer = "first", const std::string& before = "") {
        // A run that hangs ends with status 124.
        return testenv::run("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C TZ=UTC KELT_MESSAGE_WINDOWS=" + answer +
                            " sh -c " + quoted(before + "exec " + as_ + quoted(std::string(KELT_BIN_DIR) + "/KeltReporter")));
    }

    // The same run with the progress window on a virtual display (GTK keeps
    // its caches until exit: no leak report for the child).
    testenv::RunResult runReporterOnDisplay() {
        testenv::RunResult r;
        // Tries again only when the virtual display failed to start; a failure of the reporter
        // itself is returned at once.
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
            // The test for npos is needed because npos + 1 is 0: the search would start again at
            // the front and find the first colon a second time.
            size_t b = a == std::string::npos ? a : line.find(':', a + 1);
            size_t c = b == std::string::npos ? b : line.find(':', b + 1);
            // "I:140:12:  Alpha" becomes "I:  Alpha". A line with fewer than three colons, such as
            // the end mark "@", is kept whole.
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
        // Starts from an empty folder, so a file from an earlier call cannot stand in for a member
        // that is missing now.
        fs::remove_all(out);
        fs::create_directories(out);
        // Without --no-same-owner, tar run by root would give the file to the owner recorded in
        // the archive.
        auto r = testenv::run("tar -xzf " + quoted(gz) + " --no-same-owner -C " + quoted(out) + " " + quoted(name));
        EXPECT_EQ(r.status, 0) << r.output;
        std::string bytes = testenv::readFile(out + "/" + name);
        fs::remove_all(out);
        return bytes;
    }

    std::string snapshot() {
        // The listing holds inode, mode, owner, size and time, so a file that was replaced or
        // touched shows up as well as one that was added or removed. The path is the eleventh
        // column, hence the sort key.
        auto r = testenv::run("cd " + quoted(home_.path()) + " && find . -ls | sort -k 11");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    // Its destructor ends the temporary home, so the paths built from it are valid only as long as
    // the scene.
    fixtures::ReporterHome home_;
    std::string user_ = userName();
    // Empty means that the reporter runs as the user who runs the tests.
    std::string as_;
};

// Gives each TEST_F a new scene and lets it call the helpers directly; the table test further down
// makes plain ReporterScene objects instead.
class ReporterRun : public ::testing::Test, public ReporterScene {};

TEST_F(ReporterRun, GathersLogsIntoTheArchiveAndDescribesTheInstallation) {
    installFixture();
    auto r = runReporter();
    ASSERT_EQ(r.status, 0) << r.output;

    // The archive: gzip and tar accept it, the reporter's log comes first.
    auto test = testenv::run("gzip -t " + quoted(archive()));
    ASSERT_EQ(test.status, 0) << test.output;
    // After the reporter's log the names are in byte order, so the capital K comes before
    // "deep.log" and "same.log" before "same_1.log".
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nKelt Standalone.log\ndeep.log\nengine.log\nsame.log\nsame_1.log\n");
    auto verbose = testenv::run("tar -tvzf " + quoted(archive()));
    std::istringstream rows(verbose.output);
    // rfind with position 0 asks whether the row starts with this text. Mode and numeric owner are
    // fixed, whatever account ran the reporter.
    for (std::string row; std::getline(rows, row);) EXPECT_EQ(row.rfind("-rw-r--r-- 501/501 ", 0), 0u) << row;
    // Logs of the same name both arrive.
    EXPECT_EQ(extracted(archive(), "same.log"), "alpha same\n");
    EXPECT_EQ(extracted(archive(), "same_1.log"), "beta same\n");
    // The archived copy must equal the finished file on disk, so the log has to be closed, end
    // mark included, before it is put into the archive.
    EXPECT_EQ(extracted(archive(), "KeltReporter.log"), testenv::readFile(reporterLog()));
    EXPECT_EQ(testenv::readFile(reporterLog()).back(), '@');
    // Nothing but the archive on the desktop.
    std::vector<std::string> onDesktop;
    for (const auto& e : fs::directory_iterator(desktop())) onDesktop.push_back(e.path().filename());
    // This also catches an intermediate tar left on the desktop.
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
    // Builds the four lines that one configuration lookup writes; an empty value stands for a key
    // that was not found.
    auto read = [](const std::string& config, const std::string& key, const std::string& value) {
        return std::vector<std::string>{"I:    config : " + config, "I:    key    : " + key,
                                        value.empty() ? "I:    Not found." : "I:    value  : " + value, "I:"};
    };
    // From here on the expected log is put together in the order in which the reporter writes it,
    // so a section added to the log needs its lines at the same place here.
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
    // Empty vendor and product still make an identifier, "com..", and that lookup finds nothing.
    add(read("com..", "base_dir", ""));
    add({"I:", "I:    Listing plugins VST", "I:      no VST seems to be installed.", "I:    Listing plugins AU",
         "I:      no AU seems to be installed."});
    add({"I:", "I:  Listing Converters:", "I:"});
    // The length of the property list is up to Python's writer, so it is read from disk; the 10000
    // bytes are the kelt file from installFixture.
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
    // The archive is opened only after a successful run, so a failed start shows the program's
    // output instead of a tar error.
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
    // The earlier archive is renamed after its modification time, so that time is fixed to make
    // the new name predictable.
    fixtures::setModificationTime(archive(), kMtime);
    writeLog("Vantor/Kelt/later.log", "later\n");

    auto r = runReporter();
    ASSERT_EQ(r.status, 0) << r.output;
    // "%x %X" in the C locale: 11/14/23 22:13:20.
    const std::string dated = desktop() + "/Kelt logs " + userName() + "(11-14-23 22_13_20).tar.gz";
    // Slashes become hyphens and colons become underscores in the name. The bytes must be those of
    // the first run's archive.
    EXPECT_EQ(testenv::readFile(dated), first);
    // The first run removed the logs it gathered, so the second finds only the one written since.
    EXPECT_EQ(tarList(archive()), "KeltReporter.log\nlater.log\n");
}

TEST_F(ReporterRun, CancelChangesNothing) {
    installFixture();
    // Taken after the fixture is complete, so that a difference can only come from the run.
    const std::string before = snapshot();
    // "second" chooses the second button, Cancel, as the text expected below shows.
    auto r = runReporter("second");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[Ok/Cancel] -> Cancel"), std::string::npos) << r.output;
    // Compares the whole home, so a new folder or log file would fail the test as well. Cancelling
    // still counts as success, status 0.
    EXPECT_EQ(snapshot(), before);
}

// Without a data folder or a Desktop the run stops before any log is
// touched, with a message naming what is missing.
TEST_F(ReporterRun, MissingFoldersStopTheRunBeforeAnyLogIsTouched) {
    installFixture();
    fs::remove_all(desktop());
    // An ordinary file, used below as the data folder to make that lookup fail.
    testenv::writeFile(home_ / "not-a-folder", "");
    struct Row {
        std::string before;
        const char* message;
    };
    // The order matters: the first row needs the Desktop to be missing, and the second creates it,
    // so that only the data folder is at fault.
    const std::vector<Row> rows = {
        {"", "Alert: Kelt Reporter: Cannot find the Desktop folder. No logs were gathered."},
        {"mkdir -p Desktop; export XDG_DATA_HOME=" + home_ / "not-a-folder" + "; ",
         "Alert: Kelt Reporter: Cannot find the user's data folder. No logs were gathered."},
    };
    for (const Row& row : rows) {
        // The change of folder makes the relative "mkdir -p Desktop" in the second row act inside
        // the temporary home.
        auto r = runReporter("first", "cd " + home_.path() + "; " + row.before);
        ASSERT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_TRUE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
        // The log of an earlier run is still there, so the reporter had not yet begun to clear its
        // own folder.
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
    // Replaces the product list, so Alpha and Beta are no longer named and their logs have to
    // stay.
    home_.writeConfig("com.vantor.kelt",
                      "{'Products': {"
                      "'Up': {'vendor': '..', 'product': '.'},"
                      "'Dot': {'vendor': '.', 'product': 'Vantor'},"
                      "'Slash': {'vendor': 'Acme/../..', 'product': 'x'},"
                      "'Self': {'vendor': 'Vantor', 'product': 'KeltReporter'}}}");
    // Where the "Up" entry would lead if its names were simply joined: the data folder is
    // .local/share, and "../." from there is .local.
    testenv::writeFile(home_ / ".local/victim.log", "victim\n");
    auto r = runReporter();
    // Refused names do not make the run fail; they are reported in the log and the other logs are
    // still archived.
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
// its folder and is not archived; the archive is made, but the run does not
// report full success: it names the log and answers 3.
TEST_F(ReporterRun, LogThatCannotBeCopiedStaysAndIsNotArchived) {
    installFixture();
    writeLog("Vantor/Kelt/big.log", fixtures::logText(300 * 1024, 4));
    // The ignored signal turns a write beyond the limit into an error instead of ending the
    // program. With 512-byte blocks, 128 of them are 64 KiB, well below the log's 300 KiB.
    auto r = runReporter("first", "trap \"\" XFSZ; ulimit -f 128; ");
    ASSERT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("Alert: Kelt Reporter: 1 log file(s) could not be gathered and are not in " + archive() +
                            "; they stay where they were: " + data() + "/Vantor/Kelt/big.log [OK]"),
              std::string::npos)
        << r.output;
    // The archive was still made, so its path is printed in spite of status 3.
    EXPECT_NE(r.output.find(archive() + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(data() + "/Vantor/Kelt/big.log"));
    // The original must be whole: a copy that failed half-way may not cost any of its bytes.
    EXPECT_EQ(fs::file_size(data() + "/Vantor/Kelt/big.log"), 300u * 1024);
    const std::vector<std::string> lines = logLines();
    const std::string error =
        "E:error copying file " + data() + "/Vantor/Kelt/big.log to " + appDir() + "/big.log";
    // The comparison is with whole lines, so the message has to match exactly, level included.
    EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end()) << testenv::readFile(reporterLog());
    EXPECT_EQ(tarList(archive()).find("big.log"), std::string::npos);
    // One log that fails does not hold back the others; they are archived and removed as usual.
    EXPECT_FALSE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
}

// Every log file under a folder with its bytes, by path relative to it.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    // The iterator would throw for a folder that does not exist, so that case answers an empty
    // map.
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".log")
            files[fs::relative(e.path(), folder).string()] = testenv::readFile(e.path().string());
    return files;
}

// Lines of a log that are not "<I|W|E>:<digits>:<digits>:<text>" (the end
// mark "@" excepted).
std::vector<std::string> malformedLines(const std::string& log) {
    std::vector<std::string> bad;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line == "@") continue;
        // As in logLines, a colon that was not found is passed along as npos, since npos + 1 would
        // start the search again at 0.
        size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1),
               c = b == std::string::npos ? b : line.find(':', b + 1);
        auto digits = [&line](size_t from, size_t to) {
            // An empty range is refused, so "I::5:text" counts as malformed.
            return to > from && std::all_of(line.begin() + from, line.begin() + to, [](char ch) { return ch >= '0' && ch <= '9'; });
        };
        // The level is one character, so the first colon must be at index 1. An empty line has no
        // colon and fails here too.
        if (a != 1 || std::string("IWE").find(line[0]) == std::string::npos || c == std::string::npos ||
            !digits(a + 1, b) || !digits(b + 1, c))
            bad.push_back(line);
    }
    return bad;
}

// Nothing lost, nothing written through a link, no hang, the right status:
// each row sets up one situation, runs the reporter once (and again where
// the first run must fail), and checks that every log it started with is
// either in a complete archive or still where it was.
TEST(ReporterRuns, HostileSituationsLoseNothing) {
    struct Row {
        const char* what;
        // Runs after installFixture and before the reporter; it may replace what the fixture made.
        std::function<void(ReporterScene&)> setUp;
        std::string before;  // shell text run before the reporter
        // The status expected from the first run only; a check that runs the reporter again tests
        // that status itself.
        int status;
        // Gets the scene after the run together with the program's output, and does the
        // comparisons of its row.
        std::function<void(ReporterScene&, const testenv::RunResult&)> check;
    };
    // Each text is 40 KiB: one alone fits under a 64 KiB limit, while a tar holding both does not.
    const std::string bigA = fixtures::logText(40 * 1024, 1), bigB = fixtures::logText(40 * 1024, 2);
    // The first 110 bytes are the same, so a cut at 100 gives both the same name and something
    // must tell them apart.
    const std::string longA = std::string(110, 'n') + "-first.log", longB = std::string(110, 'n') + "-second.log";
    // Log names of 254 and 255 bytes whose stems are two-byte characters, so
    // that a cut in the middle of one would show.
    std::string wide254, wide255 = "x";
    // 125 characters of two bytes are 250 bytes; with ".log" that makes 254. The other name begins
    // with "x", which makes 255 and moves each character by one byte, so a cut at a fixed place
    // falls inside a character in one of the two.
    for (int i = 0; i < 125; ++i) wide254 += "\xc3\xa9";
    wide255 += wide254;
    wide254 += ".log";
    wide255 += ".log";
    // Written to the log unchanged, the first name would break its line and the rest would look
    // like an error entry of its own.
    const std::string forged = "evil\nE:1:2:forged.log", noisy = "bell\x07\x1b[31m\r\t.log";
    const std::vector<Row> rows = {
        {"a Desktop too small for the archive: nothing removed, no partial archive, non-zero exit",
         [&](ReporterScene& t) {
             t.writeLog("Vantor/Kelt/a.log", bigA);
             t.writeLog("Vantor/Kelt/b.log", bigB);
         },
         "trap \"\" XFSZ; ulimit -f 128; ", 1,
         [&](ReporterScene& t, const testenv::RunResult& r) {
             // The single copies stay under the limit and succeed; it is the tar on the Desktop
             // that cannot be completed.
             EXPECT_NE(r.output.find("Alert: Kelt Reporter: Cannot write " + t.desktop() + "/Kelt logs.tar"),
                       std::string::npos) << r.output;
             EXPECT_TRUE(fs::is_empty(t.desktop()));
             // The originals are still in place although the copies were made, so removal has to
             // wait until the archive is complete.
             EXPECT_EQ(testenv::readFile(t.data() + "/Vantor/Kelt/a.log"), bigA);
             EXPECT_EQ(testenv::readFile(t.data() + "/Vantor/Kelt/b.log"), bigB);
             EXPECT_EQ(testenv::readFile(t.appDir() + "/a.log"), bigA);
             // The next run archives them all, then they leave their folder.
             auto again = t.runReporter();
             // This run has no limit. It also has to cope with the copies that the failed run left
             // in the reporter's folder.
             ASSERT_EQ(again.status, 0) << again.output;
             EXPECT_EQ(t.extracted(t.archive(), "a.log"), bigA);
             EXPECT_EQ(t.extracted(t.archive(), "b.log"), bigB);
             EXPECT_FALSE(fs::exists(t.data() + "/Vantor/Kelt/a.log"));
         }},
        {"two log names of 120 bytes alike in their first 100: both come back whole",
         [&](ReporterScene& t) {
             t.writeLog("Vantor/Kelt/" + longA, "first\n");
             t.writeLog("Vantor/Kelt/" + longB, "second\n");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             // Python's tarfile: every member's name and bytes.
             const std::string listed = t.home_.python(
                 "import tarfile\n"
                 "a = tarfile.open(r'" + t.archive() + "')\n"
                 "for m in a:\n"
                 "    if len(m.name) > 20: print(len(m.name), m.name[-6:], a.extractfile(m).read())\n");
             // Both names are cut to 100 bytes, and a number before the extension keeps them
             // apart. The script looks only at names longer than 20 characters; the longest of the
             // fixture's names, "Kelt Standalone.log", has 19.
             EXPECT_EQ(listed, "100 ~1.log b'first\\n'\n100 ~2.log b'second\\n'\n");
             // GNU tar extracts both.
             const std::string out = t.home_ / ".x";
             fs::create_directories(out);
             // A second reader, because a name may be stored in a way that one program understands
             // and another does not.
             auto x = testenv::run("tar -xzf " + quoted(t.archive()) + " --no-same-owner -C " + quoted(out));
             ASSERT_EQ(x.status, 0) << x.output;
             std::set<std::string> bodies;
             for (const auto& [name, bytes] : filesUnder(out)) {
                 EXPECT_LE(name.size(), 100u);
                 bodies.insert(bytes);
             }
             // A set counts each text once at most, so the sum is 2 only when both were extracted.
             EXPECT_EQ(bodies.count("first\n") + bodies.count("second\n"), 2u);
         }},
        {"a log name of 250 bytes: gathered, archived under a cut name, removed from its folder",
         [&](ReporterScene& t) { t.writeLog("Vantor/Kelt/" + std::string(246, 'w') + ".log", "wide\n"); }, "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             // 246 letters and the extension make 250 bytes, a valid file name but too long for
             // the 100 bytes that the archive's names are held to.
             EXPECT_FALSE(fs::exists(t.data() + "/Vantor/Kelt/" + std::string(246, 'w') + ".log"));
             const std::string listed = t.home_.python(
                 "import tarfile\n"
                 "a = tarfile.open(r'" + t.archive() + "')\n"
                 "for m in a:\n"
                 "    if m.name.startswith('www'): print(len(m.name), m.name[-6:], a.extractfile(m).read())\n");
             // A shortened name carries a number even when no other name collides with it.
             EXPECT_EQ(listed, "100 ~1.log b'wide\\n'\n");
             const auto lines = t.logLines();
             // Looks for copy errors in the reporter's log, since a long name could also fail on
             // the way into the reporter's folder.
             EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("E:error copying file", 0) == 0; }),
                       0)
                 << testenv::readFile(t.reporterLog());
         }},
        {"a folder (with contents) at the dated copy's name: kept whole, the copy takes another name, the run says so",
         [&](ReporterScene& t) {
             t.runAsOrdinaryUser();  // the archives' names hold the user's name
             // Stands in for an earlier archive; its text is found again below under the name it
             // was moved to.
             testenv::writeFile(t.archive(), "previous archive");
             fixtures::setModificationTime(t.archive(), kMtime);
             // Writing a file below this path makes a folder of the name that the dated copy would
             // take.
             testenv::writeFile(t.desktop() + "/Kelt logs " + t.user_ + "(11-14-23 22_13_20).tar.gz/my work/notes.txt",
                                "notes");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult& r) {
             const std::string dated = t.desktop() + "/Kelt logs " + t.user_ + "(11-14-23 22_13_20)";
             EXPECT_EQ(testenv::readFile(dated + ".tar.gz/my work/notes.txt"), "notes");
             // The name with "_1" shows that the previous archive was neither dropped nor moved
             // into the folder.
             EXPECT_EQ(testenv::readFile(dated + "_1.tar.gz"), "previous archive");
             EXPECT_NE(r.output.find("Alert: Kelt Reporter: " + dated + ".tar.gz is not a file and was left as it is; "
                                     "the previous archive was kept as " + dated + "_1.tar.gz."),
                       std::string::npos) << r.output;
             // Being forced to use another name for the old archive does not stop the new one from
             // being made.
             EXPECT_NE(t.tarList(t.archive()).find("engine.log"), std::string::npos);
         }},
        {"a folder at the tar's name: the system's reason, the folder and every log kept",
         [&](ReporterScene& t) { testenv::writeFile(t.desktop() + "/Kelt logs.tar/mine.txt", "mine"); }, "", 1,
         [&](ReporterScene& t, const testenv::RunResult& r) {
             // The text after the path is the system's own reason, so the user learns why the file
             // could not be written.
             EXPECT_NE(r.output.find("Alert: Kelt Reporter: Cannot write " + t.desktop() + "/Kelt logs.tar: Is a directory."),
                       std::string::npos) << r.output;
             EXPECT_EQ(testenv::readFile(t.desktop() + "/Kelt logs.tar/mine.txt"), "mine");
             EXPECT_FALSE(fs::exists(t.archive()));
             // The run stopped before an archive was complete, so the gathered logs must still be
             // in their folder.
             EXPECT_EQ(testenv::readFile(t.data() + "/Vantor/Kelt/engine.log"), "engine log\n");
         }},
        {"a folder at the archive's name: the system's reason, the folder and every log kept",
         [&](ReporterScene& t) {
             t.runAsOrdinaryUser();
             // Creates a folder at the archive's path, after the user was switched so that the
             // path is the one the reporter will use.
             testenv::writeFile(t.archive() + "/mine.txt", "mine");
         },
         "", 1,
         [&](ReporterScene& t, const testenv::RunResult& r) {
             // The expected text ends at the semicolon; what the message says after it is not
             // fixed by this test.
             EXPECT_NE(r.output.find("Alert: Kelt Reporter: Cannot write " + t.archive() + ": Is a directory;"),
                       std::string::npos) << r.output;
             EXPECT_EQ(testenv::readFile(t.archive() + "/mine.txt"), "mine");
             EXPECT_EQ(testenv::readFile(t.data() + "/Vantor/Kelt/engine.log"), "engine log\n");
         }},
        {"log names holding a line end and other control bytes: every line of the log well formed, both archived",
         [&](ReporterScene& t) {
             t.writeLog("Vantor/Kelt/" + forged, "forged\n");
             t.writeLog("Vantor/Kelt/" + noisy, "noisy\n");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             const std::string log = testenv::readFile(t.reporterLog());
             // An empty result means that each line but the end mark has a level, two numbers and
             // a text.
             EXPECT_EQ(malformedLines(log), std::vector<std::string>{}) << log;
             const auto lines = t.logLines();
             const std::string folder = "I:    " + t.data() + "/Vantor/Kelt/";
             for (const std::string& line :
                  {folder + "evil\\nE:1:2:forged.log", folder + "bell\\x07\\x1b[31m\\r\\t.log"})
                 EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << log;
             // Only the log shows escapes; in the archive the names keep their real bytes, so tar
             // finds them under the original name.
             EXPECT_EQ(t.extracted(t.archive(), forged), "forged\n");
             EXPECT_EQ(t.extracted(t.archive(), noisy), "noisy\n");
             EXPECT_FALSE(fs::exists(t.data() + "/Vantor/Kelt/" + forged));
         }},
        {"two products' logs with the same 254- and 255-byte names: all four gathered, under whole characters",
         [&](ReporterScene& t) {
             // The names are at or next to the usual limit of 255 bytes, so a suffix for the
             // second copy has to replace part of the name.
             t.writeLog("Acme/Alpha/" + wide254, "alpha 254\n");
             t.writeLog("Acme/Alpha/" + wide255, "alpha 255\n");
             t.writeLog("Acme/Beta/" + wide254, "beta 254\n");
             t.writeLog("Acme/Beta/" + wide255, "beta 255\n");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             // The copies' names: valid UTF-8 of at most 255 bytes.
             const std::string copies = t.home_.python(
                 "import os\n"
                 "for n in sorted(os.listdir(os.fsencode(r'" + t.appDir() + "'))):\n"
                 "    if len(n) > 200:\n"
                 "        n.decode('utf-8')\n"
                 "        print(len(n) <= 255, open(os.path.join(os.fsencode(r'" + t.appDir() + "'), n)).read().strip())\n");
             // The script reads names as bytes and decodes them strictly. A name cut inside a
             // character raises an error, and the python helper then reports the failed status.
             std::istringstream rows(copies);
             // A multiset keeps duplicates, so a log copied twice in place of another would be
             // noticed.
             std::multiset<std::string> bodies;
             for (std::string row; std::getline(rows, row);) {
                 EXPECT_EQ(row.rfind("True ", 0), 0u) << row;
                 bodies.insert(row.substr(row.find(' ') + 1));
             }
             EXPECT_EQ(bodies, (std::multiset<std::string>{"alpha 254", "alpha 255", "beta 254", "beta 255"})) << copies;
             // All four in the archive, gone from their folders.
             const std::string archived = t.home_.python(
                 "import tarfile\n"
                 "a = tarfile.open(r'" + t.archive() + "')\n"
                 "print(sorted(a.extractfile(m).read().decode() for m in a if len(m.name.encode()) > 20))\n");
             // The contents identify the logs here, because the names in the archive are shortened
             // and do not tell which product they came from.
             EXPECT_EQ(archived, "['alpha 254\\n', 'alpha 255\\n', 'beta 254\\n', 'beta 255\\n']\n");
             for (const char* folder : {"Acme/Alpha/", "Acme/Beta/"})
                 for (const std::string& name : {wide254, wide255}) EXPECT_FALSE(fs::exists(t.data() + "/" + folder + name));
         }},
        {"a linked log folder and a linked subfolder: their targets are left alone",
         [&](ReporterScene& t) {
             // Real logs outside the data folder; they would be gathered and removed if the
             // reporter followed either link.
             testenv::writeFile(t.home_ / "elsewhere/victim.log", "victim\n");
             testenv::writeFile(t.home_ / "elsewhere/sub/deep.log", "deep victim\n");
             fs::remove_all(t.data() + "/Acme/Alpha");
             // Takes the place of Alpha's whole log folder, while the next link sits inside a
             // folder that is read normally.
             fs::create_directory_symlink(t.home_ / "elsewhere", t.data() + "/Acme/Alpha");
             fs::create_directory_symlink(t.home_ / "elsewhere/sub", t.data() + "/Vantor/Kelt/linked");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             EXPECT_EQ(testenv::readFile(t.home_ / "elsewhere/victim.log"), "victim\n");
             EXPECT_EQ(testenv::readFile(t.home_ / "elsewhere/sub/deep.log"), "deep victim\n");
             // There is a single same.log, Beta's, since Alpha's folder is now a link and its logs
             // are out of reach.
             EXPECT_EQ(t.tarList(t.archive()), "KeltReporter.log\nKelt Standalone.log\nengine.log\nsame.log\n");
             const auto lines = t.logLines();
             const std::string error =
                 "E:    cannot read folder " + t.data() + "/Acme/Alpha: a symbolic link, not followed";
             // The linked product folder gets an error line, so the log explains why nothing came
             // from Alpha.
             EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end());
         }},
        {"links where the archives go: the links are replaced, their targets untouched",
         [&](ReporterScene& t) {
             testenv::writeFile(t.home_ / "target-tar", "tar target\n");
             testenv::writeFile(t.home_ / "target-gz", "gz target\n");
             fs::create_symlink(t.home_ / "target-tar", t.desktop() + "/Kelt logs.tar");
             fs::create_symlink(t.home_ / "target-gz", t.archive());
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             // Opening the link for writing would have overwritten this text, so the reporter has
             // to replace the link itself.
             EXPECT_EQ(testenv::readFile(t.home_ / "target-tar"), "tar target\n");
             EXPECT_EQ(testenv::readFile(t.home_ / "target-gz"), "gz target\n");
             EXPECT_FALSE(fs::is_symlink(t.archive()));
             EXPECT_NE(t.tarList(t.archive()).find("engine.log"), std::string::npos);
             // A second run keeps the first archive under its date; a link
             // of that name is replaced too.
             fixtures::setModificationTime(t.archive(), kMtime);
             const std::string dated = t.desktop() + "/Kelt logs " + t.user_ + "(11-14-23 22_13_20).tar.gz";
             // Placed where the second run will move the first archive, at the name that follows
             // from the time set above.
             fs::create_symlink(t.home_ / "target-gz", dated);
             const std::string first = testenv::readFile(t.archive());
             auto again = t.runReporter();
             ASSERT_EQ(again.status, 0) << again.output;
             EXPECT_EQ(testenv::readFile(t.home_ / "target-gz"), "gz target\n");
             EXPECT_FALSE(fs::is_symlink(dated));
             // The first archive arrived whole under the dated name, as an ordinary file.
             EXPECT_EQ(testenv::readFile(dated), first);
         }},
        {"an unreadable subfolder: one E line naming it, its log stays, the others are archived",
         [&](ReporterScene& t) {
             // The log is written first, because the folder is closed by the mode change that
             // follows. That mode only binds an ordinary user, which the loop below provides.
             t.writeLog("Vantor/Kelt/locked/inside.log", "inside\n");
             ::chmod((t.data() + "/Vantor/Kelt/locked").c_str(), 0);
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             ::chmod((t.data() + "/Vantor/Kelt/locked").c_str(), 0755);
             // The folder's mode was put back just before, as the log could not be read otherwise.
             EXPECT_EQ(testenv::readFile(t.data() + "/Vantor/Kelt/locked/inside.log"), "inside\n");
             const auto lines = t.logLines();
             const std::string error =
                 "E:    cannot read folder " + t.data() + "/Vantor/Kelt/locked: Permission denied";
             // Counted rather than searched for, so that reporting the same folder twice fails as
             // well.
             EXPECT_EQ(std::count(lines.begin(), lines.end(), error), 1);
             EXPECT_EQ(t.tarList(t.archive()),
                       "KeltReporter.log\nKelt Standalone.log\ndeep.log\nengine.log\nsame.log\nsame_1.log\n");
         }},
        {"a FIFO inside the engine bundle: not opened, the run ends",
         [&](ReporterScene& t) { ASSERT_EQ(mkfifo((t.bundle() + "/Contents/MacOS/pipe").c_str(), 0644), 0); },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             // Opening a FIFO for reading waits until there is a writer. None ever comes, so a
             // reporter that opened it would run into the time limit.
             const std::string log = testenv::readFile(t.reporterLog());
             // The line end in the expected text closes the list after kelt, which shows that the
             // pipe got no entry.
             EXPECT_NE(log.find("  MD5     : Info.plist " + fixtures::md5sumOf(t.bundle() + "/Contents/Info.plist") +
                                " kelt " + fixtures::md5sumOf(t.bundle() + "/Contents/MacOS/kelt") + " \n"),
                       std::string::npos) << log;
             EXPECT_NE(t.tarList(t.archive()).find("engine.log"), std::string::npos);
         }},
        {"the engine path names the library file: its size and MD5, no listing error",
         [&](ReporterScene& t) {
             testenv::writeFile(t.home_ / "lib/keltengine.so", fixtures::logText(5000, 9));
             // The new configuration has no products, and its path names a file where the other
             // tests have a bundle folder.
             t.home_.writeConfig("com.vantor.kelt", "{'path': r'" + t.home_ / "lib/keltengine.so" + "'}");
         },
         "", 0,
         [&](ReporterScene& t, const testenv::RunResult&) {
             const std::string log = testenv::readFile(t.reporterLog());
             const std::string lib = t.home_ / "lib/keltengine.so";
             EXPECT_EQ(log.find("FSOpenIterator"), std::string::npos) << log;
             // A single file has no Info.plist and so no version, but its 5000 bytes and its
             // digest are reported as for a bundle with one file.
             for (const std::string& line : {std::string("  Version : Can't get version.\n"), std::string("  Size    : 5000\n"),
                                             "  MD5     : keltengine.so " + fixtures::md5sumOf(lib) + " \n"})
                 EXPECT_NE(log.find(line), std::string::npos) << line << log;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new home for each row, so that files, links and modes from one situation do not reach
        // the next.
        ReporterScene t;
        t.installFixture();
        row.setUp(t);
        // Comes after setUp so that the new owner also gets the files made there. A row that
        // already switched passes through again for the files it made since.
        t.runAsOrdinaryUser();
        const auto start = std::chrono::steady_clock::now();
        auto r = t.runReporter("first", row.before);
        // Does not stop the row, so the checks below still run and show what happened to the logs.
        EXPECT_EQ(r.status, row.status) << r.output;
        // Stricter than the 60 seconds after which runReporter ends the program, so a long wait
        // fails even if the run gets through.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        row.check(t, r);
    }
}

// A log that keeps growing while the reporter copies it: copied as it was
// when the copy began, kept in its folder (it has grown since), and the run
// ends.
TEST_F(ReporterRun, GrowingLogIsCopiedAsItWasAndKept) {
    installFixture();
    const std::string growing = data() + "/Vantor/Kelt/running.log";
    // The file has 64 KiB before the writer starts, which gives the copy a least size that can be
    // checked.
    testenv::writeFile(growing, fixtures::logText(64 * 1024, 3));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(growing, std::ios::app | std::ios::binary);
        const std::string chunk = fixtures::logText(4096, 7);
        while (!stop) {
            // Flushed each time, so the file really grows on disk during the run instead of in the
            // stream's buffer.
            out << chunk << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto r = runReporter();
    stop = true;
    // Comes before the assertion below, which returns on failure: destroying a thread that is
    // still joinable would end the whole test program.
    writer.join();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string archived = extracted(archive(), "running.log");
    const std::string now = testenv::readFile(growing);
    EXPECT_GE(archived.size(), 64u * 1024);
    // The writer went on after the copy was taken, so the file in the folder must be longer than
    // the archived one.
    EXPECT_LT(archived.size(), now.size());
    // The archived bytes must be the beginning of the file, which rules out a copy with gaps or
    // with mixed parts.
    EXPECT_EQ(now.compare(0, archived.size(), archived), 0);
    // Only the log that changed is kept; one that stayed the same is removed as usual.
    EXPECT_FALSE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
}

// Help, unknown arguments and the path of the archive on standard output.
TEST_F(ReporterRun, ArgumentsAndExitStatus) {
    installFixture();
    const struct {
        std::string arguments;
        int status;
        // Only the beginning of the output is compared, so the rest of the help text can change
        // freely.
        std::string starts;
    } cases[] = {
        {"--help", 0, "usage: KeltReporter [--help]\n"},
        {"-h", 0, "usage: KeltReporter [--help]\n"},
        {"--bogus", 2, "KeltReporter: unknown argument --bogus\nusage: KeltReporter [--help]\n"},
        {"--help extra", 2, "KeltReporter: unknown argument extra\nusage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Starts the program directly, as runReporter has no place for arguments.
        auto r = testenv::run("timeout 60 " + quoted(std::string(KELT_BIN_DIR) + "/KeltReporter") + " " + c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << r.output;
        // Neither help nor a wrong argument may start a run: the logs stay and the Desktop stays
        // empty.
        EXPECT_TRUE(fs::exists(data() + "/Vantor/Kelt/engine.log"));
        EXPECT_TRUE(fs::is_empty(desktop()));
    }
    // Standard output holds only the archive's path.
    auto r = runReporter("first", "exec 2> /dev/null; ");
    ASSERT_EQ(r.status, 0) << r.output;
    // Standard error was sent away by the shell before the exec, so the compared text is standard
    // output alone.
    EXPECT_EQ(r.output, archive() + "\n");
}

}  // namespace
