// The tar writer, judged by GNU tar and Python's tarfile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReporterFixtures.h"
#include "TarFile.h"
#include "VTC/FileTools.h"

using fixtures::quoted;

namespace {

// Every file from make() carries this time, so the listings below can be compared as fixed text.
// GNU tar prints it to the minute, 22:13, while Python prints the raw 1700000000.
constexpr time_t kMtime = 1700000000;  // 2023-11-14 22:13:20 UTC

// The name is relative to the in/ folder of the home, and size is the length in bytes of the
// generated log text.
struct Entry {
    std::string name;
    size_t size;
};

// googletest builds a new fixture for each test, so home_ starts afresh every time. Inputs go
// under in/ and the archive to out.tar beside that folder, so an archive is never among its own
// inputs.
class TarTest : public ::testing::Test {
protected:
    // The tar processes started later inherit both variables. Without TZ the listed hours would
    // follow the machine's zone, and LC_ALL keeps tar's output free of the user's locale.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
    }

    std::string make(const Entry& e, unsigned seed = 1) {
        std::string path = home_ / ("in/" + e.name);
        testenv::writeFile(path, fixtures::logText(e.size, seed));
        // Set after the write, because writing would move the modification time to now.
        fixtures::setModificationTime(path, kMtime);
        return path;
    }

    // Uses EXPECT rather than ASSERT because a googletest ASSERT cannot be used in a function that
    // returns a value. A second call in one test writes the same out.tar again, so the bytes of
    // the first must be read before it.
    std::string archive(const std::vector<std::string>& paths) {
        std::string tarPath = home_ / "out.tar";
        vantor::TarFile tar;
        EXPECT_NE(tar.open(tarPath), nullptr);
        for (const auto& p : paths) tar.addFile(p);
        // The archive must be closed before anyone reads the path: the two zero blocks and the
        // finished file are only counted on after this.
        EXPECT_EQ(tar.close(), 0);
        return tarPath;
    }

    fixtures::ReporterHome home_;
};

// Rounds up to whole 512-byte blocks: 0 gives 0, 512 gives 1 and 513 gives 2.
size_t blocks(size_t bytes) { return (bytes + 511) / 512; }

