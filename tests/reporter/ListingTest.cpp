// Plug-in listings from the configuration, bundle versions, folder sizes
// and bundle digests.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BundleInfo.h"
#include "PluginInfo.h"
#include "ReporterFixtures.h"

namespace {

// Checks how plug-ins are listed from a configuration and how bundles are described by version,
// size and digests. Each test builds its property lists and files in a temporary home and compares
// the answers with literal values or with md5sum. This helper turns a list into one text with a
// line for each entry, so a single comparison covers content, order and count.
std::string describe(const std::vector<vantor::PluginInfo>& list) {
    std::string text;
    for (const auto& p : list) text += p.id + "|" + p.path + "|" + p.version + "\n";
    return text;
}

TEST(PluginListing, OnlyPluginsWithPathAndVersionInConfigurationOrder) {
    fixtures::ReporterHome home;
    // "z.first" stands before "a.second" to show that the configuration's order is kept and not
    // sorted. The entries between them lack a version, lack a path, or have a number as version,
    // and are left out.
    home.writeConfig("com.Acme.Alpha",
                     "{'Plugins': {"
                     "  'VST': {'z.first': {'path': '/vst/Z.vst', 'version': '2.0'},"
                     "          'no.version': {'path': '/vst/N.vst'},"
                     "          'no.path': {'version': '1.0'},"
                     "          'number.version': {'path': '/vst/X.vst', 'version': 3},"
                     "          'a.second': {'path': '/vst/A.vst', 'version': '1.1'}},"
                     "  'AU': {'only.path': {'path': '/au/O.component'}}}}");
    home.writeConfig("com.Acme.Empty", "{'Plugins': {'VST': {}}}");
    struct Row {
        const char* vendor;
        const char* product;
        const char* kind;
        bool answer;
        const char* listed;
    };
    const std::vector<Row> rows = {
        {"Acme", "Alpha", "VST", true, "z.first|/vst/Z.vst|2.0\na.second|/vst/A.vst|1.1\n"},
        {"Acme", "Alpha", "AU", false, ""},    // its only plug-in has no version
        {"Acme", "Empty", "VST", false, ""},   // an empty dictionary
        {"Acme", "Missing", "VST", false, ""}, // no configuration at all
        {"", "", "VST", false, ""},            // "com.." is no configuration either
    };
    for (const Row& row : rows) {
        // Entries already in the list stay.
        std::vector<vantor::PluginInfo> list = {{"kept", "p", "v"}};
        // The answer tells whether this call found a plug-in, not whether the list has entries: it
        // is false for "AU" although "kept" is still there.
        EXPECT_EQ(vantor::listPluginPathVersion(row.vendor, row.product, list, row.kind), row.answer)
            << row.product << " " << row.kind;
        EXPECT_EQ(describe(list), std::string("kept|p|v\n") + row.listed) << row.product << " " << row.kind;
    }
    std::vector<vantor::PluginInfo> vst, au;
    // The two wrappers must answer like the general function called with "VST" and "AU".
    EXPECT_TRUE(vantor::listVSTPathVersion("Acme", "Alpha", vst));
    EXPECT_FALSE(vantor::listAUPathVersion("Acme", "Alpha", au));
    EXPECT_EQ(vst.size(), 2u);
}

TEST(BundleVersion, ReadsCFBundleVersionOfXmlAndBinaryInfoLists) {
    fixtures::ReporterHome home;
    struct Row {
        const char* what;
        const char* literal;  // Contents/Info.plist, or nullptr for none
        bool binary;
        const char* version;
    };
    const std::vector<Row> rows = {
        {"xml", "{'CFBundleIdentifier': 'com.vantor.kelt', 'CFBundleVersion': '3.1.4'}", false, "3.1.4"},
        {"binary", "{'CFBundleVersion': '1.0 (b7)'}", true, "1.0 (b7)"},
        {"no version key", "{'CFBundleShortVersionString': '3.1'}", false, "Can't get version."},
        {"version not a text", "{'CFBundleVersion': 314}", false, "Can't get version."},
        {"not a dictionary", "['CFBundleVersion', '1']", false, "Can't get version."},
        {"no Info.plist", nullptr, false, "Can't get version."},
    };
    for (const Row& row : rows) {
        const std::string bundle = home / (std::string(row.what) + ".bundle");
        std::filesystem::create_directories(bundle + "/Contents");
        // A null literal means that the bundle gets its Contents folder but no Info.plist.
        if (row.literal) home.writePlist(bundle + "/Contents/Info.plist", row.literal, row.binary);
        EXPECT_EQ(MacGetBundleVersion(bundle), row.version) << row.what;
    }
    testenv::writeFile(home / "plain-file", "not a bundle");
    // The XML breaks off inside the key, so the name of the version key is present but the list
    // cannot be parsed.
    testenv::writeFile(home / "garbage.bundle/Contents/Info.plist", "<plist><dict><key>CFBundleVersion");
    for (const std::string& path : {home / "plain-file", home / "missing.bundle", home / "garbage.bundle"})
        EXPECT_EQ(MacGetBundleVersion(path), "Can't get version.") << path;
}

TEST(BundleSizeAndDigests, EveryFileAtAnyDepthInSortedPathOrder) {
    fixtures::ReporterHome home;
    const std::string bundle = home / "Kelt.bundle";
    testenv::writeFile(bundle + "/Contents/Info.plist", "<plist/>\n");
    testenv::writeFile(bundle + "/Contents/MacOS/kelt", fixtures::logText(70000, 1));
    testenv::writeFile(bundle + "/Contents/Resources/a.dat", "");
    testenv::writeFile(bundle + "/Contents/Resources/deep/b.dat", "b");
    // An empty folder must add neither to the size nor to the digests.
    std::filesystem::create_directories(bundle + "/Contents/Empty");

    // "<plist/>" and its line end make 9 bytes; with 70000, 0 and 1 the total is 70010.
    EXPECT_EQ(vantor::GetFolderSize(bundle), 9u + 70000u + 0u + 1u);
    // The order follows the whole path: "kelt" comes before "a.dat" because MacOS sorts before
    // Resources. Each pair is followed by a space, the last one too.
    const std::string expected =
        "Info.plist " + fixtures::md5sumOf(bundle + "/Contents/Info.plist") + " " +
        "kelt " + fixtures::md5sumOf(bundle + "/Contents/MacOS/kelt") + " " +
        "a.dat " + fixtures::md5sumOf(bundle + "/Contents/Resources/a.dat") + " " +
        "b.dat " + fixtures::md5sumOf(bundle + "/Contents/Resources/deep/b.dat") + " ";
    EXPECT_EQ(vantor::MacGetBundleMD5(bundle), expected);

    EXPECT_EQ(vantor::GetFolderSize(home / "missing"), 0u);
    EXPECT_EQ(vantor::MacGetBundleMD5(home / "missing"), "");
}

TEST(BundleSizeAndDigests, SizeCountsBeyondFourGibibytes) {
    fixtures::ReporterHome home;
    const std::string bundle = home / "Big.bundle";
    testenv::writeFile(bundle + "/small", "12345");
    // A sparse file takes no room on disk.
    int fd = ::open((bundle + "/huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data. The cast comes before the shift because 5
    // << 30 does not fit in an int.
    ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
    ::close(fd);
    // 5368709120 + 5 bytes; a sum kept in 32 bits would come out as 1073741829.
    EXPECT_EQ(vantor::GetFolderSize(bundle), (uint64_t(5) << 30) + 5);
}

}  // namespace
