// scripts/kelt-configure.sh run as a user would run it, over preference
// files made by the test (ordinary ones and hostile ones), with the results
// judged by plistlib.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostilePlist.h"
#include "PlistFixtures.h"
#include "StoppedRun.h"

namespace {

const std::string kEngineId = "com.vantor.kelt";
const std::string kProductId = "com.Vantor Sound Design, Inc.blipforge";

// A build folder as the script expects it: the engine and the data folder
// (the script only names them) and the build's bin/kelt-configure.
struct FakeBuild {
    explicit FakeBuild(const std::string& at) : dir(at) {
        std::filesystem::create_directories(dir + "/lib");
        std::filesystem::create_directories(dir + "/data");
        std::filesystem::create_directories(dir + "/bin");
        testenv::writeFile(dir + "/lib/keltengine.so", "");
        std::filesystem::create_symlink(std::string(KELT_BIN_DIR) + "/kelt-configure", dir + "/bin/kelt-configure");
    }
    std::string engine() const { return dir + "/lib/keltengine.so"; }
    std::string data() const { return dir + "/data"; }
    std::string dir;
};

std::string script() {
    return std::string(KELT_SOURCE_DIR) + "/scripts/kelt-configure.sh";
}

// Files in the Preferences folder that a save leaves only while it runs:
// hidden names other than the lock files.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") != 0) left.push_back(name);
    }
    return left;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// An XML property list of one dictionary whose entries are already written.
std::string xmlDict(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + entries + "</dict>\n</plist>\n";
}

// A binary property list whose root dictionary holds, under "loop", an
// array that holds itself.
std::string cyclicDictionary() {
    using hostile::be;
    return hostile::binaryObjects({std::string("\xD1") + be(1, 4) + be(2, 4), "\x54loop", std::string("\xA1") + be(2, 4)});
}

// A binary property list whose root dictionary holds, under "k", a chain of
// `levels` arrays, each holding the next one twice: a few hundred bytes that
// a reader copying every reference expands to 2^levels arrays.
std::string sharedUnderDictionary(uint32_t levels) {
    using hostile::be;
    std::vector<std::string> objects = {std::string("\xD1") + be(1, 4) + be(2, 4), "\x51k"};
    for (uint32_t i = 0; i < levels; ++i) {
        const uint32_t next = 2 + i + 1;
        objects.push_back(i + 1 < levels ? std::string("\xA2") + be(next, 4) + be(next, 4) : std::string("\xA0"));
    }
    return hostile::binaryObjects(objects);
}