TEST_F(TarTest, LayoutIsHeaderDataBlocksAndTwoZeroBlocks) {
    struct Row {
        std::vector<Entry> files;
    };
    // The sizes sit on the block edges. The expected totals are 1536, 2048, 2560 and, for the
    // pair, 1024 + 512 * 3 + 512 * 3 = 4096 bytes.
    const std::vector<Row> rows = {
        {{{"empty.log", 0}}},
        {{{"one-block.log", 512}}},
        {{{"one-more.log", 513}}},
        {{{"a.log", 700}, {"b.log", 1024}}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> paths;
        // Starts with the two closing zero blocks; each file then adds one header block and its
        // data blocks.
        size_t expected = 1024;
        for (const Entry& e : row.files) {
            paths.push_back(make(e));
            expected += 512 * (1 + blocks(e.size));
        }
        const std::string bytes = testenv::readFile(archive(paths));
        // Stops here on a wrong size, since the offsets below are counted back from the end and
        // would wrap on a short archive.
        ASSERT_EQ(bytes.size(), expected) << row.files[0].name;
        EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0')) << row.files[0].name;
        // The padding after the data is zeros.
        const Entry& last = row.files.back();
        // For the 513-byte file this is 2560 - 1024 - 1024 + 513 = 1025, one header plus the data,
        // which leaves 511 bytes of padding. Files that fill their blocks leave an empty range,
        // and two empty strings compare equal.
        size_t dataEnd = bytes.size() - 1024 - 512 * blocks(last.size) + last.size;
        EXPECT_EQ(bytes.substr(dataEnd, bytes.size() - 1024 - dataEnd), std::string(bytes.size() - 1024 - dataEnd, '\0'));
    }
}

TEST_F(TarTest, GnuTarListsModeOwnersAndTimesAndExtractsTheSameBytes) {
    // Each file has its own seed, so swapped contents would show in the byte comparison.
    std::vector<std::string> paths = {make({"empty.log", 0}, 1), make({"one-more.log", 513}, 2),
                                      make({"big.log", 3 << 20}, 3)};
    const std::string tarPath = archive(paths);

    auto list = testenv::run("tar -tvf " + quoted(tarPath));
    ASSERT_EQ(list.status, 0) << list.output;
    // The owners appear as numbers because the archive stores no user or group name for tar to
    // print.
    EXPECT_EQ(list.output,
              "-rw-r--r-- 501/501           0 2023-11-14 22:13 empty.log\n"
              "-rw-r--r-- 501/501         513 2023-11-14 22:13 one-more.log\n"
              "-rw-r--r-- 501/501     3145728 2023-11-14 22:13 big.log\n");

    const std::string out = home_ / "extracted";
    std::filesystem::create_directories(out);
    // Run as root, tar would otherwise try to give the extracted files to user 501.
    auto extract = testenv::run("tar -xf " + quoted(tarPath) + " --no-same-owner -C " + quoted(out));
    ASSERT_EQ(extract.status, 0) << extract.output;
    for (const auto& p : paths) {
        auto cmp = testenv::run("cmp " + quoted(p) + " " + quoted(out + "/" + getFileFromPath(p)));
        EXPECT_EQ(cmp.status, 0) << cmp.output;
    }
}

TEST_F(TarTest, PythonTarfileReadsEveryField) {
    const std::string tarPath = archive({make({"a.log", 700}), make({"b.log", 0})});
    // repr() makes empty strings visible as ''. REGTYPE is the '0' type byte, so the NUL that old
    // archives use for a regular file would print False.
    std::string report = home_.python(
        "import tarfile\n"
        "for m in tarfile.open(r'" + tarPath + "', format=tarfile.GNU_FORMAT):\n"
        "    print(m.name, m.size, m.mtime, oct(m.mode), m.uid, m.gid, m.type == tarfile.REGTYPE, repr(m.uname),"
        " repr(m.linkname))\n");
    EXPECT_EQ(report,
              "a.log 700 1700000000 0o644 501 501 True '' ''\n"
              "b.log 0 1700000000 0o644 501 501 True '' ''\n");
}

// GNU tar's V7 output for the same file differs only in the type byte, the
// checksum (which covers it) and nothing else once those are masked.
TEST_F(TarTest, BytesEqualGnuTarV7OutputOutsideTypeAndChecksum) {
    for (const Entry& e : std::vector<Entry>{{"empty.log", 0}, {"block.log", 512}, {"odd.log", 513}}) {
        const std::string path = make(e);
        const std::string ours = testenv::readFile(archive({path}));
        const std::string theirsPath = home_ / "gnu.tar";
        // With -C the member gets its bare file name, as ours does, and -b 1 makes GNU tar's
        // record a single 512-byte block.
        auto r = testenv::run("tar --format=v7 -b 1 --owner=501 --group=501 --numeric-owner --mode=644 -C " +
                              quoted(home_ / "in") + " -cf " + quoted(theirsPath) + " " + quoted(e.name));
        ASSERT_EQ(r.status, 0) << r.output;
        std::string theirs = testenv::readFile(theirsPath);
        // GNU tar pads the archive to its record; ours ends after two zero blocks.
        ASSERT_GE(theirs.size(), ours.size()) << e.name;
        EXPECT_EQ(theirs.substr(ours.size()), std::string(theirs.size() - ours.size(), '\0')) << e.name;
        theirs.resize(ours.size());
        std::string a = ours, b = theirs;
        for (std::string* s : {&a, &b}) {
            // The checksum fills bytes 148 to 155 and the type is byte 156, so one loop covers
            // both.
            for (size_t i = 148; i < 157; ++i) (*s)[i] = 'X';  // checksum and type
            for (size_t i = 329; i < 345; ++i) (*s)[i] = 'X';  // device numbers
        }
        EXPECT_EQ(a, b) << e.name;
        // Our checksum and type byte as written.
        EXPECT_EQ(ours[156], '0');
        // The checksum field is six octal digits, then a NUL, then a space.
        EXPECT_EQ(ours[154], '\0');
        EXPECT_EQ(ours[155], ' ');
    }
}

TEST_F(TarTest, LongNamesAreCutAtTheNameField) {
    // 154 bytes, so the cut at 100 removes the ".log" too. addFile by itself only cuts; the "~N"
    // names come from uniqueMemberNames.
    const std::string name = std::string(150, 'n') + ".log";
    const std::string tarPath = archive({make({name, 10})});
    std::string report = home_.python("import tarfile\n"
                                      "for m in tarfile.open(r'" + tarPath + "'):\n"
                                      "    print(m.name, m.size)\n");
    EXPECT_EQ(report, std::string(100, 'n') + " 10\n");
}

TEST(TarMemberNames, UniqueWithinTheNameFieldKeepingTheLogEnding) {
    // 94 bytes of a cut name, then "~N.log".
    const std::string n110(110, 'n'), n94(94, 'n');
    // "é" is two bytes: a cut never splits it.
    const std::string accented = std::string(93, 'a') + "\xc3\xa9\xc3\xa9xxxxxxxxx.log";
    // Members answer names position by position. A long name gives way to a short one even when
    // the short one comes later, as in the third case, where "~1" is taken and the long name gets
    // "~2". In the accented case a cut at 94 would keep half a character, so it falls back to 93
    // and the member has 99 bytes.
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> members;
    } cases[] = {
        {"short names stay", {"a.log", "b.log"}, {"a.log", "b.log"}},
        {"two long names alike in their first 100 bytes", {n110 + "-1.log", n110 + "-2.log"},
         {n94 + "~1.log", n94 + "~2.log"}},
        {"a short name already holds the first suffix", {n110 + ".log", n94 + "~1.log"}, {n94 + "~2.log", n94 + "~1.log"}},
        {"a long name without the log ending", {std::string(120, 'x')}, {std::string(98, 'x') + "~1"}},
        {"a cut inside a two-byte character", {accented}, {std::string(93, 'a') + "~1.log"}},
        {"exactly 100 bytes stays", {std::string(96, 'z') + ".log"}, {std::string(96, 'z') + ".log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto members = vantor::TarFile::uniqueMemberNames(c.names);
        EXPECT_EQ(members, c.members);
        for (const auto& m : members) EXPECT_LE(m.size(), vantor::TarFile::kMaxNameBytes);
    }
}

// The archive replaces what is at its path only when complete: a link there
// is replaced, never written through.
TEST_F(TarTest, ArchiveReplacesALinkAtItsPath) {
    // The link is put where archive() will write, so writing through it would overwrite this text.
    const std::string target = home_ / "target";
    testenv::writeFile(target, "keep me\n");
    std::filesystem::create_symlink(target, home_ / "out.tar");
    const std::string tarPath = archive({make({"a.log", 10})});
    EXPECT_EQ(testenv::readFile(target), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(tarPath));
    auto list = testenv::run("tar -tf " + quoted(tarPath));
    EXPECT_EQ(list.output, "a.log\n");
}

TEST_F(TarTest, WhatIsNotARegularFileIsLeftOutAndTheArchiveGoesOn) {
    const std::string folder = home_ / "in/folder.log";
    std::filesystem::create_directories(folder);
    const std::string fifo = home_ / "in/pipe.log";
    // A plain open of a FIFO for reading waits for a writer, so a writer that tried it would hang
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Beyond what the size field holds (a sparse file takes no room).
    const std::string huge = home_ / "in/huge.log";
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // One byte over the eleven octal digits: 8589934591 + 1, or 8 GiB.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(vantor::TarHeader::kMaxOctal11) + 1), 0);
    ::close(fd);
    // Added last, so its presence shows that three refusals did not end the archive.
    const std::string kept = make({"kept.log", 5});

    testing::internal::CaptureStderr();
    const std::string tarPath = archive({folder, fifo, huge, kept});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("folder.log is not a regular file"), std::string::npos) << errors;
    EXPECT_NE(errors.find("pipe.log is not a regular file"), std::string::npos) << errors;
    EXPECT_NE(errors.find("huge.log is too large"), std::string::npos) << errors;

    auto list = testenv::run("tar -tf " + quoted(tarPath));
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output, "kept.log\n");
}

