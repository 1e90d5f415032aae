// The preference store against hostile files: nesting and shared references
// far beyond any preference file, files that are not regular files, links
// where the store keeps its files, and trees whose XML would be too large to
// read back. Each ends in a refusal or the sound result, with the user's
// file untouched where nothing could be saved.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostilePlist.h"
#include "PlistFixtures.h"
#include "VTC/Config.h"
#include "platform/Preferences.h"

using namespace vantor;
namespace prefs = platform::prefs;
using Path = std::vector<std::string>;

namespace {

const std::string kId = "com.vantor.kelt";

enum class Make { Bytes, Fifo, Socket, Folder, LinkToDevZero, Sparse };

struct ReadCase {
    const char* what;
    Make make;
    std::string bytes;  // for Make::Bytes
    prefs::FileState state;
    std::string why;  // part of the reason given
};

// Puts the case's file where the user's file of kId goes.
void makeUserFile(fixtures::PrefsHome& home, const ReadCase& c) {
    const std::string path = home.userFile(kId);
    std::filesystem::create_directories(home.userDir());
    switch (c.make) {
    case Make::Bytes:
        testenv::writeFile(path, c.bytes);
        break;
    case Make::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Make::Socket: {
        // A socket that no one listens on stays in place after its close.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
        break;
    }
    case Make::Folder:
        std::filesystem::create_directory(path);
        break;
    case Make::LinkToDevZero:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
    case Make::Sparse: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(prefs::kMaxFileBytes) + 1), 0);
        close(fd);
        break;
    }
    }
}

// A binary file whose trailer places the offset table past the file's end.
std::string tableOutside() {
    std::string bytes = hostile::binaryArrays({{}});
    bytes.replace(bytes.size() - 8, 8, std::string(8, '\xff'));
    return bytes;
}

// A binary file whose offset table lists more objects than the value limit,
// all of them one empty array.
std::string tooManyObjects() {
    const uint64_t objects = prefs::kMaxValues + 1;
    std::string bytes = "bplist00";
    bytes += '\xA0';
    bytes += std::string(objects, '\x08');  // one-byte offsets
    std::string trailer(6, '\0');
    trailer += '\1';
    trailer += '\1';
    for (uint64_t v : {objects, uint64_t(0), uint64_t(9)})
        for (int b = 7; b >= 0; --b) trailer += char((v >> (8 * b)) & 0xFF);
    return bytes + trailer;
}

// An XML file of an array of integers written as given.
std::string xmlIntegers(const std::vector<std::string>& texts) {
    std::string body;
    for (const auto& t : texts) body += "<integer>" + t + "</integer>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + body + "</array></plist>\n";
}

// A binary file of one 128-bit integer.
std::string binaryInteger128(uint64_t high, uint64_t low) {
    return hostile::binaryObjects({"\x14" + hostile::be(high, 8) + hostile::be(low, 8)});
}

// What is at a path, to see that a refused change left it alone.
std::string snapshot(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (st.st_size > 1 << 20) return "large file of " + std::to_string(st.st_size);
    return testenv::readFile(path);
}

