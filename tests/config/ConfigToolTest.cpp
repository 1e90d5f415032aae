// configtool run as a user would run it, with files written and judged by
// plistlib.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "HostilePlist.h"
#include "PlistFixtures.h"
#include "StoppedRun.h"

namespace {

// Runs the configtool program as a separate process on a home with prepared files, then compares
// its exit status, its printed text and the user's file as plistlib reads it. The tool lists the
// all-users string entries, drops those the user already has with the same value, and copies the
// rest. The later tests cover what may go wrong around that: values of another kind, files it
// refuses, wrong arguments, a signal during the save and temporaries left by dead processes.
const std::string kId = "com.vantor.kelt";

// The arguments form one string behind the program's path, so "--help extra" reaches the tool as
// two arguments. An empty string adds no trailing space and means a plain copying run.
testenv::RunResult runTool(const std::string& arguments = "") {
    return testenv::run(std::string(KELT_BIN_DIR) + "/configtool" + (arguments.empty() ? "" : " " + arguments));
}

// Follows one run from reading to saving. An entry is the whole key path with its value: the same
// 'base_dir' in both files cancels out, while 'path' has a different value and is replaced by the
// all-users one.
TEST(ConfigTool, CopiesMissingAllUsersEntries) {
    fixtures::PrefsHome home;
    // The numbers 'version' and 'code' and the array 'list' are there to be passed over; only
    // strings appear in the output and in the copied result.
    home.writePlist(home.systemFile(kId), R"({
        'path': '/Library/Kelt/Kelt.bundle',
        'base_dir': '/Library/Kelt/Data',
        'version': 7,
        'Products': {'ChipA': {'base_dir': '/Library/ChipA', 'code': 7361},
                     'ChipB': {'base_dir': '/Library/ChipB'}},
        'Converters': {'trackport': {'path': '/usr/bin/trackport', 'list': ['a']}},
    })", /*binary=*/true);
    // 'mine' and 'Other' have no counterpart for all users. They must survive and must not be
    // printed, which shows that the tool adds to the user's file and does not replace it.
    home.writePlist(home.userFile(kId), R"({
        'base_dir': '/Library/Kelt/Data',
        'path': '/old/path',
        'Products': {'ChipA': {'base_dir': '/Library/ChipA', 'mine': 'x'}},
        'Other': 1,
    })");

    const auto r = runTool();
    EXPECT_EQ(r.status, 0);
    // Add lines follow the order of the all-users file and join keys and value without a
    // separator. Remove lines name the entries that the user already has. The copies come sorted
    // by key path, with uppercase before lowercase: Converters, Products, path.
    EXPECT_EQ(r.output,
              "Add path/Library/Kelt/Kelt.bundle\n"
              "Add base_dir/Library/Kelt/Data\n"
              "Add ProductsChipAbase_dir/Library/ChipA\n"
              "Add ProductsChipBbase_dir/Library/ChipB\n"
              "Add Converterstrackportpath/usr/bin/trackport\n"
              "Remove base_dir/Library/Kelt/Data\n"
              "Remove ProductsChipAbase_dir/Library/ChipA\n"
              "should copy  | Converters | trackport | path | /usr/bin/trackport\n"
              "/usr/bin/trackport written to user config\n"
              "should copy  | Products | ChipB | base_dir | /Library/ChipB\n"
              "/Library/ChipB written to user config\n"
              "should copy  | path | /Library/Kelt/Kelt.bundle\n"
              "/Library/Kelt/Kelt.bundle written to user config\n");
    // 'ChipA' keeps the user's 'mine' next to the shared entry, so dictionaries are merged level
    // by level. 'Converters' arrives without 'list', because only its string was copied.
    EXPECT_EQ(home.readPlist(home.userFile(kId)), home.asJson(R"({
        'base_dir': '/Library/Kelt/Data',
        'path': '/Library/Kelt/Kelt.bundle',
        'Products': {'ChipA': {'base_dir': '/Library/ChipA', 'mine': 'x'},
                     'ChipB': {'base_dir': '/Library/ChipB'}},
        'Other': 1,
        'Converters': {'trackport': {'path': '/usr/bin/trackport'}},
    })"));

    // A second run finds nothing left to copy.
    const auto again = runTool();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output.find("should copy"), std::string::npos) << again.output;
}

// For rows with a single entry. The row with two entries spells out its own line, since the first
// number counts failures and the second the entries that were to be copied.
const std::string kNotWritten =
    "E: 1 of 1 entries not written: the user's configuration holds another kind of value there\n";

