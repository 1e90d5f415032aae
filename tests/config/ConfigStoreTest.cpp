// The configuration store against files written and read by plistlib.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "PlistFixtures.h"
#include "RenameWatch.h"
#include "VTC/Config.h"

using namespace vantor;
using Path = std::vector<std::string>;

namespace {

// Checks the configuration store from outside: plistlib or the test writes a property list, the
// store's functions run on it, and the outcome is compared with plistlib's reading or with the
// file's bytes. The read and list tests share two fixture files that SetUp writes again for each
// test; the write tests build their own home and start from a file, an unreadable file or none.
// Failure is checked as closely as success: outputs keep their old content and refused writes
// leave the file as it was. The last tests add a file size limit, batches counted by renames, and
// two processes writing at once.
const std::string kId = "com.vantor.kelt";

// The user's file (XML) and the all-users file (binary) that the read and
// list tables share.
const char* kUserFixture = R"({
    'path': '/user/engine',
    'count': -5,
    'minint': -2**31,
    'maxint': 2**31 - 1,
    'over': 2**31,
    'under': -2**31 - 1,
    'huge': 2**64 - 1,
    'whole': 3.0,
    'frac': 2.5,
    'flag': True,
    'list': [1, 'x'],
    'str': 'plain',
    's2047': 'a' * 2047,
    's2048': 'a' * 2048,
    'utf': '\u00fc' * 1023 + 'a',
    'Plugins': {'VST': {'abc': {'path': '/p/abc'}, 'n': 7}},
    'Root': {'r2': 'two', 'r1': 'one'},
    'Keys': {'z': '1', 'k' * 2048: 'long', 'a': '2'},
})";

// Overlaps the user's file on purpose. 'path' and 'Plugins' exist in both, which shows what
// shadowing hides; 'base_dir', 'neg' and 'Products' exist only here, which shows when the
// all-users file is consulted. 'Zeta' stands before 'Alpha' so that a listing in file order can be
// told from a sorted one.
const char* kSystemFixture = R"({
    'path': '/sys/engine',
    'base_dir': '/sys/data',
    'neg': -5,
    'Products': {'Zeta': {'name': 'z'}, 'Alpha': {'name': 'a'}},
    'Plugins': {'AU': {'x': 'y'}},
})";

// GoogleTest builds a new object for each TEST_F, so a test that replaces one of the files, as
// ListsAndMergesBothFiles does, cannot change what another test reads.
class ConfigStore : public ::testing::Test {
protected:
    // The two files use different encodings, so the same read functions have to handle XML for the
    // user's values and binary for the all-users values.
    void SetUp() override {
        home.writePlist(home.userFile(kId), kUserFixture);
        home.writePlist(home.systemFile(kId), kSystemFixture, /*binary=*/true);
    }
    // A member rather than a local of SetUp, because it has to outlive SetUp and stay in place
    // until the test body has finished.
    fixtures::PrefsHome home;
};

// One lookup and its expected outcome. For a row with found set to false the value is ignored, and
// the output must instead keep what it held before the call.
struct StringRead {
    const char* what;
    Path path;  // one element: also read through the single-key form
    CONFIG_LEVEL level;
    bool found;
    std::string value;
};