// An integer is read only as the number it spells: plain decimal and
// hexadecimal numbers within 64 bits read and survive a save of another key
// (plistlib judges the saved file); any other spelling, which the parser
// would read as another number, is refused and the file kept.
TEST(PreferenceLimits, IntegersReadAsTheNumberTheySpell) {
    const std::string beyond = "holds an integer beyond 64 bits";
    const std::string other = "holds an integer that is not a plain decimal or hexadecimal number";
    // An XML user file {"n": <integer>text</integer>}.
    const auto xml = [](const std::string& text) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>n</key>" + text +
               "</dict></plist>\n";
    };
    const auto xmlInteger = [&](const std::string& text) { return xml("<integer>" + text + "</integer>"); };
    // A binary user file {"n": integer object}.
    const auto binary = [](const std::string& integer) {
        return hostile::binaryObjects({"\xD1" + hostile::be(1, 4) + hostile::be(2, 4), "\x51n", integer});
    };
    const auto int128 = [&](uint64_t high, uint64_t low) {
        return binary("\x14" + hostile::be(high, 8) + hostile::be(low, 8));
    };
    struct Case {
        const char* what;
        std::string file;
        std::string number;  // as Python writes it; empty: refused
        std::string why;     // the refusal's reason
    };
    const Case cases[] = {
        {"decimal", xmlInteger("42"), "42", ""},
        {"decimal with a sign and blanks", xmlInteger("\n\t+42 "), "42", ""},
        {"negative decimal", xmlInteger("-42"), "-42", ""},
        {"zero, and minus zero", xmlInteger("-0"), "0", ""},
        {"largest unsigned", xmlInteger("18446744073709551615"), "18446744073709551615", ""},
        {"smallest signed", xmlInteger("-9223372036854775808"), "-9223372036854775808", ""},
        {"hexadecimal", xmlInteger("0x1F"), "31", ""},
        {"hexadecimal with leading zeros and capitals", xmlInteger("0X0001fA"), "506", ""},
        {"negative hexadecimal", xmlInteger("-0x10"), "-16", ""},
        {"largest hexadecimal", xmlInteger("0xFFFFFFFFFFFFFFFF"), "18446744073709551615", ""},
        {"smallest negative hexadecimal", xmlInteger("-0x8000000000000000"), "-9223372036854775808", ""},
        {"decimal one past the unsigned range", xmlInteger("18446744073709551616"), "", beyond},
        {"hexadecimal past 64 bits", xmlInteger("0x1FFFFFFFFFFFFFFFFF"), "", beyond},
        {"negative hexadecimal past the signed range", xmlInteger("-0x8000000000000001"), "", beyond},
        {"a leading zero (octal to the parser)", xmlInteger("0777"), "", other},
        {"leading zeros", xmlInteger("0000000000000000000000000042"), "", other},
        {"an exponent", xmlInteger("1e3"), "", other},
        {"a fraction", xmlInteger("1.5"), "", other},
        {"trailing letters past the range", xmlInteger("18446744073709551616abc"), "", other},
        {"trailing letters", xmlInteger("42abc"), "", other},
        {"a blank inside", xmlInteger("- 5"), "", other},
        {"two signs", xmlInteger("+-5"), "", other},
        {"a sign alone", xmlInteger("-"), "", other},
        {"0x alone", xmlInteger("0x"), "", other},
        {"nothing", xmlInteger(""), "", other},
        {"an empty element", xml("<integer/>"), "", other},
        {"a character reference", xmlInteger("&#52;2"), "", other},
        {"a comment inside", xmlInteger("1<!-- -->8446744073709551616"), "", other},
        {"a CDATA section", xmlInteger("<![CDATA[42]]>"), "", other},
        // Binary files hold integers as bytes: only the 128-bit form can
        // hold what 64 bits cannot.
        {"binary byte", binary("\x10\xFF"), "255", ""},
        {"binary 8-byte -1", binary("\x13" + hostile::be(UINT64_MAX, 8)), "-1", ""},
        {"binary 128-bit within 64 bits", int128(0, UINT64_MAX), "18446744073709551615", ""},
        {"binary 128-bit past 64 bits", int128(1, 5), "", beyond},
        {"binary 128-bit -1 (the parser reads 2^64 - 1)", int128(UINT64_MAX, UINT64_MAX), "", beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        const std::string path = home.userFile(kId);
        testenv::writeFile(path, c.file);

        prefs::Value root;
        std::string why;
        const prefs::FileState state = prefs::readFile(path, root, &why);
        const bool saved = writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER);
        if (c.number.empty()) {
            EXPECT_EQ(state, prefs::FileState::Unreadable);
            EXPECT_EQ(why, path + ": " + c.why);
            EXPECT_FALSE(saved);
            EXPECT_TRUE(testenv::readFile(path) == c.file) << "the file was changed";
        } else {
            EXPECT_EQ(state, prefs::FileState::Read) << why;
            EXPECT_TRUE(saved);
            EXPECT_EQ(home.readPlist(path), home.asJson("{'n': " + c.number + ", 'k': 'v'}"));
        }
    }
}