TEST(KeltConfigure, PreferenceFiles) {
    enum class Make { None, Literal, Bytes, Fifo };
    struct Row {
        const char* what;
        Make make;
        std::string engineFile;  // Python literal or the file's bytes, by make
        mode_t mode;             // of the engine file made, 0: as written
        int status;
        // Expected, with ENGINE, DATA and FILE standing for the build's
        // engine, its data folder and the engine file's path.
        std::string output;
        std::string engineAfter;   // Python literal; empty: the file as it was made
        std::string productAfter;  // Python literal; empty: no file
    };
    const std::string written =
        "FILE: Products, path\nPRODUCT_FILE: base_dir\n";
    const std::string products = "{'blipforge': {'vendor': 'Vantor Sound Design, Inc', 'product': 'blipforge'}}";
    const std::vector<Row> rows = {
        {"no file", Make::None, "", 0, 0, written, "{'path': ENGINE, 'Products': " + products + "}",
         "{'base_dir': DATA}"},
        {"a good file: other entries kept", Make::Literal,
         "{'Other': 1, 'path': '/old/engine.so', 'Products': {'ChipA': {'base_dir': '/a'}, 'blipforge': 'old'}}", 0, 0,
         "FILE: Other, Products, path\nPRODUCT_FILE: base_dir\n",
         "{'Other': 1, 'path': ENGINE, 'Products': {'ChipA': {'base_dir': '/a'}, 'blipforge': {'vendor': 'Vantor "
         "Sound Design, Inc', 'product': 'blipforge'}}}",
         "{'base_dir': DATA}"},
        {"a good file of mode 600 keeps its mode", Make::Literal, "{'Other': 'x'}", 0600, 0,
         "FILE: Other, Products, path\nPRODUCT_FILE: base_dir\n",
         "{'Other': 'x', 'path': ENGINE, 'Products': " + products + "}", "{'base_dir': DATA}"},
        {"shared arrays expanding to 2^20 values", Make::Bytes, sharedUnderDictionary(20), 0, 1,
         "kelt-configure.sh: FILE cannot be read (holds more than 131072 values); left as it is\n", "", ""},
        {"a named pipe", Make::Fifo, "", 0, 1,
         "kelt-configure.sh: FILE cannot be read (not a regular file); left as it is\n", "", ""},
        {"an array that holds itself", Make::Bytes, cyclicDictionary(), 0, 1,
         "kelt-configure.sh: FILE cannot be read (a container of the file holds itself); left as it is\n", "", ""},
        {"a 100-digit integer", Make::Bytes,
         xmlDict("<key>big</key><integer>1" + std::string(99, '0') + "</integer>"), 0, 1,
         "kelt-configure.sh: FILE cannot be read (holds an integer beyond 64 bits); left as it is\n", "", ""},
        {"an integer past 64 bits in hexadecimal", Make::Bytes,
         xmlDict("<key>big</key><integer>0x1FFFFFFFFFFFFFFFFF</integer>"), 0, 1,
         "kelt-configure.sh: FILE cannot be read (holds an integer beyond 64 bits); left as it is\n", "", ""},
        {"an integer with a leading zero", Make::Bytes, xmlDict("<key>mode</key><integer>0777</integer>"), 0, 1,
         "kelt-configure.sh: FILE cannot be read (holds an integer that is not a plain decimal or hexadecimal "
         "number); left as it is\n",
         "", ""},
        {"not a dictionary", Make::Literal, "['a']", 0, 1,
         "kelt-configure.sh: FILE does not hold a dictionary; left as it is\n", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fixtures::PrefsHome home;
        FakeBuild build(home.path() + "/build");
        const std::string file = home.userFile(kEngineId);
        std::filesystem::create_directories(home.userDir());
        switch (r.make) {
            case Make::None: break;
            case Make::Literal: home.writePlist(file, r.engineFile); break;
            case Make::Bytes: testenv::writeFile(file, r.engineFile); break;
            case Make::Fifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
        }
        if (r.mode) {
            ASSERT_EQ(chmod(file.c_str(), r.mode), 0);
        }
        const std::string before = r.make == Make::Fifo ? "" : testenv::readFile(file);

        // A reader that blocks or expands the file would run into the bound.
        const auto r2 = testenv::run("timeout 20 bash " + script() + " '" + build.dir + "'");
        auto expand = [&](std::string text) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"PRODUCT_FILE", home.userFile(kProductId)},
                                           {"FILE", file},
                                           {"ENGINE", "'" + build.engine() + "'"},
                                           {"DATA", "'" + build.data() + "'"}})
                for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                    text.replace(at, from.size(), to);
            return text;
        };
        EXPECT_EQ(r2.status, r.status);
        EXPECT_EQ(r2.output, expand(r.output));
        if (r.engineAfter.empty()) {
            if (r.make == Make::Fifo)
                EXPECT_TRUE(S_ISFIFO(modeOf(file)));
            else
                EXPECT_TRUE(testenv::readFile(file) == before) << "the file was changed";
        } else {
            EXPECT_EQ(home.readPlist(file), home.asJson(expand(r.engineAfter)));
        }
        EXPECT_EQ(home.readPlist(home.userFile(kProductId)),
                  r.productAfter.empty() ? "missing\n" : home.asJson(expand(r.productAfter)));
        if (r.mode) {
            EXPECT_EQ(modeOf(file) & 07777, r.mode);
        }
        EXPECT_EQ(temporaries(home.userDir()), std::vector<std::string>{});
    }
}