// The level matters only for paths of two or more elements. Products/Alpha/name, present only in
// the all-users file, is found at app level but not at user or system level, while the one-element
// path base_dir is found even at user level.
TEST_F(ConfigStore, ReadsStrings) {
    // Dictionaries of the two files are not merged on a read. Plugins/AU/x exists for all users,
    // yet it is not found at app level, because the user's own 'Plugins' hides the whole all-users
    // dictionary and has no 'AU' in it.
    const std::vector<StringRead> cases = {
        {"user value shadows the all-users value", {"path"}, CONFIG_LEVEL_USER, true, "/user/engine"},
        {"all-users value found by the merged lookup", {"base_dir"}, CONFIG_LEVEL_USER, true, "/sys/data"},
        {"one-element path ignores the level", {"base_dir"}, CONFIG_LEVEL_SYSTEM, true, "/sys/data"},
        {"nested user value", {"Plugins", "VST", "abc", "path"}, CONFIG_LEVEL_USER, true, "/p/abc"},
        {"all-users dictionary unseen at user level", {"Products", "Alpha", "name"}, CONFIG_LEVEL_USER, false, ""},
        {"all-users dictionary seen at app level", {"Products", "Alpha", "name"}, CONFIG_LEVEL_APP, true, "a"},
        {"system level acts as user level", {"Products", "Alpha", "name"}, CONFIG_LEVEL_SYSTEM, false, ""},
        {"user dictionary shadows all-users one", {"Plugins", "AU", "x"}, CONFIG_LEVEL_APP, false, ""},
        {"2047 bytes read back", {"s2047"}, CONFIG_LEVEL_USER, true, std::string(2047, 'a')},
        {"2048 bytes read as not found", {"s2048"}, CONFIG_LEVEL_USER, false, ""},
        {"multi-byte text of 2047 bytes", {"utf"}, CONFIG_LEVEL_USER, true, [] {
             // Builds the expected text in UTF-8 bytes: 1023 times two bytes plus one is 2047, the
             // longest length that these rows show being read back.
             std::string s;
             for (int i = 0; i < 1023; ++i) s += "\xc3\xbc";
             return s + "a";
         }()},
        {"number is not a string", {"count"}, CONFIG_LEVEL_USER, false, ""},
        {"array is not a string", {"list"}, CONFIG_LEVEL_USER, false, ""},
        {"leaf is a dictionary", {"Plugins", "VST"}, CONFIG_LEVEL_USER, false, ""},
        {"leaf is a number", {"Plugins", "VST", "n"}, CONFIG_LEVEL_USER, false, ""},
        {"path runs through a string", {"str", "x"}, CONFIG_LEVEL_USER, false, ""},
        {"missing element", {"Plugins", "nope", "path"}, CONFIG_LEVEL_USER, false, ""},
        {"missing key", {"absent"}, CONFIG_LEVEL_APP, false, ""},
        {"empty path", {}, CONFIG_LEVEL_APP, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that no row expects as a value. If a failed read cleared or partly filled the
        // output, the second comparison would show it.
        std::string out = "untouched";
        EXPECT_EQ(readConfigStringValue(kId, c.path, out, c.level), c.found);
        EXPECT_EQ(out, c.found ? c.value : "untouched");
        // The overload taking a plain key must agree with a path of one element. The empty path
        // has no element to pass on, so this condition also keeps path[0] from being read out of
        // bounds.
        if (c.path.size() == 1) {
            std::string single = "untouched";
            EXPECT_EQ(readConfigStringValue(kId, c.path[0], single, c.level), c.found);
            EXPECT_EQ(single, c.found ? c.value : "untouched");
        }
    }
}

// A number counts as found only if it fits a 32-bit int exactly. 3.0 is read as 3, while 2.5,
// 2**31 and the boolean True are refused rather than rounded, wrapped or turned into 1.
TEST_F(ConfigStore, ReadsSigned32BitIntegers) {
    // The key serves as the trace label too. 'neg' is found because the read is made at app level
    // and the user's file has no such key.
    const struct {
        const char* key;
        bool found;
        int value;
    } cases[] = {
        {"count", true, -5},  // written by plistlib as XML
        {"neg", true, -5},    // written by plistlib as binary, all-users file
        {"minint", true, INT_MIN},
        {"maxint", true, INT_MAX},
        {"whole", true, 3},
        {"over", false, 0},
        {"under", false, 0},
        {"huge", false, 0},
        {"frac", false, 0},
        {"flag", false, 0},
        {"str", false, 0},
        {"absent", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // 12345 is not the value of any row, so finding it afterwards proves that a refused read
        // did not assign to the output.
        int out = 12345;
        EXPECT_EQ(readConfigIntValue(kId, c.key, out, CONFIG_LEVEL_APP), c.found);
        EXPECT_EQ(out, c.found ? c.value : 12345);
    }
}

// Names are appended to the output in file order, and only when the path leads to a dictionary.
// The expected lists are therefore compared with their order, not as sets.
TEST_F(ConfigStore, ListsKeys) {
    // The empty key and the empty path differ: {""} lists the dictionary stored under 'Root', {}
    // lists the top level of the user's file. Path length also decides which files are searched:
    // {"Products"} finds the all-users dictionary, while {"Products", "Alpha"} does not, even
    // though both are asked at app level.
    const struct {
        const char* what;
        Path path;  // one element: the single-key form
        bool found;
        std::vector<std::string> keys;
    } cases[] = {
        {"empty key lists the dictionary Root", {""}, true, {"r2", "r1"}},
        {"merged lookup, file order", {"Products"}, true, {"Zeta", "Alpha"}},
        {"keys over 2047 bytes skipped", {"Keys"}, true, {"z", "a"}},
        {"not a dictionary", {"str"}, false, {}},
        {"missing", {"absent"}, false, {}},
        {"nested dictionary", {"Plugins", "VST"}, true, {"abc", "n"}},
        {"path form reads the user only", {"Products", "Alpha"}, false, {}},
        {"path ending in a string", {"Plugins", "VST", "abc", "path"}, false, {}},
        {"empty path lists the top level",
         {},
         true,
         {"path", "count", "minint", "maxint", "over", "under", "huge", "whole", "frac", "flag", "list", "str",
          "s2047", "s2048", "utf", "Plugins", "Root", "Keys"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with one entry to prove that listing appends. For 'Products' the result must be
        // kept, Zeta, Alpha; for a failed listing it must still be just kept.
        std::vector<std::string> out = {"kept"};
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(listConfigKeys(kId, c.path, out, CONFIG_LEVEL_APP), c.found);
        EXPECT_EQ(out, expected);
        if (c.path.size() == 1) {
            // A second vector, because the path form has already added its names to the first one
            // and the same expected list is used for both.
            std::vector<std::string> single = {"kept"};
            EXPECT_EQ(listConfigKeys(kId, c.path[0], single, CONFIG_LEVEL_APP), c.found);
            EXPECT_EQ(single, expected);
        }
    }
}

// Both calls name something that exists, the dictionary 'Plugins' and the string 'path', so the
// false result cannot come from a missing key. Unlike deleteConfigValue, deleteConfigKey leaves an
// existing value in place.
TEST_F(ConfigStore, StubsChangeNothing) {
    std::vector<std::string> out;
    EXPECT_FALSE(listConfigStringKeys(kId, "Plugins", out, CONFIG_LEVEL_APP));
    EXPECT_TRUE(out.empty());
    // Compares raw bytes rather than parsed values, so that even a rewrite with equal content
    // would show if it changed the formatting.
    const std::string before = testenv::readFile(home.userFile(kId));
    EXPECT_FALSE(deleteConfigKey(kId, "path", CONFIG_LEVEL_USER));
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), before);
}

// The merged listing ignores case when it matches key names and takes the union of both files.
// 'Alpha' occurs in both and is listed once; the order is by byte value, which puts 'Zeta' before
// 'beta'.
TEST_F(ConfigStore, ListsAndMergesBothFiles) {
    // Replaces only the user's file; the all-users file from SetUp stays. 'PRODUCTS' also matches
    // when case is ignored, but it holds a string, so it must neither add names nor make the call
    // fail.
    home.writePlist(home.userFile(kId), "{'products': {'beta': {}, 'Mid': {}, 'Alpha': {}}, 'PRODUCTS': 'text'}");
    std::vector<std::string> out = {"kept"};
    EXPECT_TRUE(listAndMergeSystemUserConfigKeys(kId, "Products", out));
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "Alpha", "Mid", "Zeta", "beta"}));

    // Emptied by hand, since the call appends to whatever the vector holds, as 'kept' showed
    // above.
    out.clear();
    EXPECT_TRUE(listAndMergeSystemUserConfigKeys(kId, Path{"pRoDuCtS"}, out));
    EXPECT_EQ(out, (std::vector<std::string>{"Alpha", "Mid", "Zeta", "beta"}));

    out.clear();
    // The user's 'products' has no 'Zeta', so the single name comes from the all-users file. One
    // side having the path is enough for success.
    EXPECT_TRUE(listAndMergeSystemUserConfigKeys(kId, Path{"products", "Zeta"}, out));
    EXPECT_EQ(out, (std::vector<std::string>{"name"}));

    // The three failing calls run on the vector that still holds 'name', so the last check proves
    // that none of them cleared or extended it.
    EXPECT_FALSE(listAndMergeSystemUserConfigKeys(kId, Path{}, out));
    EXPECT_FALSE(listAndMergeSystemUserConfigKeys(kId, "path", out));  // a string, not a dictionary
    EXPECT_FALSE(listAndMergeSystemUserConfigKeys(kId, "absent", out));
    EXPECT_EQ(out, (std::vector<std::string>{"name"}));
}

