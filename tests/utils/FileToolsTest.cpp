// Paths and file operations, judged by stat, date, find, cmp and diff where
// those can tell.
#include "VTC/FileTools.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "ChildRunner.h"
#include "TestEnv.h"

namespace fs = std::filesystem;
using testenv::readFile;
using testenv::run;
using testenv::writeFile;
using utilstest::shellQuoted;

namespace {

// The generator is seeded by the caller, so the same size and seed give the same bytes on each run
// and a failing comparison can be repeated. Each draw is narrowed to its low byte, so the data
// includes NULs and bytes above 127.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Entries of a folder, names only, sorted.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, and callers compare the result with a literal list.
    // Hidden names are included, which is what lets the tests notice a leftover scratch file.
    std::sort(names.begin(), names.end());
    return names;
}

// These functions work on the text of the path, so none of the paths need exist. The last dot is
// sought in the whole string: "dir.old/readme" gives the extension "old/readme" and strips to
// "dir". A name without a slash has the folder ".", while "/x" and the empty path have an empty
// one.
TEST(PathParts, Table) {
    struct Case {
        std::string path, folder, file, extension, stripped;
        bool relative;
    } cases[] = {
        {"name.txt", ".", "name.txt", "txt", "name", true},
        {"/x", "", "x", "", "/x", false},
        {"a/b/", "a/b", "", "", "a/b/", true},
        {"dir.old/readme", "dir.old", "readme", "old/readme", "dir", true},
        {"noext", ".", "noext", "", "noext", true},
        {"/a/archive.tar.gz", "/a", "archive.tar.gz", "gz", "/a/archive.tar", false},
        {"", "", "", "", "", true},
        {"/", "", "", "", "/", false},
        {".hidden", ".", ".hidden", "hidden", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getPathFromFile(c.path), c.folder);
        EXPECT_EQ(getFileFromPath(c.path), c.file);
        EXPECT_EQ(getFileExtension(c.path), c.extension);
        EXPECT_EQ(stripFileExtension(c.path), c.stripped);
        EXPECT_EQ(pathIsRelative(c.path), c.relative);
    }
}