TEST(PreferenceLimits, HostileUserFilesAreRefusedAndKept) {
    using S = prefs::FileState;
    const std::string depth = "nested deeper than 256 levels";
    const ReadCase cases[] = {
        {"XML arrays at the depth limit", Make::Bytes, hostile::nestedXml(256, true), S::Read, ""},
        {"XML dictionaries one level deeper", Make::Bytes, hostile::nestedXml(257, false), S::Refused, depth},
        {"10000 XML dictionaries", Make::Bytes, hostile::nestedXml(10000, false), S::Refused, depth},
        {"100000 XML arrays", Make::Bytes, hostile::nestedXml(100000, true), S::Refused, depth},
        {"binary arrays at the depth limit", Make::Bytes, hostile::binaryChain(256), S::Read, ""},
        {"binary arrays one level deeper", Make::Bytes, hostile::binaryChain(257), S::Refused, depth},
        {"40000 binary arrays", Make::Bytes, hostile::binaryChain(40000), S::Refused, depth},
        {"shared references that stay small", Make::Bytes, hostile::binaryShared(12), S::Read, ""},
        {"shared references that expand to 2^26 arrays", Make::Bytes, hostile::binaryShared(26), S::Refused,
         "holds more than 131072 values"},
        {"more binary objects than values allowed", Make::Bytes, tooManyObjects(), S::Refused,
         "holds more than 131072 values"},
        {"a binary array that holds itself", Make::Bytes, hostile::binaryArrays({{0}}), S::Unreadable,
         "holds itself"},
        {"a binary reference past the last object", Make::Bytes, hostile::binaryArrays({{7}}), S::Unreadable,
         "not a valid binary property list"},
        {"a binary offset table outside the file", Make::Bytes, tableOutside(), S::Unreadable,
         "not a valid binary property list"},
        // The parser would read these integers as other values.
        {"an XML integer of 100 digits", Make::Bytes, xmlIntegers({"1" + std::string(99, '0')}), S::Unreadable,
         "holds an integer beyond 64 bits"},
        {"an XML integer one above 2^64 - 1", Make::Bytes, xmlIntegers({"18446744073709551616"}), S::Unreadable,
         "holds an integer beyond 64 bits"},
        {"an XML integer one below -2^63", Make::Bytes, xmlIntegers({" -9223372036854775809 "}), S::Unreadable,
         "holds an integer beyond 64 bits"},
        {"XML integers at the ends of the range", Make::Bytes,
         xmlIntegers({"18446744073709551615", "-9223372036854775808"}), S::Read, ""},
        {"a 128-bit binary integer beyond 64 bits", Make::Bytes, binaryInteger128(1, 5), S::Unreadable,
         "holds an integer beyond 64 bits"},
        {"a 128-bit binary integer within 64 bits", Make::Bytes, binaryInteger128(0, UINT64_MAX), S::Read, ""},
        {"a named pipe", Make::Fifo, "", S::Unreadable, "not a regular file"},
        {"a socket", Make::Socket, "", S::Unreadable, "not a regular file"},
        {"a folder", Make::Folder, "", S::Unreadable, "Is a directory"},
        {"a link to a device", Make::LinkToDevZero, "", S::Unreadable, "not a regular file"},
        {"a sparse file past the size limit", Make::Sparse, "", S::Refused, "larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrefsHome home;
        makeUserFile(home, c);
        const std::string path = home.userFile(kId);
        const std::string before = snapshot(path);

        prefs::Value root;
        std::string why;
        EXPECT_EQ(prefs::readFile(path, root, &why), c.state);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;

        // Reads find nothing; writes are refused and leave the file alone
        // (the files that read are not dictionaries, so they are kept too).
        std::string value;
        EXPECT_FALSE(readConfigStringValue(kId, "k", value, CONFIG_LEVEL_USER));
        EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
        EXPECT_FALSE(writeConfigStringValue(kId, Path{"P", "k"}, "v", CONFIG_LEVEL_USER));
        EXPECT_EQ(snapshot(path), before);
    }
}

// Refused all-users files hide nothing of the user's own.
TEST(PreferenceLimits, RefusedAllUsersFileLeavesTheUsersValues) {
    fixtures::PrefsHome home;
    testenv::writeFile(home.systemFile(kId), hostile::binaryShared(30));
    home.writePlist(home.userFile(kId), "{'path': '/user'}");
    std::string value;
    EXPECT_TRUE(readConfigStringValue(kId, "path", value, CONFIG_LEVEL_USER));
    EXPECT_EQ(value, "/user");
    EXPECT_FALSE(readConfigStringValue(kId, "base_dir", value, CONFIG_LEVEL_USER));
    std::vector<std::string> keys;
    EXPECT_FALSE(listAndMergeSystemUserConfigKeys(kId, "Products", keys));
}

// The store never writes what it would refuse to read: a tree that would be
// too deep, or whose XML would pass the size limit, is not saved.
TEST(PreferenceLimits, NothingIsSavedThatCouldNotBeReadBack) {
    fixtures::PrefsHome home;
    home.writePlist(home.userFile(kId), "{'a': 'b'}");
    const std::string before = testenv::readFile(home.userFile(kId));

    // A key path of n elements nests n dictionaries, the root included.
    Path atLimit(256, "k"), tooDeep(257, "k");
    EXPECT_FALSE(writeConfigStringValue(kId, tooDeep, "v", CONFIG_LEVEL_USER));
    EXPECT_EQ(testenv::readFile(home.userFile(kId)), before);
    ASSERT_TRUE(writeConfigStringValue(kId, atLimit, "v", CONFIG_LEVEL_USER));
    std::string value;
    EXPECT_TRUE(readConfigStringValue(kId, atLimit, value, CONFIG_LEVEL_USER));
    EXPECT_EQ(value, "v");

    // 14 MB of '&' in a binary file: its XML form ("&amp;" each) would be
    // 70 MB, past the read limit.
    home.writePlist(home.userFile(kId), "{'a': 'b', 'big': '&' * (14 * 1024 * 1024)}", /*binary=*/true);
    const std::string big = testenv::readFile(home.userFile(kId));
    EXPECT_TRUE(readConfigStringValue(kId, "a", value, CONFIG_LEVEL_USER));
    EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
    EXPECT_TRUE(testenv::readFile(home.userFile(kId)) == big) << "the user's file changed";
    EXPECT_TRUE(readConfigStringValue(kId, "a", value, CONFIG_LEVEL_USER));  // and stays readable
}

// Within every limit, but written out the tree's indentation would pass the
// size limit: 125000 strings of 300 bytes, 256 levels down (each line 256
// tabs, 573 bytes in all). Only the XML text itself shows it.
TEST(PreferenceLimits, AWrittenOutTreePastTheSizeLimitIsNotSaved) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libplist grows its XML text a little at a time, which takes too long under ASan";
#endif
    fixtures::PrefsHome home;
    // Root {"deep": 255 nested arrays}, the innermost holding the last
    // object, one string, 125000 times.
    std::vector<std::string> objects = {"\xD1" + hostile::be(1, 4) + hostile::be(2, 4), "\x54" "deep"};
    for (uint32_t k = 2; k < 256; ++k) objects.push_back("\xA1" + hostile::be(k + 1, 4));
    std::string innermost = hostile::marker(0xA, 125000);
    for (int i = 0; i < 125000; ++i) innermost += hostile::be(257, 4);
    objects.push_back(innermost);
    objects.push_back("\x5F\x11\x01\x2C" + std::string(300, 'x'));  // an ASCII string of 300 bytes
    testenv::writeFile(home.userFile(kId), hostile::binaryObjects(objects));
    const std::string before = testenv::readFile(home.userFile(kId));

    prefs::Value root;
    ASSERT_EQ(prefs::readFile(home.userFile(kId), root), prefs::FileState::Read);
    std::string why;
    EXPECT_FALSE(prefs::editUserDomain(kId, [](prefs::Value& r) {
        r.set("k", prefs::Value::string("v"));
        return true;
    }, &why));
    EXPECT_NE(why.find("would be larger than 67108864 bytes"), std::string::npos) << why;
    EXPECT_TRUE(testenv::readFile(home.userFile(kId)) == before) << "the user's file changed";
}