TEST(ConfigStoreIds, RefusesIdsThatLeaveThePreferencesFolder) {
    fixtures::PrefsHome home;
    // The id becomes part of a file name, so an empty id, a leading dot, a slash and an embedded
    // null byte are refused. The length 3 given for "a\0b" matters: without it the string would
    // end at the null byte and test the plain id 'a' instead.
    for (const std::string& id : {std::string(""), std::string(".hidden"), std::string("../escape"),
                                 std::string("a/b"), std::string("a\0b", 3), std::string("..")}) {
        SCOPED_TRACE(id);
        std::string out;
        // Covers the single-key, key-path and integer writes, the delete and the read, so a check
        // missing from one entry point would show.
        EXPECT_FALSE(writeConfigStringValue(id, "k", "v", CONFIG_LEVEL_USER));
        EXPECT_FALSE(writeConfigStringValue(id, Path{"a", "b"}, "v", CONFIG_LEVEL_USER));
        EXPECT_FALSE(writeConfigIntValue(id, "k", 1, CONFIG_LEVEL_USER));
        EXPECT_FALSE(deleteConfigValue(id, "k", CONFIG_LEVEL_USER));
        EXPECT_FALSE(readConfigStringValue(id, "k", out, CONFIG_LEVEL_APP));
    }
    // Where '../escape' would land if it were simply joined to the Preferences folder: one level
    // up.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/escape.plist"));
    // An id of 'a/b' taken as a path would need a folder 'a' below the Preferences folder.
    EXPECT_FALSE(std::filesystem::exists(home.userDir() + "/a"));
}