// cleanPathName puts one underscore for each replaced character and does not merge neighbours: in
// "a/b: c?" the colon and the space after it become two, giving "a_b__c_".
TEST(PathForms, Conversions) {
    std::string name = "a/b: c?";
    cleanPathName(name);
    EXPECT_EQ(name, "a_b__c_");
    std::string all = "\\/*?><|: x";
    cleanPathName(all);
    EXPECT_EQ(all, "_________x");
    // The explicit length of 6 keeps the NUL inside the string; without it the constructor would
    // stop at "ab" and the case would test nothing. The expected result ends at that NUL.
    std::string withNul("ab\0c:d", 6);
    cleanPathName(withNul);
    EXPECT_EQ(withNul, "ab");
    std::string empty;
    cleanPathName(empty);
    EXPECT_EQ(empty, "");

    std::string out;
    PToPosix("C:\\dir\\file", out);
    EXPECT_EQ(out, "C:/dir/file");
    PToPosix(std::string("x\\y"), out);
    EXPECT_EQ(out, "x/y");
    // Output is capped at 2047 characters: 3000 backslashes come back as 2047 slashes, so an
    // overlong path is shortened and not refused.
    PToPosix(std::string(3000, '\\'), out);
    EXPECT_EQ(out, std::string(2047, '/'));
    // The cast picks the overload taking a pointer. The previous call left 2047 slashes in out, so
    // the empty result shows that null clears it.
    PToPosix(static_cast<const char*>(nullptr), out);
    EXPECT_EQ(out, "");

    // UTF-8 bytes, spaces and slashes pass through unchanged, unlike in cleanPathName.
    EXPECT_EQ(VNGSConv("K\xc3\xa9lt / x"), "K\xc3\xa9lt / x");
    EXPECT_EQ(localToFileSystem("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(Existence, Table) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "file", "x");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(tmp / "file", tmp / "link");
    // The target "gone" is never made. The table expects false for this link and true for the one
    // to a real file, so existence is judged after following links.
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {tmp / "file", true},    {tmp / "folder", true},    {tmp / "link", true},
        {tmp / "dangling", false}, {tmp / "missing", false}, {"", false},
        {tmp / "file/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The second argument makes no difference for these paths, so both values are held to the
        // same column.
        EXPECT_EQ(fileExists(c.path, true), c.exists);
        EXPECT_EQ(fileExists(c.path, false), c.exists);
        // A plain file is expected to give true here as well, so this answer does not tell a
        // folder from a file.
        EXPECT_EQ(directoryExists(c.path), c.exists);
        EXPECT_EQ(vantor::fileExists(c.path), c.exists);  // the same function under vantor
    }
}

TEST(SizesAndDates, AgreeWithStatAndDate) {
    testenv::ScopedHome tmp;
    // The times include the epoch itself and 4102444800, which is beyond 2147483647 and would not
    // survive a signed 32-bit time. The size 65539 is 65536 + 3, just past a round block.
    struct Case {
        std::string name;
        size_t size;
        int64_t mtime;
    } cases[] = {
        {"empty", 0, 1231149600},          // 2009-01-05 10:00 UTC
        {"one", 1, 0},
        {"mid", 65539, 1700000000},
        {"big", 3u << 20, 4102444800},     // 2100-01-01
        {"name with spaces.txt", 10, 951782400},  // 2000-02-29
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp / c.name;
        writeFile(path, randomBytes(c.size, 1));
        // Both access and modification time are set, with zero nanoseconds. This has to follow
        // writeFile, since writing would move the modification time to now.
        timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

        auto st = run("stat -c '%s %Y' " + shellQuoted(path));
        ASSERT_EQ(st.status, 0);
        EXPECT_EQ(std::to_string(fileSize(path)) + " " + std::to_string(fileDate(path)) + "\n", st.output);

        // %e pads a one-digit day with a space, so the January 2009 case also checks that
        // getFileTimeDetails pads the day that way.
        auto date = run("date -d @" + std::to_string(c.mtime) + " '+mtime : %a %b %e %H:%M:%S %Y'");
        ASSERT_EQ(date.status, 0);
        EXPECT_EQ(getFileTimeDetails(path) + "\n", date.output);
    }
}

TEST(SizesAndDates, NonFilesAndMissingPaths) {
    testenv::ScopedHome tmp;
    fs::create_directory(tmp / "folder");
    // Opening a fifo for reading normally blocks until a writer appears, and none does here.
    // fileSize must therefore answer 0 without waiting on it.
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    for (const std::string& path : {tmp / "folder", tmp / "fifo", tmp / "missing", std::string("/dev/null"),
                                    std::string()})
        EXPECT_EQ(fileSize(path), 0u) << path;
    // 0 is also the true date of a file stamped at the epoch, as the "one" case above shows, so
    // this value alone does not prove that a path is missing.
    EXPECT_EQ(fileDate(tmp / "missing"), 0);
    EXPECT_EQ(getFileTimeDetails(tmp / "missing"), "");
    EXPECT_NE(fileDate(tmp / "folder"), 0);
}

TEST(DirectorySize, SumsFilesAtEveryDepth) {
    testenv::ScopedHome tmp;
    std::string root = tmp / "root";
    writeFile(root + "/a.bin", randomBytes(100, 2));
    writeFile(root + "/sub/b.bin", randomBytes(5000, 3));
    writeFile(root + "/sub/deeper/.hidden", randomBytes(7, 4));
    writeFile(root + "/sub/deeper/deepest/c", randomBytes(70000, 5));
    fs::create_directories(root + "/emptyfolder");
    // Only regular files are summed, by length and not by blocks used: 100 + 5000 + 7 + 70000 =
    // 75107. Counting the folders' own sizes would break the match.
    auto find = run("find " + shellQuoted(root) + " -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'");
    ASSERT_EQ(find.status, 0);
    EXPECT_EQ(std::to_string(directorySize(root)) + "\n", find.output);
    EXPECT_EQ(directorySize(tmp / "missing"), 0);
}

TEST(PCopyFile, CopiesAreIdenticalByCmp) {
    testenv::ScopedHome tmp;
    // An empty file, a single byte, three bytes past 64 KiB so that a copy in such blocks ends
    // with a partial one, and 3 MiB.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536 + 3}, size_t{3u << 20}}) {
        std::string src = tmp / ("src" + std::to_string(size));
        std::string dst = tmp / ("out/copy" + std::to_string(size));
        writeFile(src, randomBytes(size, static_cast<unsigned>(size)));
        fs::create_directories(tmp / "out");
        ASSERT_EQ(PCopyFile(src, dst, false), 0);
        EXPECT_EQ(run("cmp " + shellQuoted(src) + " " + shellQuoted(dst)).status, 0) << size;
    }
    // Nothing but the copies is left in the destination folder.
    EXPECT_EQ(entries(tmp / "out"),
              (std::vector<std::string>{"copy0", "copy1", "copy3145728", "copy65539"}));
}

TEST(PCopyFile, KeepsModeAndModificationTime) {
    testenv::ScopedHome tmp;
    std::string src = tmp / "tool.sh";
    writeFile(src, "#!/bin/sh\n");
    // 0751 differs from the mode a newly created file would get, so a copy that ignored the
    // source's mode would show. chmod leaves the modification time alone, and the time is set
    // afterwards.
    chmod(src.c_str(), 0751);
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, src.c_str(), times, 0);
    ASSERT_EQ(PCopyFile(src, tmp / "copy.sh", false), 0);
    auto st = run("stat -c '%a %Y' " + shellQuoted(tmp / "copy.sh"));
    EXPECT_EQ(st.output, "751 1000000000\n");
}

