// Folder listings against find: the same entries, in the byte order that
// LC_ALL=C sort gives.
#include "VTC/FileLister.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "ChildRunner.h"
#include "TestEnv.h"

namespace fs = std::filesystem;
using testenv::run;
using testenv::writeFile;
using utilstest::shellQuoted;

namespace {

// NUL-separated find output, sorted byte-wise.
std::vector<std::string> findSorted(const std::string& findArguments) {
    // NUL separators let a name with a line break survive find and sort. tr then turns them into
    // the byte 1 that the loop below splits at, so no name in the tree may contain that byte.
    auto r = run("LC_ALL=C find " + findArguments + " -print0 | LC_ALL=C sort -z | tr '\\0' '\\001'");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> paths;
    size_t start = 0;
    for (size_t i = 0; i < r.output.size(); ++i) {
        if (r.output[i] != '\001') continue;
        paths.push_back(r.output.substr(start, i - start));
        start = i + 1;
    }
    return paths;
}

// The errno of an "E:<thread>:<microseconds>:FSOpenIterator error : <n>"
// line, -1 when the output is not exactly one such line.
int openErrorOf(const std::string& output) {
    // Moves at past a run of digits and the colon after it. The digits are required, and the
    // bounds test comes before the read.
    auto digitsThenColon = [&](size_t& at) {
        size_t start = at;
        while (at < output.size() && std::isdigit(static_cast<unsigned char>(output[at]))) ++at;
        return at > start && at < output.size() && output[at++] == ':';
    };
    const std::string text = "FSOpenIterator error : ";
    size_t at = 2;
    if (output.compare(0, 2, "E:") != 0 || !digitsThenColon(at) || !digitsThenColon(at) ||
        output.compare(at, text.size(), text) != 0)
        return -1;
    at += text.size();
    size_t end = output.find('\n', at);
    // The line break must be the last character, so a second line of output gives -1, as does a
    // missing number.
    if (end == std::string::npos || end + 1 != output.size() || end == at) return -1;
    for (size_t i = at; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(output[i]))) return -1;
    return std::stoi(output.substr(at, end - at));
}

// std::set orders strings by unsigned bytes, as sort does under LC_ALL=C, so the two vectors can
// be compared directly, even for names such as "\xff\xfe.log".
std::vector<std::string> asVector(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// A tree with hidden files, odd names, a package-like folder, links and
// depth.
class ListingTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The listers return resolved paths while find repeats the root as given. Without
        // canonical, a link in the home path would make the two differ.
        root = fs::canonical(home.path()).string() + "/root";
        for (const char* file : {"a.txt", "readme", "README.md", "my readme.txt", "x.log.1", "x.logger", "name with space.log",
                                 "sub/b.wav", "sub/.hidden", "sub/old.log", "line\nbreak.log", "\xff\xfe.log",
                                 "Synth.vst/Contents/plugin.bin", "Synth.vst/Contents/info.log", "Effects/Other.vst",
                                 "d1/d2/d3/d4/d5/d6/deep.log", "d1/d2/readme.vst/inner.txt"})
            writeFile(root + "/" + file, file);
        fs::create_directories(root + "/empty.log.d");
        fs::create_directories(root + "/d1/emptier");
        // find does not follow links here, so this one counts as an entry that is not a folder,
        // and nothing below it is listed. The dangling link is an entry too.
        fs::create_directory_symlink(root + "/sub", root + "/linkdir.log");
        fs::create_symlink(root + "/a.txt", root + "/linkfile");
        fs::create_symlink(root + "/gone", root + "/dangling.log");
    }

    testenv::ScopedHome home;
    std::string root;
};