// Key-path writes: each row starts from its own user file and checks the
// result and the whole file as plistlib reads it afterwards.
TEST(ConfigStoreWrites, KeyPathWrites) {
    // Missing dictionaries along the path are created, but a value of another kind is not replaced
    // to make room. Writing P/k over the number 5 fails, and so does writing P/k/deeper/leaf when
    // P/k is a string. A null 'after' means that the refused write must not even create the file.
    const struct {
        const char* what;
        const char* user;  // Python literal, or null for no user file
        Path path;
        std::string value;
        bool stored;
        const char* after;  // Python literal, or null for no file
    } cases[] = {
        {"new chain for a user without the top key", nullptr, {"Plugins", "VST", "id1", "path"}, "/a", true,
         "{'Plugins': {'VST': {'id1': {'path': '/a'}}}}"},
        {"extends the user's dictionary", "{'Plugins': {'VST': {'id1': {'path': '/a'}}}, 'x': 1}",
         {"Plugins", "VST", "id2", "path"}, "/b", true,
         "{'Plugins': {'VST': {'id1': {'path': '/a'}, 'id2': {'path': '/b'}}}, 'x': 1}"},
        {"replaces a string leaf", "{'P': {'k': 'old'}}", {"P", "k"}, "new", true, "{'P': {'k': 'new'}}"},
        {"two elements give a new dictionary", "{'a': 'b'}", {"Converters", "mod"}, "/c", true,
         "{'a': 'b', 'Converters': {'mod': '/c'}}"},
        {"one element is a top-level write", "{'P': {'k': 'v'}}", {"P"}, "flat", true, "{'P': 'flat'}"},
        {"leaf holding a dictionary", "{'P': {'k': {'z': 'v'}}}", {"P", "k"}, "x", false,
         "{'P': {'k': {'z': 'v'}}}"},
        {"leaf holding a number", "{'P': {'k': 5}}", {"P", "k"}, "x", false, "{'P': {'k': 5}}"},
        {"string where a dictionary is needed", "{'P': {'k': 'v'}}", {"P", "k", "deeper", "leaf"}, "x", false,
         "{'P': {'k': 'v'}}"},
        {"top value is a string", "{'P': 'v'}", {"P", "k"}, "x", false, "{'P': 'v'}"},
        {"value not valid UTF-8", nullptr, {"P", "k"}, "\xff\xfe", false, nullptr},
        {"value with a control character", nullptr, {"P", "k"}, "a\x01z", false, nullptr},
        {"key not valid UTF-8", nullptr, {"P", "\xc3"}, "x", false, nullptr},
        {"empty path", nullptr, {}, "x", false, nullptr},
        {"keeps other kinds of values",
         "{'r': 0.1, 'd': datetime.datetime(2020, 1, 2, 3, 4, 5), 'b': b'\\x00\\x01', 'f': False, "
         "'a': [1, [2, {'x': 'y'}]], 'n': -7}",
         {"P", "k"}, "v", true,
         "{'r': 0.1, 'd': datetime.datetime(2020, 1, 2, 3, 4, 5), 'b': b'\\x00\\x01', 'f': False, "
         "'a': [1, [2, {'x': 'y'}]], 'n': -7, 'P': {'k': 'v'}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        // Present in each row although no expected result contains its entries. If a write started
        // from the all-users dictionary, 'AU' or 'sys' would be copied into the user's file and
        // the comparison would fail.
        home.writePlist(home.systemFile(kId), "{'Plugins': {'AU': {'x': 'y'}}, 'P': {'sys': 'v'}}");
        if (c.user) home.writePlist(home.userFile(kId), c.user);
        EXPECT_EQ(writeConfigStringValue(kId, c.path, c.value, CONFIG_LEVEL_USER), c.stored);
        // The expected literal goes through Python as well, so both sides have the same text form.
        // "missing\n" is what readPlist gives when there is no file.
        const std::string expected =
            c.after ? home.asJson(c.after) : "missing\n";
        EXPECT_EQ(home.readPlist(home.userFile(kId)), expected);
    }
}

// Starts from a binary file, so the first write also has to convert it while keeping 'keep'. The
// later calls build on the same file, and one comparison at the end covers them together.
TEST(ConfigStoreWrites, SingleKeyWritesAndDeletes) {
    fixtures::PrefsHome home;
    home.writePlist(home.userFile(kId), "{'keep': 'k', 'gone': {'a': 'b'}}", /*binary=*/true);
    // The ampersand and angle brackets have a meaning in XML and must be written as references, or
    // the file would no longer parse.
    EXPECT_TRUE(writeConfigStringValue(kId, "path", "/e\u00fc&<x>", CONFIG_LEVEL_USER));
    // Carriage returns, which an XML reader folds into line feeds unless they
    // are written as references.
    EXPECT_TRUE(writeConfigStringValue(kId, "cr\r", "a\rb\r\nc\n", CONFIG_LEVEL_USER));
    EXPECT_TRUE(writeConfigIntValue(kId, "neg", -5, CONFIG_LEVEL_USER));
    EXPECT_TRUE(writeConfigIntValue(kId, "min", INT_MIN, CONFIG_LEVEL_USER));
    EXPECT_TRUE(writeConfigIntValue(kId, "max", INT_MAX, CONFIG_LEVEL_USER));
    EXPECT_TRUE(deleteConfigValue(kId, "gone", CONFIG_LEVEL_USER));
    // Deleting an absent key counts as success, because the wanted state is already reached.
    EXPECT_TRUE(deleteConfigValue(kId, "never-there", CONFIG_LEVEL_USER));
    // 0xC0 0x80 is an overlong form of the null character and not valid UTF-8. The next line tries
    // a real null byte, which XML cannot hold. Neither key may appear in the file compared below.
    EXPECT_FALSE(writeConfigStringValue(kId, "bad", "\xc0\x80", CONFIG_LEVEL_USER));
    EXPECT_FALSE(writeConfigStringValue(kId, "nul", std::string("a\0b", 3), CONFIG_LEVEL_USER));
    EXPECT_EQ(home.readPlist(home.userFile(kId)),
              home.asJson("{'keep': 'k', 'path': '/e\u00fc&<x>', 'cr\\r': 'a\\rb\\r\\nc\\n', 'neg': -5, "
                          "'min': -2**31, 'max': 2**31 - 1}"));
    // Rewritten as XML, which our own reader takes back with its sign.
    EXPECT_EQ(testenv::readFile(home.userFile(kId)).rfind("<?xml", 0), 0u);
    // Reads the values back through the store too, because plistlib accepting the file does not
    // prove that the store's own parser does.
    int v = 0;
    EXPECT_TRUE(readConfigIntValue(kId, "neg", v, CONFIG_LEVEL_USER));
    EXPECT_EQ(v, -5);
    // The variable still holds -5 here, so the check after this read passes only if the read
    // assigned INT_MIN.
    EXPECT_TRUE(readConfigIntValue(kId, "min", v, CONFIG_LEVEL_USER));
    EXPECT_EQ(v, INT_MIN);
    std::string s;
    EXPECT_TRUE(readConfigStringValue(kId, "path", s, CONFIG_LEVEL_USER));
    EXPECT_EQ(s, "/e\u00fc&<x>");
    EXPECT_TRUE(readConfigStringValue(kId, "cr\r", s, CONFIG_LEVEL_USER));
    EXPECT_EQ(s, "a\rb\r\nc\n");
}

TEST(ConfigStoreWrites, NeverOverwritesAFileItCannotRead) {
    fixtures::PrefsHome home;
    // Well-formed up to the point where it stops, so a lenient parser could take it for a
    // dictionary with the key 'a' and save that over the original.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>cut off";
    testenv::writeFile(home.userFile(kId), garbage);
    EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    EXPECT_FALSE(writeConfigStringValue(kId, Path{"P", "k"}, "v", CONFIG_LEVEL_USER));
    EXPECT_FALSE(writeConfigIntValue(kId, "k", 1, CONFIG_LEVEL_USER));
    // Asks for the key that is visible in the cut-off text. Reporting success for it as 'nothing
    // to remove' would be wrong, since the file's content is unknown.
    EXPECT_FALSE(deleteConfigValue(kId, "a", CONFIG_LEVEL_USER));
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), garbage);

    // A property list whose root is not a dictionary is left alone as well.
    home.writePlist(home.userFile(kId), "['a', 'b']");
    // Kept as bytes, so the check covers the file as it stands and not just the two elements.
    const std::string array = testenv::readFile(home.userFile(kId));
    EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), array);
}