// Whose the engine file is after a run, by root or by an ordinary user
// (nobody), and what a run says about a save it could not keep whole: a
// folder it may not read (no sync), another hard link of the file.
TEST(KeltConfigure, OwnersLinksAndFolders) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kUser = 65534;
    const std::string written = "FILE: Other, Products, path\nPRODUCT_FILE: base_dir\n";
    const std::string unsynced = "kelt-configure.sh: FILE saved, but not synced to disk: Permission denied\n";
    struct Row {
        const char* what;
        uid_t uid;  // of the engine file, "{'Other': 'x'}"
        gid_t gid;
        mode_t mode;
        mode_t folderMode;  // of the user's Preferences folder, owned by nobody
        bool asUser;        // run by nobody, else by root
        bool hardLink;      // the file has a second name
        int status;
        std::string output;
        bool changed;
    };
    const Row rows[] = {
        {"the user's file, configured by root", kUser, kUser, 0600, 0700, false, false, 0, written, true},
        {"root's file in the user's folder, configured by the user", 0, 0, 0644, 0700, true, false, 1,
         "kelt-configure.sh: FILE not written (cannot save FILE: it belongs to user root (0) and group root (0)); "
         "left as it is\n",
         false},
        {"a folder the user may not read", kUser, kUser, 0600, 0333, true, false, 0,
         "FILE: Other, Products, path\n" + unsynced + "PRODUCT_FILE: base_dir\n" +
             "kelt-configure.sh: PRODUCT_FILE saved, but not synced to disk: Permission denied\n",
         true},
        {"a file with a second name", kUser, kUser, 0600, 0700, false, true, 0,
         "FILE: Other, Products, path\nkelt-configure.sh: FILE saved; 1 other hard link to it keeps the old "
         "contents\nPRODUCT_FILE: base_dir\n",
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fixtures::PrefsHome home;
        FakeBuild build(home.path() + "/build");
        ASSERT_EQ(chmod(home.path().c_str(), 0711), 0);
        const std::string file = home.userFile(kEngineId);
        const std::string other = home.path() + "/other-name.plist";
        home.writePlist(file, "{'Other': 'x'}");
        if (r.hardLink) {
            ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
        }
        ASSERT_EQ(chown(file.c_str(), r.uid, r.gid), 0);
        ASSERT_EQ(chmod(file.c_str(), r.mode), 0);
        ASSERT_EQ(chmod((home.path() + "/.config").c_str(), 0755), 0);
        ASSERT_EQ(chown(home.userDir().c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(home.userDir().c_str(), r.folderMode), 0);
        const std::string before = testenv::readFile(file);

        const auto result = testenv::run(std::string("timeout 20 ") +
                                         (r.asUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                         "bash " + script() + " '" + build.dir + "'");
        std::string expected = r.output;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"PRODUCT_FILE", home.userFile(kProductId)},
                                       {"FILE", file}})
            for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size()))
                expected.replace(at, from.size(), to);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);
        if (r.changed)
            EXPECT_EQ(home.readPlist(file),
                      home.asJson("{'Other': 'x', 'path': '" + build.engine() +
                                  "', 'Products': {'blipforge': {'vendor': 'Vantor Sound Design, Inc', 'product': "
                                  "'blipforge'}}}"));
        else
            EXPECT_TRUE(testenv::readFile(file) == before) << "the file was changed";
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, r.uid);
        EXPECT_EQ(st.st_gid, r.gid);
        EXPECT_EQ(st.st_mode & 07777, r.mode);
        if (r.hardLink) {
            EXPECT_TRUE(testenv::readFile(other) == before) << "the other name changed";
        }
        ASSERT_EQ(chmod(home.userDir().c_str(), 0700), 0);  // to look inside
        EXPECT_EQ(temporaries(home.userDir()), std::vector<std::string>{});
    }
}

// Waits up to `seconds` for a file whose name starts with prefix, other than
// a lock file, to be created in the folder watched by fd.
bool waitForCreation(int fd, const std::string& prefix, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    alignas(inotify_event) char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            const std::string name = e->len ? e->name : "";
            if (name.compare(0, prefix.size(), prefix) == 0 && name.find(".lock") == std::string::npos) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return false;
}

// A run stopped by a signal while it saves a file leaves no temporary
// behind, and the file is whole: the old one or the new one.
TEST(KeltConfigure, StoppedRunLeavesNoTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fixtures::PrefsHome home;
        FakeBuild build(home.path() + "/build");
        const std::string file = home.userFile(kEngineId);
        // Large enough that writing and syncing it takes a while.
        home.writePlist(file, "{'blob': 'x' * (24 << 20), 'path': '/old'}");
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, home.userDir().c_str(), IN_CREATE), 0);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
            execl("/bin/bash", "bash", script().c_str(), build.dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const bool saving = waitForCreation(watch, "." + kEngineId + ".", 30);
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        close(watch);
        ASSERT_TRUE(saving) << "the run never started saving";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(temporaries(home.userDir()), std::vector<std::string>{});
        EXPECT_EQ(home.python("import plistlib\nd = plistlib.load(open(r'" + file +
                              "', 'rb'))\nprint(len(d['blob']), d['path'] in ('/old', r'" + build.engine() + "'))\n"),
                  std::to_string(24 << 20) + " True\n");
    }
}

