// configtool run as a user would run it, with files written and judged by
// plistlib.
#include <string>

#include "PlistFixtures.h"

namespace {

const std::string kId = "com.vantor.kelt";

testenv::RunResult runTool() {
    return testenv::run(std::string(KELT_BIN_DIR) + "/configtool");
}

TEST(ConfigTool, CopiesMissingAllUsersEntries) {
    fixtures::PrefsHome home;
    home.writePlist(home.systemFile(kId), R"({
        'path': '/Library/Kelt/Kelt.bundle',
        'base_dir': '/Library/Kelt/Data',
        'version': 7,
        'Products': {'ChipA': {'base_dir': '/Library/ChipA', 'code': 7361},
                     'ChipB': {'base_dir': '/Library/ChipB'}},
        'Converters': {'trackport': {'path': '/usr/bin/trackport', 'list': ['a']}},
    })", /*binary=*/true);
    home.writePlist(home.userFile(kId), R"({
        'base_dir': '/Library/Kelt/Data',
        'path': '/old/path',
        'Products': {'ChipA': {'base_dir': '/Library/ChipA', 'mine': 'x'}},
        'Other': 1,
    })");

    const auto r = runTool();
    EXPECT_EQ(r.status, 0);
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

TEST(ConfigTool, Cases) {
    const std::string longKey(1024, 'k'), keptKey(1023, 'k'), longValue(1024, 'v');
    const struct {
        const char* what;
        std::string system;  // Python literal, empty for no file
        std::string user;    // Python literal, empty for no file
        std::string output;
        std::string after;  // Python literal, empty for no user file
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
         "{'path': {'x': 'y'}}", "Add path/sys\nshould copy  | path | /sys\n/sys write fail to user config\n",
         "{'path': {'x': 'y'}}"},
        {"a user's dictionary at the leaf", "{'P': {'k': 'v'}}", "{'P': {'k': {'z': '1'}}}",
         "Add Pkv\nshould copy  | P | k | v\nv write fail to user config\n", "{'P': {'k': {'z': '1'}}}"},
        {"a user's string where a dictionary is needed", "{'P': {'k': {'z': 'v'}}}", "{'P': {'k': 's'}}",
         "Add Pkzv\nshould copy  | P | k | z | v\nv write fail to user config\n", "{'P': {'k': 's'}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        if (!c.system.empty()) home.writePlist(home.systemFile(kId), c.system);
        if (!c.user.empty()) home.writePlist(home.userFile(kId), c.user);
        const auto r = runTool();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(home.readPlist(home.userFile(kId)), c.after.empty() ? "missing\n" : home.asJson(c.after));
    }
}

TEST(ConfigTool, UnreadableUserFileIsReportedAndKept) {
    fixtures::PrefsHome home;
    home.writePlist(home.systemFile(kId), "{'path': '/sys'}");
    testenv::writeFile(home.userFile(kId), "not a property list");
    const auto r = runTool();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Add path/sys\nE: user configuration not changed: " + home.userFile(kId) +
                            ": not a property list\nshould copy  | path | /sys\n/sys write fail to user config\n");
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), "not a property list");
}

}  // namespace