TEST(ConfigStoreWrites, DeleteWithNothingToRemoveSucceedsWhereNothingCanBeSaved) {
    fixtures::PrefsHome home;
    // A file where the user's configuration folder belongs: no Preferences
    // folder can be made.
    testenv::writeFile(home.path() + "/.config", "not a folder");
    // Succeeds because there is no value to remove and so nothing to save. The write on the next
    // line does need the folder and has to report failure.
    EXPECT_TRUE(deleteConfigValue(kId, "k", CONFIG_LEVEL_USER));
    EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    EXPECT_EQ(testenv::readFile(home.path() + "/.config"), "not a folder");
}

TEST(ConfigStoreWrites, CreatesAPrivatePreferencesFolder) {
    fixtures::PrefsHome home;
    // Must succeed before the rest makes sense, since this write is what creates the folder
    // examined below.
    ASSERT_TRUE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    struct stat st;
    ASSERT_EQ(stat(home.userDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file is left next to the preference file.
    for (const auto& e : std::filesystem::directory_iterator(home.userDir())) {
        // Two names are allowed: the preference file and the lock file, which stays behind after
        // the write.
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == kId + ".plist" || name == "." + kId + ".lock") << name;
    }
}

// A rewritten preference file keeps its permission bits (a private 600 file
// stays private, tools that set another mode keep it); a new one is 600.
TEST(ConfigStoreWrites, RewritesKeepTheFilesMode) {
    // Fixes the process-wide mask so the result does not depend on the caller's. Under 022 an
    // ordinary file creation with 0666 would give 0644, so the 0600 expected for a new file must
    // come from the store itself. The old mask is put back after the loop.
    const mode_t umaskWas = umask(022);
    struct Row {
        mode_t before;  // 0: no file yet
        mode_t after;
    };
    // The 0400 file has no write bit, yet saving works and the bit pattern survives, since new
    // content arrives by renaming another file over the old one and not by writing into it.
    for (const Row& r : {Row{0, 0600}, Row{0600, 0600}, Row{0644, 0644}, Row{0640, 0640}, Row{0400, 0400}}) {
        SCOPED_TRACE(std::to_string(r.before));
        fixtures::PrefsHome home;
        // The file has to exist before its mode can be set, so a first write creates it. The row
        // with 0 skips this and covers creation.
        if (r.before) {
            ASSERT_TRUE(writeConfigStringValue(kId, "old", "1", CONFIG_LEVEL_USER));
            ASSERT_EQ(chmod(home.userFile(kId).c_str(), r.before), 0);
        }
        // Two saves in a row, so the mode has to survive being carried over from a file that was
        // itself a replacement.
        ASSERT_TRUE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
        ASSERT_TRUE(writeConfigIntValue(kId, "n", 7, CONFIG_LEVEL_USER));
        std::string value;
        EXPECT_TRUE(readConfigStringValue(kId, "k", value, CONFIG_LEVEL_USER));
        EXPECT_EQ(value, "v");
        struct stat st;
        ASSERT_EQ(stat(home.userFile(kId).c_str(), &st), 0);
        // The mask 07777 includes the set-id and sticky bits, so an extra bit of that kind would
        // fail the comparison too.
        EXPECT_EQ(st.st_mode & 07777, r.after);
    }
    umask(umaskWas);
}

TEST(ConfigStoreWrites, SaveFailureIsReported) {
    fixtures::PrefsHome home;
    ASSERT_TRUE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    const std::string before = testenv::readFile(home.userFile(kId));
    // A child whose files may not grow past a few bytes cannot save (this
    // holds for root as well, unlike a read-only folder).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends a process that exceeds its file size limit. With the signal
        // ignored, the write fails with an error instead, which the store can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool wrote = writeConfigStringValue(kId, "k", std::string(100, 'w'), CONFIG_LEVEL_USER);
        // Here the key exists, so the delete needs a save and must fail too, unlike a delete that
        // finds nothing to remove.
        bool deleted = deleteConfigValue(kId, "k", CONFIG_LEVEL_USER);
        // Leaves without running destructors, so the child does not clean up objects that the
        // parent still uses. Exit code 0 means that both calls reported failure.
        _exit(!wrote && !deleted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), before);
    // Temporary files carry the preference file's name with a dot in front and a further part
    // behind. A failed save has to remove the one it started.
    for (const auto& e : std::filesystem::directory_iterator(home.userDir()))
        EXPECT_NE(e.path().filename().string().rfind("." + kId + ".plist.", 0), 0u) << "temporary file left";
}

