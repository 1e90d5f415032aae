// The one way files are replaced: a new file beside the target, written,
// synced, renamed over it and the folder synced; dropped when not committed.
#include "platform/ReplacingFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "ChildRunner.h"
#include "StoppedRun.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/FileSystemSync.h"
#include "platform/Temporaries.h"

namespace fs = std::filesystem;
using testenv::readFile;
using testenv::writeFile;

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool writeText(platform::ReplacingFile& file, const std::string& text) {
    return platform::writeAll(file.fd(), text.data(), text.size());
}

// A name of `bytes` bytes ending in ".log", made of two-byte characters
// where it can, so that a cut must mind character boundaries.
std::string longName(size_t bytes) {
    std::string name;
    while (name.size() + 4 + 2 <= bytes) name += "\xC3\xA9";  // é
    while (name.size() + 4 < bytes) name += "x";
    return name + ".log";
}

}  // namespace

// What happens to the target and the folder in each way a replacement ends.
TEST(ReplacingFile, EndsOfAReplacement) {
    struct Case {
        const char* what;
        const char* before;  // the target's contents, null when there is none
        std::function<void(platform::ReplacingFile&)> end;
        const char* after;  // null: the target must not exist
    };
    const Case cases[] = {
        {"committed over an old file", "old", [](auto& f) { EXPECT_TRUE(f.commit()); }, "new"},
        {"committed as a new file", nullptr, [](auto& f) { EXPECT_TRUE(f.commit()); }, "new"},
        {"abandoned", "old", [](auto& f) { f.abandon(); }, "old"},
        {"abandoned, no file before", nullptr, [](auto& f) { f.abandon(); }, nullptr},
        {"destroyed without commit", "old", [](auto&) {}, "old"},
        {"committed twice", "old",
         [](auto& f) {
             EXPECT_TRUE(f.commit());
             EXPECT_FALSE(f.commit());
         },
         "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScopedHome tmp;
        const std::string target = tmp / "prefs.plist";
        if (c.before) writeFile(target, c.before);
        {
            platform::ReplacingFile file;
            ASSERT_TRUE(file.create(target));
            EXPECT_TRUE(fs::exists(file.temporaryName()));
            ASSERT_TRUE(writeText(file, "new"));
            EXPECT_EQ(c.before ? readFile(target) : std::string(), c.before ? c.before : "") << "untouched while written";
            c.end(file);
        }
        if (c.after) {
            EXPECT_EQ(readFile(target), c.after);
            EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"prefs.plist"}) << "nothing else left";
        } else {
            EXPECT_TRUE(entries(tmp.path()).empty());
        }
    }
}

// The permission bits of the replaced file stay; a new file takes the mode
// asked for, less the umask.
TEST(ReplacingFile, KeepsTheModeOfTheFileItReplaces) {
    struct Case {
        mode_t before;  // 0: no file before
        mode_t newFileMode;
        mode_t after;
    };
    const mode_t umaskWas = ::umask(022);
    const Case cases[] = {
        {0600, 0666, 0600}, {0640, 0600, 0640}, {0755, 0644, 0755}, {0444, 0666, 0444},
        {0, 0666, 0644},    {0, 0600, 0600},    {0, 0644, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.newFileMode));
        testenv::ScopedHome tmp;
        const std::string target = tmp / "file";
        if (c.before) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
        }
        platform::ReplacingFile file;
        ASSERT_TRUE(file.create(target, c.newFileMode));
        ASSERT_TRUE(writeText(file, "new"));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(modeOf(target), c.after);
    }
    ::umask(umaskWas);
}

// Targets with names up to the file system's 255 bytes: the temporary's
// own name stays below that limit.
TEST(ReplacingFile, TemporaryNamesFitForLongNames) {
    for (size_t bytes : {1u, 100u, 160u, 161u, 243u, 250u, 255u}) {
        SCOPED_TRACE(bytes);
        testenv::ScopedHome tmp;
        const std::string name = longName(bytes);
        ASSERT_EQ(name.size(), bytes == 1 ? 4u : bytes);
        const std::string target = tmp / name;
        platform::ReplacingFile file;
        ASSERT_TRUE(file.create(target)) << std::strerror(errno);
        const std::string temporary = fs::path(file.temporaryName()).filename().string();
        EXPECT_LE(temporary.size(), 200u);
        // A hidden name, ending in ".tmp", cut between whole characters.
        EXPECT_EQ(temporary.front(), '.');
        EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
        for (size_t i = 0; i < temporary.size(); ++i) {
            const bool lead = temporary[i] == '\xC3', trail = temporary[i] == '\xA9';
            if (lead) {
                EXPECT_EQ(temporary[i + 1], '\xA9') << temporary;
            }
            if (trail) {
                EXPECT_EQ(temporary[i - 1], '\xC3') << temporary;
            }
        }
        ASSERT_TRUE(writeText(file, "log"));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(readFile(target), "log");
        EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{name});
    }
}