TEST_F(ListingTree, FileListerMatchesFind) {
    // Only the text after the '*' counts, and it may stand anywhere in the name: "pre*.log" finds
    // x.log.1 and x.logger without any "pre". A pattern without a star is sought the same way, so
    // "readme" finds "my readme.txt" but not README.md.
    struct Case {
        std::string pattern, text;  // text: what find's -name needs around '*'
    } cases[] = {
        {"*.*", ""}, {"*", ""}, {"*.log", ".log"}, {"pre*.log", ".log"}, {"readme", "readme"},
        {"*.vst", ".vst"}, {"*d", "d"}, {"\xff", "\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string name = shellQuoted("*" + c.text + "*");
        std::set<std::string> items;
        vantor::FileLister(root, c.pattern, items, false);
        EXPECT_EQ(asVector(items), findSorted(shellQuoted(root) + " -mindepth 1 ! -type d -name " + name));

        std::set<std::string> withFolders;
        // With folders wanted, a matching folder is listed as one entry and not entered: "*.vst"
        // gives Synth.vst without its contents. Other folders are still searched, so
        // Effects/Other.vst is found. For "*" every folder matches, which leaves just the direct
        // children of the root.
        vantor::FileLister(root, c.pattern, withFolders, true);
        EXPECT_EQ(asVector(withFolders),
                  findSorted(shellQuoted(root) + " -mindepth 1 \\( -type d -name " + name + " -print0 -prune \\) -o \\( ! -type d -name " +
                             name + " \\)"));
    }
}

TEST_F(ListingTree, DirectoryListerMatchesFind) {
    std::set<std::string> folders;
    vantor::DirectoryLister(root, folders);
    EXPECT_EQ(asVector(folders), findSorted(shellQuoted(root) + " -mindepth 1 -type d"));
}

TEST_F(ListingTree, SetsAreAddedToAndRootsResolved) {
    std::set<std::string> items{"/kept"};
    vantor::FileLister(root, "*.*", items, false);
    auto once = items;
    // The same folder spelled differently must resolve to the same paths, or the set would grow.
    vantor::FileLister(root + "/../root/.", "*.*", items, false);
    EXPECT_EQ(items, once);
    EXPECT_EQ(items.count("/kept"), 1u);
    EXPECT_EQ(items.count(root + "/sub/b.wav"), 1u);
    EXPECT_EQ(items.count(root + "/sub"), 0u);

    std::set<std::string> folders{"/kept"};
    vantor::DirectoryLister(root + "/", folders);
    EXPECT_EQ(folders.count("/kept"), 1u);
    EXPECT_EQ(folders.count(root + "/d1/d2/d3"), 1u);
    EXPECT_EQ(folders.count(root), 0u);
}

TEST_F(ListingTree, RootsThatCannotBeListed) {
    // A missing root is silent; a root that is a file, or that cannot be read,
    // leaves one error line.
    chmod(home.path().c_str(), 0755);
    writeFile(root + "/closed/x.txt", "x");
    // Closed only after the file is written, since mode 0 bars an ordinary user from creating it.
    // Root ignores the mode, which is why the listing runs in the unprivileged child.
    chmod((root + "/closed").c_str(), 0);

    struct Case {
        std::string root;
        int error;  // errno in the line, 0 = no output at all
    } cases[] = {
        {root + "/missing", 0},
        {root + "/a.txt", ENOTDIR},
        {root + "/closed", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto r = utilstest::runChildUnprivileged({"list", c.root, "*.*", "0"});
        EXPECT_EQ(r.status, 0);
        if (c.error == 0)
            EXPECT_EQ(r.output, "");
        else
            EXPECT_EQ(openErrorOf(r.output), c.error) << r.output;
        // Unlike the file listing, the folder listing prints no error line for any of the three
        // roots.
        EXPECT_EQ(utilstest::runChildUnprivileged({"folders", c.root}).output, "");
    }

    // An unreadable subfolder is skipped without a line; the rest is listed.
    auto r = utilstest::runChildUnprivileged({"list", root, "*.wav", "0"});
    EXPECT_EQ(r.output, root + "/sub/b.wav\n");
}

}  // namespace
