// gzip and MD5 over Crypto++, judged by gzip, zcat and md5sum.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReporterFixtures.h"
#include "VTC/Compress.h"

using fixtures::quoted;

namespace {

// Checks the MD5 and gzip functions against published digests and the system's own tools. Inputs
// are written into a temporary home, either as fixed texts or as bytes from a seeded generator, so
// that a failure can be repeated. The archive tests also list the output folder, which shows
// whether a temporary file was left beside the result. The failure tests put a known text at the
// destination first and expect to find it unchanged.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Files in the folder besides the ones named.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PcalcMD5, Rfc1321Vectors) {
    fixtures::ReporterHome home;
    struct Row {
        std::string text;
        const char* digest;
    };
    const std::vector<Row> rows = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Row& row : rows) {
        const std::string path = home / "vector";
        testenv::writeFile(path, row.text);
        EXPECT_EQ(PcalcMD5(path), row.digest) << '"' << row.text << '"';
    }
}

TEST(PcalcMD5, AgreesWithMd5sumAcrossReadChunks) {
    fixtures::ReporterHome home;
    // The sizes include 256 KiB exactly, 262144 bytes, and one byte more, so a last block that is
    // full and one that holds a single byte are both hashed.
    for (size_t size : {size_t(1), size_t(256 * 1024), size_t(256 * 1024 + 1), size_t(3 << 20)}) {
        const std::string path = home / "data.bin";
        testenv::writeFile(path, randomBytes(size, static_cast<unsigned>(size)));
        EXPECT_EQ(PcalcMD5(path), fixtures::md5sumOf(path)) << size;
    }
}

TEST(PcalcMD5, UnreadablePathsGiveAnEmptyText) {
    fixtures::ReporterHome home;
    std::filesystem::create_directories(home / "folder");
    // A FIFO without a writer: opened without waiting, then refused.
    ASSERT_EQ(mkfifo((home / "fifo").c_str(), 0644), 0);
    for (const std::string& path : {home / "missing", home / "folder", home / "fifo", std::string()})
        EXPECT_EQ(PcalcMD5(path), "") << path;
}

TEST(PGzipFile, GzipAndZcatJudgeTheArchive) {
    fixtures::ReporterHome home;
    struct Row {
        const char* what;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"empty", ""},
        {"log text over several read chunks", fixtures::logText(900 * 1024, 7)},
        {"incompressible", randomBytes(300 * 1024, 3)},
    };
    for (const Row& row : rows) {
        const std::string source = home / "in.tar";
        const std::string gz = home / "out/in.tar.gz";
        testenv::writeFile(source, row.bytes);
        std::filesystem::create_directories(home / "out");
        ASSERT_TRUE(PGzipFile(source, gz)) << row.what;
        auto test = testenv::run("gzip -t " + quoted(gz));
        EXPECT_EQ(test.status, 0) << row.what << ": " << test.output;
        // A pipeline ends with the status of its last command, here cmp, so this line judges the
        // bytes while the gzip -t above judges the archive itself.
        auto cmp = testenv::run("zcat " + quoted(gz) + " | cmp - " + quoted(source));
        EXPECT_EQ(cmp.status, 0) << row.what << ": " << cmp.output;
        // Only the archive is left beside it; the source stays.
        EXPECT_EQ(entries(home / "out"), std::vector<std::string>{"in.tar.gz"}) << row.what;
        EXPECT_EQ(testenv::readFile(source), row.bytes);
        // Log text must actually shrink.
        if (row.bytes.size() > 100000 && row.bytes[0] == 'I') {
            // Only the log row gets here: 900 * 1024 is 921600 bytes, so its archive must stay
            // below 460800. Random bytes do not compress and are left out.
            EXPECT_LT(std::filesystem::file_size(gz), row.bytes.size() / 2);
        }
    }
}

TEST(PGzipFile, FailureKeepsThePreviousArchive) {
    fixtures::ReporterHome home;
    const std::string source = home / "in.tar";
    testenv::writeFile(source, fixtures::logText(5000, 1));
    std::filesystem::create_directories(home / "out");
    std::filesystem::create_directories(home / "folder.tar");
    const std::string gz = home / "out/old.tar.gz";
    struct Row {
        const char* what;
        std::string source, destination;
    };
    const std::vector<Row> rows = {
        {"missing source", home / "none.tar", gz},
        {"source is a folder", home / "folder.tar", gz},
        {"destination folder missing", source, home / "nowhere/old.tar.gz"},
        {"destination is a folder", source, home / "folder.tar"},
    };
    for (const Row& row : rows) {
        // Written again for each row, so that one row's result cannot hide behind the state
        // another row left.
        testenv::writeFile(gz, "previous archive");
        EXPECT_FALSE(PGzipFile(row.source, row.destination)) << row.what;
        EXPECT_EQ(testenv::readFile(gz), "previous archive") << row.what;
        EXPECT_EQ(entries(home / "out"), std::vector<std::string>{"old.tar.gz"}) << row.what;
        EXPECT_TRUE(std::filesystem::is_directory(home / "folder.tar")) << row.what;
    }
}

// A write that fails half-way (the file size limit of a child process)
// leaves the previous archive and no half-written file.
TEST(PGzipFile, WriteFailureHalfWayKeepsThePreviousArchive) {
    fixtures::ReporterHome home;
    const std::string source = home / "in.tar";
    testenv::writeFile(source, randomBytes(2 << 20, 9));
    std::filesystem::create_directories(home / "out");
    const std::string gz = home / "out/old.tar.gz";
    testenv::writeFile(gz, "previous archive");

    // The limit is set in a child because it applies to a whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With the signal ignored, a write beyond the limit fails with an error that PGzipFile can
        // see; by default the signal would end the child.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB against 2 MiB of incompressible input, so the limit is reached in the middle of
        // writing.
        struct rlimit limit {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status is 0 when PGzipFile answers false, the expected result. _exit skips
        // destructors and exit handlers, so the child does not remove the temporary home that the
        // parent still uses.
        _exit(PGzipFile(source, gz) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells a child that exited from one that was killed by a signal, whose exit status would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "PGzipFile answered true";
    EXPECT_EQ(testenv::readFile(gz), "previous archive");
    EXPECT_EQ(entries(home / "out"), std::vector<std::string>{"old.tar.gz"});
}

}  // namespace