TEST(ConfigStoreWrites, BatchSavesOnceWithTheValuesOfSingleWrites) {
    fixtures::PrefsHome home;
    home.writePlist(home.userFile(kId), "{'keep': 'k', 'gone': 1, 'n': 'text'}");
    // Set up after the starting file is in place, so that only the store's own saves are counted
    // as arrivals.
    testenv::RenameWatch saves(home.userDir(), kId + ".plist");
    ASSERT_TRUE(saves.ok());

    // Rows run in order on the same file, and each 'after' includes what earlier rows saved.
    // Moving a row changes the expected results of the others.
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*fill)(ConfigBatch&);
        bool committed;
        const char* after;  // the user's file afterwards
        // Saves made by this row alone, not a running total: the rows expect 1, 1, 0 and 0.
        int renames;
    };
    const std::vector<Row> rows = {
        {"strings, numbers and a delete",
         [](ConfigBatch& b) {
             // Six changes end in one rename. They apply in call order, so the second value for
             // 'path' wins; 'n' changes from text to a number, and deleting a key that is absent
             // does not spoil the commit.
             b.writeString("path", "/e\u00fc");
             b.writeInt("n", -7);
             b.writeInt("max", INT_MAX);
             b.deleteValue("gone");
             b.deleteValue("never-there");
             b.writeString("path", "/later wins");
         },
         true, "{'keep': 'k', 'n': -7, 'path': '/later wins', 'max': 2**31 - 1}", 1},
        // What a single write refuses is left out; the rest is saved.
        {"a refused text",
         [](ConfigBatch& b) {
             // The refused text makes commit return false, yet 'good' is still saved with one
             // rename. A false result therefore does not mean that the file is unchanged.
             b.writeString("bad", "\xc0\x80");
             b.writeInt("good", 3);
         },
         false, "{'keep': 'k', 'n': -7, 'path': '/later wins', 'max': 2**31 - 1, 'good': 3}", 1},
        {"nothing to change", [](ConfigBatch& b) { b.deleteValue("never-there"); }, true,
         "{'keep': 'k', 'n': -7, 'path': '/later wins', 'max': 2**31 - 1, 'good': 3}", 0},
        {"empty", [](ConfigBatch&) {}, true,
         "{'keep': 'k', 'n': -7, 'path': '/later wins', 'max': 2**31 - 1, 'good': 3}", 0},
    };
    for (const Row& r : rows) {
        ConfigBatch batch(kId);
        r.fill(batch);
        EXPECT_EQ(batch.commit(), r.committed) << r.what;
        // The batch is empty after commit even when commit returned false, so calling it again
        // would not repeat the changes.
        EXPECT_TRUE(batch.empty()) << r.what;
        EXPECT_EQ(home.readPlist(home.userFile(kId)), home.asJson(r.after)) << r.what;
        EXPECT_EQ(saves.arrivals(), r.renames) << r.what;
    }

    // A file the store cannot read is left as it is, and the batch fails.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    // Written after the loop because it destroys the content that the rows build on.
    testenv::writeFile(home.userFile(kId), garbage);
    ConfigBatch batch(kId);
    batch.writeInt("k", 1);
    EXPECT_FALSE(batch.commit());
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), garbage);
}