TEST(ConfigTool, Cases) {
    // One byte on either side of the limit. A key of 1023 bytes is copied; one of 1024 is dropped
    // with everything below it, and a value of 1024 bytes is left out without a message.
    const std::string longKey(1024, 'k'), keptKey(1023, 'k'), longValue(1024, 'v');
    // The paths ab/c and a/bc both print as 'abcv', yet both are copied, so entries must not be
    // identified by their joined text. Where the user holds another kind of value, that entry
    // fails and the status is 1, but the remaining ones are still written: in the last row 'Q' is
    // saved although P/k is not.
    const struct {
        const char* what;
        std::string system;  // Python literal, empty for no file
        std::string user;    // Python literal, empty for no file
        std::string output;
        std::string after;  // Python literal, empty for no user file
        // Has a default so that rows for successful runs can leave it out.
        int status = 0;
    } cases[] = {
        {"no all-users file", "", "", "", ""},
        {"same value in both files", "{'path': '/p'}", "{'path': '/p'}", "Add path/p\nRemove path/p\n",
         "{'path': '/p'}"},
        {"entries that run together alike keep their own slots",
         "{'ab': {'c': 'v'}, 'a': {'bc': 'v'}}",
         "",
         "Add abcv\nAdd abcv\n"
         "should copy  | a | bc | v\nv written to user config\n"
         "should copy  | ab | c | v\nv written to user config\n",
         "{'ab': {'c': 'v'}, 'a': {'bc': 'v'}}"},
        {"a long key drops its subtree, a long value is not copied",
         "{'" + longKey + "': {'x': 'lost'}, 'Top': {'" + keptKey + "': 'kept', 'long': '" + longValue + "'}}",
         "",
         "Add Top" + keptKey + "kept\nshould copy  | Top | " + keptKey + " | kept\nkept written to user config\n",
         "{'Top': {'" + keptKey + "': 'kept'}}"},
        {"a user's dictionary is not replaced by a top-level string", "{'path': '/sys'}",
         "{'path': {'x': 'y'}}", "Add path/sys\nshould copy  | path | /sys\n/sys write fail to user config\n" + kNotWritten,
         "{'path': {'x': 'y'}}", 1},
        {"a user's dictionary at the leaf", "{'P': {'k': 'v'}}", "{'P': {'k': {'z': '1'}}}",
         "Add Pkv\nshould copy  | P | k | v\nv write fail to user config\n" + kNotWritten, "{'P': {'k': {'z': '1'}}}", 1},
        {"a user's string where a dictionary is needed", "{'P': {'k': {'z': 'v'}}}", "{'P': {'k': 's'}}",
         "Add Pkzv\nshould copy  | P | k | z | v\nv write fail to user config\n" + kNotWritten, "{'P': {'k': 's'}}", 1},
        {"one entry of two cannot be written", "{'P': {'k': 'v'}, 'Q': 'q'}", "{'P': {'k': {'z': '1'}}}",
         "Add Pkv\nAdd Qq\nshould copy  | P | k | v\nv write fail to user config\nshould copy  | Q | q\n"
         "q written to user config\nE: 1 of 2 entries not written: the user's configuration holds another kind of "
         "value there\n",
         "{'P': {'k': {'z': '1'}}, 'Q': 'q'}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        // An empty literal creates no file at all, which is a different case from a file holding
        // an empty dictionary.
        if (!c.system.empty()) home.writePlist(home.systemFile(kId), c.system);
        if (!c.user.empty()) home.writePlist(home.userFile(kId), c.user);
        const auto r = runTool();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(home.readPlist(home.userFile(kId)), c.after.empty() ? "missing\n" : home.asJson(c.after));
    }
}

TEST(ConfigTool, UnreadableUserFileIsReportedAndKept) {
    fixtures::PrefsHome home;
    home.writePlist(home.systemFile(kId), "{'path': '/sys'}");
    // The reading side is fine in this case and only the target is damaged, so the tool gets as
    // far as listing entries before it finds that it cannot save.
    testenv::writeFile(home.userFile(kId), "not a property list");
    const auto r = runTool();
    EXPECT_EQ(r.status, 1);
    // The reason comes once, between the listing and the copies, and the entry is still reported
    // as failed. The count line for values of another kind does not appear, since that is not the
    // cause here.
    EXPECT_EQ(r.output, "Add path/sys\nE: user configuration not changed: " + home.userFile(kId) +
                            ": not a property list\nshould copy  | path | /sys\n/sys write fail to user config\n");
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), "not a property list");
}