TEST(PCopyFile, ResultCodes) {
    // The expected codes are 0 for a finished copy, 1 for an existing target left alone and 2 for
    // unusable paths. A file copied onto itself gives 1 without overwrite and 2 with it, so the
    // refusal to overwrite comes first.
    struct Case {
        const char* what;
        std::string source, destination;
        bool overwrite;
        int result;
        std::string targetAfter;  // contents of the destination afterwards ("" = must not exist)
    };
    testenv::ScopedHome tmp;
    std::string src = tmp / "src.txt";
    writeFile(src, "new contents");
    fs::create_directory(tmp / "folder");
    const Case cases[] = {
        {"fresh target", src, tmp / "fresh.txt", false, 0, "new contents"},
        {"existing target, no overwrite", src, tmp / "existing.txt", false, 1, "old"},
        {"existing target, overwrite", src, tmp / "existing.txt", true, 0, "new contents"},
        {"missing source", tmp / "nothing", tmp / "fromnothing", true, 2, ""},
        {"missing destination folder", src, tmp / "nofolder/x", true, 2, ""},
        {"destination folder is a file", src, tmp / "src.txt/x", true, 2, ""},
        {"empty new name", src, tmp / "newfolder/", true, 2, ""},
        {"onto itself", src, src, true, 2, "new contents"},
        {"onto itself by another path", src, tmp / "folder/../src.txt", true, 2, "new contents"},
        {"onto itself without overwrite", src, src, false, 1, "new contents"},
        {"folder source onto file", tmp / "folder", tmp / "existing.txt", false, 1, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is reset for each case because the overwrite case turns it into "new
        // contents", while the last case expects to find "old".
        fs::remove_all(tmp / "existing.txt");
        writeFile(tmp / "existing.txt", "old");
        EXPECT_EQ(PCopyFile(c.source, c.destination, c.overwrite), c.result);
        if (c.targetAfter.empty())
            EXPECT_FALSE(fs::exists(c.destination));
        else
            EXPECT_EQ(readFile(c.destination), c.targetAfter);
        // The cases that copy the file onto itself would empty or lose it if the target were
        // opened for writing before the paths were compared.
        EXPECT_EQ(readFile(src), "new contents");
    }
    // Temporaries are made beside the target under names starting with a dot, and no file of this
    // test has such a name.
    for (const auto& name : entries(tmp.path())) EXPECT_NE(name.front(), '.') << "a scratch file left: " << name;
}

// A folder at the target of a file's copy is somebody's data: it stays
// whole, whatever the overwrite flag says, and nothing is left beside it.
TEST(PCopyFile, AFileNeverReplacesAFolder) {
    struct Case {
        const char* what;
        bool withContents;
        bool overwrite;
    };
    const Case cases[] = {
        {"folder with contents, overwrite", true, true},
        {"folder with contents, no overwrite", true, false},
        {"empty folder, overwrite", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScopedHome tmp;
        writeFile(tmp / "archive.tar.gz", "new archive");
        const std::string target = tmp / "archive(01-02-20 03_04_05).tar.gz";
        fs::create_directories(target);
        if (c.withContents) writeFile(target + "/my work/notes.txt", "notes");
        // The answer is 1 even with overwrite set, the same code as for an existing file that may
        // not be overwritten.
        EXPECT_EQ(PCopyFile(tmp / "archive.tar.gz", target, c.overwrite), 1);
        EXPECT_TRUE(fs::is_directory(target));
        if (c.withContents) {
            EXPECT_EQ(readFile(target + "/my work/notes.txt"), "notes");
        }
        EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"archive(01-02-20 03_04_05).tar.gz", "archive.tar.gz"}));
    }
}