// Failures answer false with errno, leave the target as it was and nothing
// behind.
TEST(ReplacingFile, FailuresLeaveTheTargetAlone) {
    testenv::ScopedHome tmp;
    fs::create_directory(tmp / "folder");
    writeFile(tmp / "folder/inside", "kept");
    writeFile(tmp / "elsewhere", "linked");
    fs::create_symlink(tmp / "elsewhere", tmp / "link");

    // Creation refused.
    struct Refused {
        std::string target;
        int error;
    };
    const Refused refused[] = {
        {tmp / "missing/file", ENOENT},
        {tmp / "elsewhere/file", ENOTDIR},
        {tmp / "folder/", EISDIR},
        {tmp / "..", EISDIR},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.target);
        platform::ReplacingFile file;
        errno = 0;
        EXPECT_FALSE(file.create(r.target));
        EXPECT_EQ(errno, r.error);
        EXPECT_FALSE(file.holdsFile());
    }

    // Refused when put in place: nothing changes, nothing is left.
    struct Uncommitted {
        std::string target;
        int error;
    };
    const Uncommitted uncommitted[] = {
        {tmp / "folder", EISDIR},
        {tmp / std::string(256, 'n'), ENAMETOOLONG},
    };
    for (const Uncommitted& u : uncommitted) {
        SCOPED_TRACE(u.target);
        platform::ReplacingFile file;
        ASSERT_TRUE(file.create(u.target));
        ASSERT_TRUE(writeText(file, "new"));
        errno = 0;
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(errno, u.error);
        EXPECT_FALSE(file.holdsFile());
        EXPECT_EQ(readFile(tmp / "folder/inside"), "kept");
    }
    // A link at the name is replaced by the file, never written through.
    {
        platform::ReplacingFile file;
        ASSERT_TRUE(file.create(tmp / "link"));
        ASSERT_TRUE(writeText(file, "new"));
        EXPECT_TRUE(file.commit());
        EXPECT_FALSE(fs::is_symlink(tmp / "link"));
        EXPECT_EQ(readFile(tmp / "link"), "new");
        EXPECT_EQ(readFile(tmp / "elsewhere"), "linked");
    }
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"elsewhere", "folder", "link"}));
    EXPECT_EQ(entries(tmp / "folder"), std::vector<std::string>{"inside"});
}

// A name relative to an open folder: the file lands in that folder, not in
// the working one.
TEST(ReplacingFile, NamesRelativeToAnOpenFolder) {
    testenv::ScopedHome tmp;
    fs::create_directories(tmp / "out/samples");
    const int folder = ::open((tmp / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    platform::ReplacingFile file;
    ASSERT_TRUE(file.createAt(folder, "samples/a.wav"));
    ASSERT_TRUE(writeText(file, "RIFF"));
    ASSERT_TRUE(file.commit());
    ::close(folder);
    EXPECT_EQ(readFile(tmp / "out/samples/a.wav"), "RIFF");
    EXPECT_EQ(entries(tmp / "out/samples"), std::vector<std::string>{"a.wav"});
}

// Files whose sync is left to a batch: each is in place at its commit, the
// batch keeps one descriptor per file system and syncs them all at once.
TEST(ReplacingFile, ALaterSyncLeavesTheSyncToTheBatch) {
    testenv::ScopedHome tmp;
    fs::create_directories(tmp / "out/samples");
    writeFile(tmp / "out/a.sfz", "old");
    platform::FileSystemSync batch;
    EXPECT_TRUE(batch.empty());
    for (const char* name : {"out/a.sfz", "out/samples/a", "out/samples/a.wav"}) {
        platform::ReplacingFile file;
        file.syncLater(&batch);
        ASSERT_TRUE(file.create(tmp / name)) << name;
        ASSERT_TRUE(writeText(file, name));
        ASSERT_TRUE(file.commit()) << name;
        EXPECT_EQ(readFile(tmp / name), name);
    }
    EXPECT_FALSE(batch.empty());
    EXPECT_TRUE(batch.syncAll());
    EXPECT_EQ(entries(tmp / "out"), (std::vector<std::string>{"a.sfz", "samples"}));
    EXPECT_EQ(entries(tmp / "out/samples"), (std::vector<std::string>{"a", "a.wav"}));
}

// The order of the system calls of a committed copy (PCopyFile writes
// through ReplacingFile): the file is synced before the rename, the folder
// after it.
TEST(ReplacingFile, ACommitSyncsTheFileThenTheFolder) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "src", "data");
    const std::string trace = tmp / "trace";
    // LeakSanitizer cannot run under ptrace: the traced child leaves it out.
    auto r = testenv::run("ASAN_OPTIONS=detect_leaks=0 strace -f -o " + utilstest::shellQuoted(trace) +
                          " -e trace=openat,fsync,rename,renameat,renameat2 " +
                          utilstest::shellQuoted(std::string(KELT_BIN_DIR) + "/utils_child") + " copy " +
                          utilstest::shellQuoted(tmp / "src") + " " + utilstest::shellQuoted(tmp / "dst") + " 1");
    ASSERT_EQ(r.output, "0\n");
    std::istringstream lines(readFile(trace));
    std::string line;
    std::string temporaryFd, folderFd;
    std::vector<std::string> steps;
    const auto has = [&line](const std::string& text) { return line.find(text) != std::string::npos; };
    // What a call answered: the text after its last "= ".
    const auto answer = [&line]() {
        const size_t at = line.rfind("= ");
        return at == std::string::npos ? std::string() : line.substr(at + 2);
    };
    while (std::getline(lines, line)) {
        if (has("openat(") && has("/.dst.") && has(".tmp\"") && has("O_CREAT")) {
            temporaryFd = answer();
        } else if (has("rename") && has("/.dst.") && has("/dst\"") && answer() == "0") {
            steps.push_back("rename");
        } else if (!steps.empty() && has("openat(AT_FDCWD, \"" + tmp.path() + "\",") && has("O_DIRECTORY")) {
            folderFd = answer();
        } else if (has("fsync(") && answer() == "0") {
            const size_t open = line.find("fsync(") + 6;
            const std::string fd = line.substr(open, line.find(')', open) - open);
            if (steps.empty() && fd == temporaryFd) steps.push_back("fsync file");
            if (!steps.empty() && steps.back() == "rename" && fd == folderFd) steps.push_back("fsync folder");
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"fsync file", "rename", "fsync folder"})) << readFile(trace);
}