TEST(PreferenceLimits, LinksInThePreferencesFolder) {
    {
        SCOPED_TRACE("a user file linked from a dotfiles folder is saved through the link");
        fixtures::PrefsHome home;
        const std::string target = home.path() + "/dotfiles/kelt.plist";
        home.writePlist(target, "{'a': 'b'}");
        std::filesystem::create_directories(home.userDir());
        ASSERT_EQ(symlink("../../dotfiles/kelt.plist", home.userFile(kId).c_str()), 0);
        ASSERT_TRUE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
        EXPECT_EQ(snapshot(home.userFile(kId)), "link to ../../dotfiles/kelt.plist");
        EXPECT_EQ(home.readPlist(target), home.asJson("{'a': 'b', 'k': 'v'}"));
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/dotfiles"))
            EXPECT_EQ(e.path().filename(), "kelt.plist") << "temporary file left";
    }
    {
        SCOPED_TRACE("a link to nowhere in place of the user file is left alone");
        fixtures::PrefsHome home;
        std::filesystem::create_directories(home.userDir());
        const std::string target = home.path() + "/gone.plist";
        ASSERT_EQ(symlink(target.c_str(), home.userFile(kId).c_str()), 0);
        EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
        EXPECT_EQ(snapshot(target), "missing");
        EXPECT_EQ(snapshot(home.userFile(kId)), "link to " + target);
    }
    {
        SCOPED_TRACE("a link in place of the lock file never creates a file elsewhere");
        fixtures::PrefsHome home;
        std::filesystem::create_directories(home.userDir());
        const std::string outside = home.path() + "/outside";
        ASSERT_EQ(symlink(outside.c_str(), (home.userDir() + "/." + kId + ".lock").c_str()), 0);
        EXPECT_FALSE(writeConfigStringValue(kId, "k", "v", CONFIG_LEVEL_USER));
        EXPECT_EQ(snapshot(outside), "missing");
        EXPECT_EQ(snapshot(home.userFile(kId)), "missing");
    }
}

// Values of every kind survive a change of another key unchanged.
TEST(PreferenceLimits, OtherValuesSurviveAChange) {
    fixtures::PrefsHome home;
    const char* fixture = R"({'s': 'x', 'neg': -5, 'huge': 2**64 - 1, 'big': 2**63, 'r': 2.5, 't': True,
        'f': False, 'd': b'\x00\x01\xff', 'when': datetime.datetime(2020, 5, 17, 12, 30, 1),
        'list': [1, 'two', [3.0], {}], 'nested': {'z': {'y': []}}})";
    home.writePlist(home.userFile(kId), fixture, /*binary=*/true);
    ASSERT_TRUE(writeConfigStringValue(kId, "added", "v", CONFIG_LEVEL_USER));
    const std::string expected = std::string(fixture).substr(0, std::string(fixture).size() - 1) + ", 'added': 'v'}";
    EXPECT_EQ(home.readPlist(home.userFile(kId)), home.asJson(expected));
}

}  // namespace