TEST(PCopyFile, CopiesFoldersWithTheirLinks) {
    testenv::ScopedHome tmp;
    std::string src = tmp / "bundle";
    writeFile(src + "/Contents/Info.plist", "<plist/>");
    writeFile(src + "/Contents/MacOS/binary", randomBytes(4096, 9));
    fs::create_directories(src + "/Contents/Empty");
    // The link text is relative, so in the copy it leads to the copy's own Info.plist. diff
    // compares links by their text with --no-dereference, and reports a missing empty folder too.
    fs::create_symlink("Contents/Info.plist", src + "/link");
    ASSERT_EQ(PCopyFile(src, tmp / "copy", false), 0);
    auto diff = run("diff -r --no-dereference " + shellQuoted(src) + " " + shellQuoted(tmp / "copy"));
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_TRUE(fs::is_symlink(tmp / "copy/link"));

    // Replacing an existing folder, and refusing to copy a folder into itself.
    writeFile(tmp / "other/stale", "x");
    // A folder copied over a folder replaces it and is not merged into it, hence the check that
    // "stale" is gone.
    EXPECT_EQ(PCopyFile(src, tmp / "other", true), 0);
    EXPECT_FALSE(fs::exists(tmp / "other/stale"));
    EXPECT_EQ(run("diff -r --no-dereference " + shellQuoted(src) + " " + shellQuoted(tmp / "other")).status, 0);
    // A target inside the source would make the copy take in its own output. It is refused before
    // anything is created there.
    EXPECT_EQ(PCopyFile(src, src + "/Contents/again", false), 2);
    EXPECT_FALSE(fs::exists(src + "/Contents/again"));
    // Putting the file in place of a folder that contains it would destroy the source. This gives
    // 2, while a file aimed at an unrelated folder gives 1.
    EXPECT_EQ(PCopyFile(src + "/Contents/Info.plist", src, true), 2);
    EXPECT_TRUE(fs::exists(src + "/Contents/Info.plist"));
}

TEST(PCopyFile, PermissionFailuresGiveOne) {
    testenv::ScopedHome tmp;
    // The unprivileged child has to pass through this folder to reach the paths below. Without
    // search permission here every case would fail, for the wrong reason.
    chmod(tmp.path().c_str(), 0755);
    writeFile(tmp / "src", "data");
    chmod((tmp / "src").c_str(), 0644);
    fs::create_directory(tmp / "locked");
    chmod((tmp / "locked").c_str(), 0555);
    fs::create_directory(tmp / "open");
    chmod((tmp / "open").c_str(), 0777);
    writeFile(tmp / "secret", "s");
    chmod((tmp / "secret").c_str(), 0);

    // The order matters: the third case creates open/y, and the fourth must fail without harming
    // it. The contents checked after the loop, "data", come from the third.
    struct Case {
        std::string source, destination, result;
    } cases[] = {
        {tmp / "src", tmp / "locked/x", "1\n"},
        {tmp / "secret", tmp / "open/x", "1\n"},
        {tmp / "src", tmp / "open/y", "0\n"},
        {tmp / "secret", tmp / "open/y", "1\n"},  // the old target stays
    };
    for (const auto& c : cases) {
        // The copy runs in a child without privileges because root is not held back by these
        // permission bits.
        auto r = utilstest::runChildUnprivileged({"copy", c.source, c.destination, "1"});
        EXPECT_EQ(r.output, c.result) << c.source << " -> " << c.destination;
    }
    EXPECT_EQ(readFile(tmp / "open/y"), "data");
    EXPECT_EQ(entries(tmp / "open"), std::vector<std::string>{"y"});
}