// Two processes writing different key paths under one top-level key at the
// same time lose neither write.
TEST(ConfigStoreWrites, ConcurrentProcessesLoseNoWrite) {
    fixtures::PrefsHome home;
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Both children are started before either is waited for, so that their writes can overlap.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                // The paths differ, but they share the dictionary 'Plugins' in one file. Each
                // write reads the file, changes it and saves the whole of it, so without a lock
                // held throughout, one process would save a copy lacking the other's latest entry.
                Path p = {"Plugins", c == 0 ? "VST" : "AU", "id" + std::to_string(i), "path"};
                if (!writeConfigStringValue(kId, p, "/" + std::to_string(c) + "/" + std::to_string(i),
                                            CONFIG_LEVEL_USER))
                    ++failures;
            }
            // Passes the outcome to the parent as an exit code, since an expectation that fails in
            // the child would not be recorded in the parent's results.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string counts = home.python(
        "import plistlib\n"
        "d = plistlib.load(open(r'" + home.userFile(kId) + "', 'rb'))['Plugins']\n"
        "print(len(d['VST']), len(d['AU']), all(d['VST']['id%d' % i]['path'] == '/0/%d' % i for i in range(" +
        std::to_string(kWrites) + ")))\n");
    // With 40 writes per process the line must read 40 40 True. A lost write lowers a count, or
    // makes the lookup of its id fail.
    EXPECT_EQ(counts, std::to_string(kWrites) + " " + std::to_string(kWrites) + " True\n");
}

}  // namespace