// Printed alone for a help request and after the error line for a wrong argument, so both groups
// of rows share it.
const std::string kUsage =
    "usage: configtool  (no arguments: copies the all-users entries of com.vantor.kelt into your configuration)\n";

TEST(ConfigTool, Arguments) {
    // A wrong argument gives status 2, apart from the 1 used for a failed copy. An unknown
    // argument outweighs a help request: "--help extra" is refused, so the tool cannot stop at the
    // first argument.
    const struct {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"--help", 0, kUsage},
        {"-h", 0, kUsage},
        {"--bogus", 2, "configtool: unknown argument --bogus\n" + kUsage},
        {"path", 2, "configtool: unknown argument path\n" + kUsage},
        {"--help extra", 2, "configtool: unknown argument extra\n" + kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        fixtures::PrefsHome home;
        // Gives the tool something to copy. Without it, the missing user's file at the end would
        // prove nothing.
        home.writePlist(home.systemFile(kId), "{'path': '/sys'}");
        const auto r = runTool(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(home.readPlist(home.userFile(kId)), "missing\n");  // nothing copied
    }
}

// Files the store refuses: the tool says why on an "E: " line, copies
// nothing, leaves the user's file as it was and exits with 1.
TEST(ConfigTool, HostileFiles) {
    // Tells which of the two files is the refused one. This decides where the bytes go, whether
    // the other file is needed and how the user's file is checked afterwards.
    enum Where { AllUsers, User };
    const struct {
        const char* what;
        Where where;
        // Opening a named pipe for reading normally waits for a writer, and none comes here. The
        // tool has to notice the file's type, or the test would hang.
        std::string bytes;  // empty: a named pipe
        // The path is known only once the home exists, so the rows hold a placeholder that is
        // filled in before comparing.
        std::string output;  // with <file> for the file's path
    } cases[] = {
        {"10000 nested dictionaries for all users", AllUsers, hostile::nestedXml(10000, false),
         "E: all-users configuration not read: <file>: nested deeper than 256 levels\n"},
        {"shared references for all users", AllUsers, hostile::binaryShared(26),
         "E: all-users configuration not read: <file>: holds more than 131072 values\n"},
        {"a named pipe for all users", AllUsers, "", "E: all-users configuration not read: <file>: not a regular file\n"},
        {"an all-users file that is not a property list", AllUsers, "not a property list",
         "E: all-users configuration not read: <file>: not a property list\n"},
        {"100000 nested arrays for the user", User, hostile::nestedXml(100000, true),
         "Add path/sys\nE: user configuration not changed: <file>: nested deeper than 256 levels\n"
         "should copy  | path | /sys\n/sys write fail to user config\n"},
        {"a named pipe for the user", User, "",
         "Add path/sys\nE: user configuration not changed: <file>: not a regular file\n"
         "should copy  | path | /sys\n/sys write fail to user config\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        const std::string file = c.where == AllUsers ? home.systemFile(kId) : home.userFile(kId);
        // With the user's file refused, there must still be an entry to copy, or the tool would
        // have no reason to change that file and report why it cannot.
        if (c.where == User) home.writePlist(home.systemFile(kId), "{'path': '/sys'}");
        // mkfifo does not create missing parent folders, so they are made here before either kind
        // of file.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (c.bytes.empty())
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            testenv::writeFile(file, c.bytes);
        const auto r = runTool();
        EXPECT_EQ(r.status, 1);
        std::string expected = c.output;
        const size_t at = expected.find("<file>");
        if (at != std::string::npos) expected.replace(at, 6, file);
        EXPECT_EQ(r.output, expected);
        // When the all-users file is refused there is nothing to copy, so the user's file must not
        // come into being.
        if (c.where == AllUsers) {
            EXPECT_EQ(home.readPlist(home.userFile(kId)), "missing\n");
        } else if (c.bytes.empty()) {
            // Reading the pipe to compare content would block, so the check is that it is still a
            // pipe and was not replaced by a regular file.
            struct stat st;
            EXPECT_TRUE(stat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        } else {
            // Compares with == inside EXPECT_TRUE so that a failure prints the short message and
            // not the large content of both strings.
            EXPECT_TRUE(testenv::readFile(file) == c.bytes) << "the user's file changed";
        }
    }
}

// Many entries go in with one change of the user's file, with the same
// result as entry by entry.
TEST(ConfigTool, ManyEntriesInOneChange) {
    fixtures::PrefsHome home;
    // Makes 700 string entries: 500 at the top level and 200 one level down in 'Products'.
    home.writePlist(home.systemFile(kId),
                    "dict([('k%04d' % i, '/v%d' % i) for i in range(500)] +"
                    " [('Products', dict(('p%03d' % i, {'base_dir': '/b%d' % i}) for i in range(200)))])");
    // Overlaps in three ways: 'k0001' is already equal, 'mine' is the user's alone, and 'p000'
    // exists but lacks 'base_dir', so its dictionary has to be extended and not replaced.
    home.writePlist(home.userFile(kId), "{'k0001': '/v1', 'mine': 'kept', 'Products': {'p000': {'x': 'y'}}}");
    const auto r = runTool();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("write fail"), std::string::npos);
    const std::string check = home.python(
        "import plistlib\n"
        "d = plistlib.load(open(r'" + home.userFile(kId) + "', 'rb'))\n"
        "ok = all(d['k%04d' % i] == '/v%d' % i for i in range(500))\n"
        "ok = ok and all(d['Products']['p%03d' % i]['base_dir'] == '/b%d' % i for i in range(200))\n"
        "print(ok, d['mine'], d['Products']['p000']['x'], len(d))\n");
    // 502 top-level keys are the 500 numbered ones plus 'Products' and 'mine'. A higher or lower
    // count means that something was added or lost.
    EXPECT_EQ(check, "True kept y 502\n");
}

// A run stopped by a signal while it saves the user's file ends by that
// signal at once, leaves no temporary, and the file is whole: the old one
// or the merged one.
TEST(ConfigTool, StoppedRunLeavesNoTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fixtures::PrefsHome home;
        // The value differs from the user's, so the run has to save, and a save rewrites the large
        // value along with the changed entry.
        home.writePlist(home.systemFile(kId), "{'path': '/new'}");
        // Large enough that writing and syncing it takes a while.
        home.writePlist(home.userFile(kId), "{'blob': 'x' * (24 << 20), 'path': '/old'}");
        const auto run = testenv::stopWhileWriting({std::string(KELT_BIN_DIR) + "/configtool"}, home.userDir(), sig);
        // If the run finished before it was seen writing, the checks below would pass without
        // having tested anything.
        ASSERT_TRUE(run.caught) << "the run never started saving";
        // Requires death by the signal itself. A program that caught the signal, cleaned up and
        // exited with a normal code would fail here, because its caller could not tell that it had
        // been stopped.
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
        EXPECT_EQ(testenv::temporariesIn(home.userDir()), std::vector<std::string>{});
        // Both paths are accepted, since the signal may arrive before or after the new file takes
        // the old one's place. A half-written file would fail to load, and the length check covers
        // the 25165824 characters of 'blob'.
        EXPECT_EQ(home.python("import plistlib\nd = plistlib.load(open(r'" + home.userFile(kId) +
                              "', 'rb'))\nprint(len(d['blob']), d['path'] in ('/old', '/new'))\n"),
                  std::to_string(24 << 20) + " True\n");
    }
}

// A run removes the temporaries of the user's file that runs killed
// outright left behind, and only those whose writer is gone.
TEST(ConfigTool, RemovesStaleTemporariesOfTheUserFile) {
    fixtures::PrefsHome home;
    // No preference file is written in this test, so the folder has to be made by hand before the
    // leftovers can go in.
    std::filesystem::create_directories(home.userDir());
    // The process id in a temporary's name tells who wrote it. This one belongs to no running
    // process, which is what makes its file stale.
    const std::string gone = std::to_string(testenv::goneProcessId());
    // The parent of the test process serves as a writer that is still running; its temporary might
    // be in use and has to stay.
    const std::string alive = std::to_string(getppid());
    // The last two rows also carry the dead id but do not fit the pattern: one has a character
    // after .tmp, the other belongs to a different configuration id. Matching on the process id
    // alone would delete them.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"." + kId + ".plist." + gone + "-0.tmp", true},
        {"." + kId + ".plist." + alive + "-0.tmp", false},
        {"." + kId + ".plist." + gone + "-0.tmp~", false},
        {".com.other.plist." + gone + "-0.tmp", false},
    };
    for (const auto& c : cases) testenv::writeFile(home.userDir() + "/" + c.name, "left");
    // There is no all-users file and so nothing to copy, yet the stale file must go: the clean-up
    // does not depend on a save.
    const auto r = runTool();
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(home.userDir() + "/" + c.name), c.removed) << c.name;
}

}  // namespace