TEST(PDeleteFile, RemovesFilesOnly) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "f", "x");
    fs::create_directory(tmp / "d");
    EXPECT_EQ(PDeleteFile(tmp / "f"), 0);
    EXPECT_FALSE(fs::exists(tmp / "f"));
    EXPECT_EQ(PDeleteFile(tmp / "f"), -1);
    // The folder is empty on purpose: a removal that also takes empty folders, as the C library's
    // remove does, would succeed here.
    EXPECT_EQ(PDeleteFile(tmp / "d"), -1);
    EXPECT_TRUE(fs::is_directory(tmp / "d"));
}

TEST(PCreateDir, Table) {
    testenv::ScopedHome tmp;
    fs::create_directory(tmp / "a");
    writeFile(tmp / "file", "x");
    // The repeated a/b/c row meets the folder made by the row before it and still expects 0. In
    // "x/y/" both x and y are made, then the empty name after the last slash gives 2.
    struct Case {
        std::string path;
        int result;
        bool folderAfter;
    } cases[] = {
        {tmp / "a/b/c", 0, true},
        {tmp / "a/b/c", 0, true},
        {tmp / "a", 0, true},
        {tmp / "x/y/", 2, true},  // names the parent made on the way
        {tmp / "file", 2, false},
        {tmp / "file/sub", 2, false},
        {"", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PCreateDir(c.path), c.result);
        EXPECT_EQ(fs::is_directory(c.path), c.folderAfter);
    }
    // The parent made before the empty last name failed stays.
    EXPECT_TRUE(fs::is_directory(tmp / "x/y"));
    EXPECT_EQ(readFile(tmp / "file"), "x");
}

TEST(PCreateDir, NoPermissionGivesTwo) {
    testenv::ScopedHome tmp;
    chmod(tmp.path().c_str(), 0755);
    fs::create_directory(tmp / "locked");
    chmod((tmp / "locked").c_str(), 0555);
    EXPECT_EQ(utilstest::runChildUnprivileged({"mkdir", tmp / "locked/a/b"}).output, "2\n");
    // The failure comes at the first missing level, so not even the parent "a" is left.
    EXPECT_FALSE(fs::exists(tmp / "locked/a"));
}

TEST(DirectoryWriteAccess, ProbesWithoutLeavingAFile) {
    testenv::ScopedHome tmp;
    chmod(tmp.path().c_str(), 0755);
    fs::create_directory(tmp / "open");
    chmod((tmp / "open").c_str(), 0777);
    fs::create_directory(tmp / "locked");
    chmod((tmp / "locked").c_str(), 0555);

    EXPECT_TRUE(directoryWriteAccess(tmp.path()));
    EXPECT_FALSE(directoryWriteAccess(""));
    EXPECT_FALSE(directoryWriteAccess(tmp / "missing"));
    EXPECT_EQ(utilstest::runChildUnprivileged({"writable", tmp / "open"}).output, "1\n");
    EXPECT_EQ(utilstest::runChildUnprivileged({"writable", tmp / "locked"}).output, "0\n");
    // The listing includes hidden names, so a probe file of whatever name would show up, both here
    // and in "open".
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"locked", "open"}));
    EXPECT_TRUE(entries(tmp / "open").empty());
}

TEST(FileSize, UnreadableFileCountsZero) {
    testenv::ScopedHome tmp;
    // The child must be able to reach the file, or the 0 expected below would come from the path
    // and not from the file's own mode.
    chmod(tmp.path().c_str(), 0755);
    writeFile(tmp / "secret", "12345");
    chmod((tmp / "secret").c_str(), 0);
    // Root can read a file of mode 0, so the real size is expected only then.
    if (geteuid() == 0) {
        EXPECT_EQ(fileSize(tmp / "secret"), 5u);
    }
    // stat would still report 5 here, as it needs no read permission on the file itself. The
    // expected 0 means that fileSize counts only what the caller may read.
    EXPECT_EQ(utilstest::runChildUnprivileged({"size", tmp / "secret"}).output, "0\n");
}

}  // namespace