// Whose the replaced file is afterwards, and what a commit answers when the
// folder cannot be synced. The writer is a child process: root, or an
// ordinary user (nobody) where permissions must bind.
TEST(ReplacingFile, OwnerAndFolderOfAReplacement) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        bool before;  // a file "old" with the owner and mode below
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool asUser;         // written by nobody, else by root
        const char* answer;  // the child's line
        const char* after;
        uid_t uidAfter;
        gid_t gidAfter;
        mode_t modeAfter;
    };
    const Case cases[] = {
        {"another user's private file, rewritten by root", 0, 0755, true, kUser, kGroup, 0600, false,
         "committed 0", "new", kUser, kGroup, 0600},
        {"a file of another group, rewritten by root", 0, 0755, true, 0, kGroup, 0640, false, "committed 0", "new",
         0, kGroup, 0640},
        {"a new file, written by root", 0, 0755, false, 0, 0, 0, false, "committed 0", "new", 0, 0, 0644},
        {"the user's own file", kUser, 0700, true, kUser, kGroup, 0600, true, "committed 0", "new", kUser, kGroup,
         0600},
        {"root's file in a folder anyone may write, rewritten by the user", 0, 0777, true, 0, 0, 0644, true,
         "refused EPERM", "old", 0, 0, 0644},
        {"the user's file of a group the user is not in", 0, 0777, true, kUser, 0, 0644, true, "refused EPERM",
         "old", kUser, 0, 0644},
        {"the user's file in a folder the user may not read", 0, 0333, true, kUser, kGroup, 0600, true,
         "committed EACCES", "new", kUser, kGroup, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScopedHome tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
        const std::string folder = tmp / "box";
        const std::string target = folder + "/file";
        fs::create_directory(folder);
        if (c.before) {
            writeFile(target, "old");
            ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner ? kGroup : 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);

        const auto r = testenv::run(std::string("umask 022; ") +
                                    (c.asUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                    utilstest::shellQuoted(std::string(KELT_BIN_DIR) + "/utils_child") +
                                    " replace " + utilstest::shellQuoted(target) + " new");
        EXPECT_EQ(r.output, std::string(c.answer) + "\n");
        EXPECT_EQ(readFile(target), c.after);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uidAfter);
        EXPECT_EQ(st.st_gid, c.gidAfter);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(entries(folder), std::vector<std::string>{"file"}) << "nothing else left";
    }
}
// A process stopped by a termination signal while it holds temporaries
// (one by path, one relative to an open folder) removes them and ends by
// that signal; a file already committed stays, the others keep their old
// contents. Many replacements ended before (committed or abandoned) leave
// no record behind that would crowd out the live ones. A signal the
// process was started with ignored stays ignored.
TEST(ReplacingFile, TerminationSignalsRemoveLiveTemporaries) {
    const struct {
        int sig;
        bool ignoredAtStart;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignoredAtStart ? ", ignored at start" : ""));
        testenv::ScopedHome tmp;
        fs::create_directories(tmp / "out");
        for (const char* name : {"a.log", "out/b.log", "c.log"}) writeFile(tmp / name, "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::signal(c.sig, c.ignoredAtStart ? SIG_IGN : SIG_DFL);
            platform::removeTemporariesOnTermination();
            // Ended but still alive: their records must be gone already.
            std::vector<std::unique_ptr<platform::ReplacingFile>> earlier;
            for (int i = 0; i < 200; ++i) {
                earlier.push_back(std::make_unique<platform::ReplacingFile>());
                if (!earlier.back()->create(tmp / ("earlier" + std::to_string(i % 3)))) _exit(2);
                if (i % 2)
                    earlier.back()->abandon();
                else if (!earlier.back()->commit())
                    _exit(2);
            }
            platform::ReplacingFile a, b, committed;
            const int folder = ::open((tmp / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (!a.create(tmp / "a.log") || !b.createAt(folder, "b.log") || !committed.create(tmp / "c.log") ||
                !writeText(a, "new") || !writeText(committed, "new") || !committed.commit())
                _exit(2);
            if (::write(ready[1], "r", 1) != 1) _exit(2);
            ::raise(c.sig);
            // Only an ignored signal comes here: the temporaries are still
            // there until the replacements end.
            const bool kept = ::access(a.temporaryName().c_str(), F_OK) == 0;
            a.abandon();
            b.abandon();
            _exit(kept ? 0 : 3);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool wasReady = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(wasReady) << "the child never got ready";
        if (c.ignoredAtStart)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(testenv::temporariesIn(tmp.path()), std::vector<std::string>{});
        EXPECT_EQ(testenv::temporariesIn(tmp / "out"), std::vector<std::string>{});
        EXPECT_EQ(readFile(tmp / "a.log"), "old");
        EXPECT_EQ(readFile(tmp / "out/b.log"), "old");
        EXPECT_EQ(readFile(tmp / "c.log"), "new");
    }
}

// Which files of a folder a start-up sweep removes: regular files named
// exactly as temporaries, of a target the program writes, whose writer is
// gone. Everything else stays.
TEST(ReplacingFile, StaleTemporariesOfGoneWritersAreRemoved) {
    enum class Make { File, Link, Folder };
    testenv::ScopedHome tmp;
    const std::string gone = std::to_string(testenv::goneProcessId());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const struct {
        std::string name;
        Make make;
        bool removed;
    } cases[] = {
        {".a.log." + gone + "-0.tmp", Make::File, true},
        {".a.log." + gone + "-17.tmp", Make::File, true},
        {".x.y.z." + gone + "-0.tmp", Make::File, true},
        {".a.log." + alive + "-0.tmp", Make::File, false},
        {".a.log." + self + "-0.tmp", Make::File, false},
        {".l.log." + gone + "-0.tmp", Make::Link, false},
        {".d.log." + gone + "-0.tmp", Make::Folder, false},
        {".other." + gone + "-0.tmp", Make::File, false},  // not a target the program writes
        {"a.log." + gone + "-0.tmp", Make::File, false},
        {".a.log." + gone + "-0.tmp.keep", Make::File, false},
        {".a.log." + gone + "-x.tmp", Make::File, false},
        {".a.log." + gone + ".tmp", Make::File, false},
        {".a.log.-0.tmp", Make::File, false},
        {".." + gone + "-0.tmp", Make::File, false},
        {".a.log.0-0.tmp", Make::File, false},
        {".a.log.99999999999999999999-0.tmp", Make::File, false},
    };
    const std::string folder = tmp / "folder";
    fs::create_directories(folder);
    writeFile(tmp / "outside", "outside");
    for (const auto& c : cases) {
        switch (c.make) {
            case Make::File: writeFile(folder + "/" + c.name, "x"); break;
            case Make::Link: fs::create_symlink(tmp / "outside", folder + "/" + c.name); break;
            case Make::Folder: fs::create_directories(folder + "/" + c.name + "/inner"); break;
        }
    }
    const size_t removed = platform::removeStaleTemporaries(folder, [](const std::string& t) { return t != "other"; });
    size_t expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder + "/" + c.name)), c.removed) << c.name;
        expected += c.removed;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(readFile(tmp / "outside"), "outside");

    // A link standing at the folder's name is not followed into another folder.
    const std::string elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string stale = elsewhere + "/.a.log." + gone + "-0.tmp";
    writeFile(stale, "x");
    fs::create_symlink(elsewhere, tmp / "linked");
    EXPECT_EQ(platform::removeStaleTemporaries(tmp / "linked", [](const std::string&) { return true; }), 0u);
    EXPECT_TRUE(fs::exists(stale));
}