TEST_F(TarTest, MissingFileGetsAnEmptyEntry) {
    // Unlike a folder or a FIFO, a path with nothing behind it still gets a header, with size 0
    // and time 0, which tar lists as 1970.
    const std::string tarPath = archive({home_ / "in/gone.log"});
    auto list = testenv::run("tar -tvf " + quoted(tarPath));
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find(" 0 1970-01-01 00:00 gone.log"), std::string::npos) << list.output;
}

TEST_F(TarTest, NothingHappensWithoutAnOpenArchive) {
    vantor::TarFile tar;
    tar.addFile(make({"a.log", 3}));
    EXPECT_EQ(tar.close(), 0);
    // A failed open leaves the object as if never opened: addFile does nothing and close still
    // answers 0.
    EXPECT_EQ(tar.open(home_ / "no/such/folder/out.tar"), nullptr);
    tar.addFile(make({"a.log", 3}));
    EXPECT_EQ(tar.close(), 0);
}

TEST(TarHeader, NumbersAndChecksum) {
    EXPECT_EQ(vantor::TarHeader::toOctal(0), "0");
    EXPECT_EQ(vantor::TarHeader::toOctal(8), "10");
    EXPECT_EQ(vantor::TarHeader::toOctal(vantor::TarHeader::kMaxOctal11), "77777777777");
    // 2^33 is 8^11, the first number with twelve digits. toOctal sets no limit of its own.
    EXPECT_EQ(vantor::TarHeader::toOctal(1ULL << 33), "100000000000");

    vantor::TarHeader h;
    h.setFileName("x");
    // Mode and owner are given as decimal numbers whose digits are written unchanged, so 644
    // becomes "0000644". The size is really converted: 513 becomes octal 1001.
    h.setFileMode(644);
    h.setOwnerUserId(765);
    h.setFilSize(513);
    // Last, because the sum covers the fields set before it.
    h.setCheckSum();
    const auto* b = reinterpret_cast<const char*>(h.bytes());
    EXPECT_EQ(std::string(b + 100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(std::string(b + 108, 8), std::string("0000765\0", 8));
    EXPECT_EQ(std::string(b + 124, 12), std::string("00000001001\0", 12));
    // The checksum field counts as eight spaces, 8 * 32 = 256, while the sum is taken. The other
    // bytes are added as unsigned values.
    unsigned sum = 256;
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += static_cast<unsigned char>(b[i]);
    EXPECT_EQ(std::stoul(std::string(b + 148, 6), nullptr, 8), sum);
}

}  // namespace
