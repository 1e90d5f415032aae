/*
 * Checks the folder lookups, the temporary names and the two openers against real folders on disk.
 * A test that depends on HOME first makes a ScopedHome, which clears the variables the lookups
 * read, and only then sets the ones it studies; its destructor puts the old values back. The
 * temporary-folder tests start the system_child program instead of calling in process, since the
 * answer they study is kept for the life of a process and has to start from nothing. The opener
 * tests put a script first in PATH and read back the arguments it wrote down.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "VTC/PlatformFolders.h"

namespace fs = std::filesystem;

namespace {

// Every entry under `root` with its modification time, to tell that a call
// created or touched nothing.
std::set<std::string> snapshot(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        // lstat reads the entry itself, so a symbolic link counts with its own time and not that
        // of its target.
        lstat(e.path().c_str(), &st);
        out.insert(e.path().string() + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec));
    }
    return out;
}

const std::string kBin = KELT_BIN_DIR;

}  // namespace

TEST(UserDataFolder, CreatesVendorAndProductOnceUnderLocalShare) {
    testenv::ScopedHome home;
    // The comma and the spaces belong to the vendor's folder name and have to come through
    // unchanged.
    const std::string expected = home / ".local/share/Vantor Sound Design, Inc/blipforge";

    EXPECT_EQ(setUserPathVendorProduct("Vantor Sound Design, Inc", "blipforge"), expected);
    EXPECT_TRUE(fs::is_directory(expected));

    // The first call has made the folders, so the second may only find them. The pause puts a
    // later write at a visibly later time; without it a touched folder could keep the same time
    // stamp and pass.
    auto before = snapshot(home.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(setUserPathVendorProduct("Vantor Sound Design, Inc", "blipforge"), expected);
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST(UserDataFolder, FollowsAbsoluteXdgDataHomeOnly) {
    testenv::ScopedHome home;
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    EXPECT_EQ(setUserPathVendorProduct("Vantor", "KeltReporter"), home / "data/Vantor/KeltReporter");
    // A relative value counts as unset: the answer goes back to .local/share under HOME, not to
    // the folder used a moment ago.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(setUserPathVendorProduct("Vantor", "KeltReporter"), home / ".local/share/Vantor/KeltReporter");
    // getUserPath answers only for a folder that exists; here the call above has created
    // .local/share.
    EXPECT_EQ(getUserPath(), home / ".local/share");
}

TEST(UserDataFolder, RefusesNamesThatAreNotOneAsciiFolderName) {
    struct Row {
        std::string vendor, product;
    };
    // The first product holds a two-byte UTF-8 letter. The dot names and the slash would lead to
    // another folder than one directly below the vendor, and 256 characters is one more than the
    // longest name accepted below.
    const std::vector<Row> rows = {
        {"Vantor", "blipf\xc3\xb6rge"}, {"Vantor", ""},      {"", "blipforge"},     {"Vantor", ".."},
        {"..", "etc"},                   {"Vantor", "a/b"},   {"Vantor", "."},      {"Vantor", std::string(256, 'x')},
    };
    for (const auto& r : rows) {
        // A new home for each row keeps a folder made by one row from being blamed on the next.
        testenv::ScopedHome home;
        EXPECT_EQ(setUserPathVendorProduct(r.vendor, r.product), "") << r.vendor << " / " << r.product;
        EXPECT_FALSE(fs::exists(home / ".local/share")) << "nothing is created for " << r.product;
    }
    // The limit from the other side: 255 characters still make a valid name.
    testenv::ScopedHome home;
    EXPECT_EQ(setUserPathVendorProduct("Vantor", std::string(255, 'x')), home / ".local/share/Vantor/" + std::string(255, 'x'));
}

TEST(UserDataFolder, FileInTheWayGivesEmptyButKeepsTheVendorFolder) {
    testenv::ScopedHome home;
    // writeFile creates the parent folders, so Vantor is a real folder here and only the product's
    // place is taken by a file.
    testenv::writeFile(home / ".local/share/Vantor/blipforge", "not a folder");
    EXPECT_EQ(setUserPathVendorProduct("Vantor", "blipforge"), "");
    // Now the file sits one level higher, where the vendor folder would go. It must survive the
    // failed call as a file.
    testenv::writeFile(home / ".local/share/Blocked", "not a folder");
    EXPECT_EQ(setUserPathVendorProduct("Blocked", "blipforge"), "");
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/Blocked"));
}

TEST(UserFolders, AnswerExistingFoldersOnly) {
    testenv::ScopedHome home;
    // A fresh home has neither folder, and the lookups say so with an empty string instead of
    // naming a path that is not there.
    EXPECT_EQ(getUserPath(), "");
    EXPECT_EQ(getUserDesktop(), "");
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / "Desktop");
    EXPECT_EQ(getUserPath(), home / ".local/share");
    EXPECT_EQ(getUserDesktop(), home / "Desktop");
    fs::create_directories(home / "Schreibtisch");
    // Desktop still exists at this point, so the answer shows that the variable is preferred to
    // it.
    setenv("XDG_DESKTOP_DIR", (home / "Schreibtisch").c_str(), 1);
    EXPECT_EQ(getUserDesktop(), home / "Schreibtisch");
}

// A translated desktop is named only in user-dirs.dirs, in the form that
// xdg-user-dirs-update writes.
TEST(UserFolders, DesktopNamedByUserDirsFile) {
    struct Row {
        std::string file;      // contents of user-dirs.dirs
        std::string desktop;   // expected, relative to HOME ("" = the home folder)
    };
    // The usable rows cover spaces around the key and the equals sign, escaped quotes, a trailing
    // slash that is dropped and a later line that replaces an earlier one. The unusable ones
    // include near misses: XDG_DESKTOP_DIRS only begins like the key, and $HOMEX only begins like
    // $HOME.
    const std::vector<Row> rows = {
        {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "/Schreibtisch"},
        {"  XDG_DESKTOP_DIR = \"$HOME/Bureau\"\n", "/Bureau"},
        {"XDG_DESKTOP_DIR=\"$HOME/Mein \\\"Tisch\\\"\"\n", "/Mein \"Tisch\""},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/New/\"\n", "/New"},
        // Not usable: the ordinary Desktop stands.
        {"XDG_DESKTOP_DIRS=\"$HOME/Other\"\n", "/Desktop"},
        {"XDG_DESKTOP_DIR=\"relative/Desk\"\n", "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/Desk\"\n", "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Unclosed\n", "/Desktop"},
    };
    for (const auto& r : rows) {
        testenv::ScopedHome home;
        testenv::writeFile(home / ".config/user-dirs.dirs", r.file);
        // The named folder has to exist to be given as an answer. Desktop is made for every row
        // too, so a usable entry has to win over it and an unusable one has something to fall back
        // on.
        fs::create_directories(home.path() + r.desktop);
        fs::create_directories(home / "Desktop");
        EXPECT_EQ(getUserDesktop(), home.path() + r.desktop) << r.file;
    }

    // An absolute entry, read from an absolute XDG_CONFIG_HOME; the
    // environment variable still wins over the file.
    testenv::ScopedHome home;
    fs::create_directories(home / "elsewhere/Desk");
    fs::create_directories(home / "fromenv");
    // The slash operator binds tighter than plus, so the full path under the home is built first
    // and then put between the quotes.
    testenv::writeFile(home / "cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + home / "elsewhere/Desk" + "\"\n");
    setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    EXPECT_EQ(getUserDesktop(), home / "elsewhere/Desk");
    setenv("XDG_DESKTOP_DIR", (home / "fromenv").c_str(), 1);
    EXPECT_EQ(getUserDesktop(), home / "fromenv");
}

TEST(UserFolders, UserNameAndProcessName) {
    auto id = testenv::run("id -un");
    ASSERT_EQ(id.status, 0);
    // Cuts the line end that id prints after the name.
    std::string name = id.output.substr(0, id.output.find('\n'));
    EXPECT_EQ(getUserName(), name);
    // The expected text is the name of this test program, so renaming the program means changing
    // it here.
    EXPECT_EQ(PGetCurrentApplicationPath(nullptr), "system_folders_test");
    EXPECT_EQ(getSandboxResourcePath(), "");
}

TEST(TempFolder, CreatedPrivateCachedAndNamesReserved) {
    testenv::ScopedHome home;
    const std::string first = home / "tmp/a";
    const std::string second = home / "tmp-b";
    fs::create_directories(second);
    // The assignment before the command sets TMPDIR for the child alone. The second folder goes in
    // as an argument, and the child prints a folder, a name, a folder and two more names, one per
    // line.
    std::string cmd = "TMPDIR='" + first + "' '" + kBin + "/system_child' tempdir '" + second + "'";
    auto r = testenv::run(cmd);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string dir1, name0, dir2, name1, name2;
    std::getline(lines, dir1);
    std::getline(lines, name0);
    std::getline(lines, dir2);
    std::getline(lines, name1);
    std::getline(lines, name2);

    EXPECT_EQ(dir1, first);
    EXPECT_EQ(dir2, first) << "the first answer is kept for the process";
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_NE(name1, name2);
    for (const auto& n : {name0, name1, name2}) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(n.rfind(first + "/vng", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".tmp") << n;
        // A name is handed out with its file already created, empty and private, so that nobody
        // else can take the name first. lstat keeps a link from passing as a regular file.
        ASSERT_EQ(lstat(n.c_str(), &st), 0) << n;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(TempFolder, FailedLookupGivesBareNamesAndIsTriedAgain) {
    testenv::ScopedHome home;
    testenv::writeFile(home / "blocker", "a file where a folder should be");
    // No folder can be created below a regular file, so this lookup fails whatever the user's
    // rights are.
    const std::string blocked = home / "blocker/tmp";
    const std::string usable = home / "tmp";
    std::string cmd = "TMPDIR='" + blocked + "' '" + kBin + "/system_child' tempdir '" + usable + "'";
    auto r = testenv::run(cmd);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string dir1, name0, dir2, name1;
    std::getline(lines, dir1);
    std::getline(lines, name0);
    std::getline(lines, dir2);
    std::getline(lines, name1);
    EXPECT_EQ(dir1, "");
    // With an empty folder in front, the name starts at the slash.
    EXPECT_EQ(name0.rfind("/vng", 0), 0u) << name0;
    EXPECT_FALSE(fs::exists(name0)) << "nothing is created at the root";
    // The failure was not kept: the same process finds the usable folder on its next attempt.
    EXPECT_EQ(dir2, usable);
    EXPECT_EQ(name1.rfind(usable + "/vng", 0), 0u) << name1;
}

namespace {

// A stand-in xdg-open first in PATH that appends its arguments, one per
// line, to a file.
struct FakeOpener {
    // PATH is not among the variables ScopedHome restores, so this object saves it and puts it
    // back. Declare it after the home it is given, so that PATH is restored before the folder with
    // the script is removed.
    explicit FakeOpener(const testenv::ScopedHome& home) : log(home / "opened.txt") {
        fs::create_directories(home / "bin");
        testenv::writeFile(home / "bin/xdg-open",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
        // writeFile does not make the script executable, and a PATH search needs it to be.
        fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        savedPath = old ? old : "";
        // The old PATH stays behind the new folder, so other commands are still found.
        setenv("PATH", (home / "bin:" + savedPath).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", savedPath.c_str(), 1); }

    // Waits until `count` lines arrived (the opener runs in the background).
    std::vector<std::string> waitForLines(size_t count) {
        std::vector<std::string> lines;
        // At most 500 rounds of 10 ms, about five seconds. After that the lines found so far are
        // returned, so callers check the count themselves.
        for (int i = 0; i < 500; ++i) {
            // Each round reads the whole file again from its start. A file not yet written reads
            // as empty.
            lines.clear();
            std::istringstream in(testenv::readFile(log));
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    std::string log;
    std::string savedPath;
};

}  // namespace

TEST(StartBrowser, PassesValidUrlsAsOneArgumentAndIgnoresTheRest) {
    testenv::ScopedHome home;
    FakeOpener opener(home);
    for (const char* ignored : {"not a url", "", "-x:y", "http:", "https://example.com/a b", "1http://x",
                                "https://example.com/\xc3\xa9"})
        startBrowser(ignored);
    // Holds a semicolon, an expansion, a command substitution and both quotes, which a shell would
    // act on; the opener must get them as plain text in one argument.
    const std::string tricky = "https://example.com/?q=1;touch${IFS}pwned&x=$(id)'\"";
    startBrowser(tricky);
    auto lines = opener.waitForLines(1);
    // The ignored addresses would arrive in the background as well. The extra wait gives a stray
    // line time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lines = opener.waitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], tricky);
    EXPECT_FALSE(fs::exists(home / "pwned"));
}

TEST(StartEditor, HandsOverAnEncodedFileUrl) {
    testenv::ScopedHome home;
    FakeOpener opener(home);
    startEditor("/data/My Song;1.kelt");
    auto lines = opener.waitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    // The space becomes %20 and the semicolon %3B, while the slashes stay as they are.
    EXPECT_EQ(lines[0], "file:///data/My%20Song%3B1.kelt");

    // A relative name is completed from the current folder, so the test moves into the home for
    // the call and goes back before that folder is removed.
    fs::path cwd = fs::current_path();
    fs::current_path(home.path());
    // The leading dash would look like an option if the name were passed on as it is; inside a
    // file URL it cannot.
    startEditor("-rf notes.txt");
    fs::current_path(cwd);
    // The log keeps growing, so the second call's line is waited for as line two and read at index
    // 1.
    lines = opener.waitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "file://" + home.path() + "/-rf%20notes.txt");
}