// A signal the run ignores (SIGHUP under nohup) that is already pending
// while blocked, as a parent can hand it on, stops nothing: both files are
// written.
TEST(KeltConfigure, AnIgnoredPendingSignalStopsNothing) {
    fixtures::PrefsHome home;
    FakeBuild build(home.path() + "/build");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_SETMASK, &hup, nullptr);
        raise(SIGHUP);  // pending: blocked, so kept although ignored
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
        const std::string program = std::string(KELT_BIN_DIR) + "/kelt-configure";
        execl(program.c_str(), program.c_str(), build.engine().c_str(), build.data().c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(home.readPlist(home.userFile(kEngineId)), "missing\n");
    EXPECT_NE(home.readPlist(home.userFile(kProductId)), "missing\n");
}

// Whether the process waits in flock(2), as /proc tells; where /proc does
// not say, whether it sleeps.
bool waitsInFlock(pid_t pid) {
    std::string call = testenv::readFile("/proc/" + std::to_string(pid) + "/syscall");
    if (!call.empty()) return call.compare(0, call.find(' '), std::to_string(SYS_flock)) == 0;
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") S ") == 0;
}

// While another process holds the store's lock, a signal ends the run at
// once, and nothing is written: not the file it waited for, not the next.
TEST(KeltConfigure, SignalWhileWaitingForTheLockEndsTheRunWithoutWriting) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fixtures::PrefsHome home;
        FakeBuild build(home.path() + "/build");
        const std::string file = home.userFile(kEngineId);
        home.writePlist(file, "{'path': '/old'}");
        const std::string before = testenv::readFile(file);
        const int lock = open((home.userDir() + "/." + kEngineId + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            const std::string program = std::string(KELT_BIN_DIR) + "/kelt-configure";
            execl(program.c_str(), program.c_str(), build.engine().c_str(), build.data().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool waiting = false;
        while (!(waiting = waitsInFlock(child)) && std::chrono::steady_clock::now() < limit)
            usleep(10 * 1000);
        kill(child, sig);
        // The run must end while the lock is still held.
        int status = 0;
        bool ended = false;
        while (!(ended = waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < limit)
            usleep(10 * 1000);
        close(lock);
        if (!ended) waitpid(child, &status, 0);
        ASSERT_TRUE(waiting) << "the run never waited for the lock";
        EXPECT_TRUE(ended) << "the run did not end while the lock was held";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(testenv::readFile(file) == before) << "the file was written";
        EXPECT_EQ(home.readPlist(home.userFile(kProductId)), "missing\n");
        EXPECT_EQ(temporaries(home.userDir()), std::vector<std::string>{});
    }
}

// A run removes the temporaries of the files it writes that runs killed
// outright left behind, and only those whose writer is gone.
TEST(KeltConfigure, RemovesStaleTemporariesOfItsFiles) {
    fixtures::PrefsHome home;
    FakeBuild build(home.path() + "/build");
    std::filesystem::create_directories(home.userDir());
    const std::string gone = std::to_string(testenv::goneProcessId());
    const std::string alive = std::to_string(getppid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"." + kEngineId + ".plist." + gone + "-0.tmp", true},
        {"." + kProductId + ".plist." + gone + "-3.tmp", true},
        {"." + kEngineId + ".plist." + alive + "-0.tmp", false},
        {"." + kEngineId + ".plist." + gone + "-0.tmp.bak", false},
        {".com.other.plist." + gone + "-0.tmp", false},
    };
    for (const auto& c : cases) testenv::writeFile(home.userDir() + "/" + c.name, "left");
    const auto r = testenv::run("timeout 60 bash " + script() + " '" + build.dir + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(home.userDir() + "/" + c.name), c.removed) << c.name;
}

TEST(KeltConfigure, Arguments) {
    fixtures::PrefsHome home;
    const struct {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"--help", 0, "usage: kelt-configure.sh BUILD_DIR\n"},
        {"", 2, "usage: kelt-configure.sh BUILD_DIR\n"},
        {"'" + home.path() + "'", 1,
         "kelt-configure.sh: " + home.path() + "/lib/keltengine.so is missing (build first)\n"},
    };
    for (const auto& c : cases) {
        const auto r = testenv::run("bash " + script() + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.output, c.output) << c.arguments;
    }
    EXPECT_FALSE(std::filesystem::exists(home.userDir()));
}

}  // namespace
