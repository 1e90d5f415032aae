#pragma once
// Stopping a program in the middle of writing a file, and judging the
// temporaries it leaves. Header-only; for the tests of the programs that
// replace files through temporaries (".<name>.<pid>-<n>.tmp").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// Whether `name` is a temporary's name.
inline bool isTemporaryName(const std::string& name) {
    static const std::regex pattern(R"(\..+\.[0-9]+-[0-9]+\.tmp)");
    return std::regex_match(name, pattern);
}

// The temporaries in a folder, sorted (none when it cannot be read).
inline std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (isTemporaryName(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A process id no process has: that of a child that has ended and been
// reaped (checked, as the number could be taken again at once).
inline pid_t goneProcessId() {
    for (;;) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (child < 0) return -1;
        int status = 0;
        waitpid(child, &status, 0);
        if (kill(child, 0) != 0 && errno == ESRCH) return child;
    }
}

struct StoppedRun {
    bool caught = false;  // the signal came while a temporary was there
    int status = -1;      // waitpid's status
};

// Runs `argv` (argv[0] a path; standard output and error to /dev/null, the
// termination signals at their defaults). Once a temporary appears in
// `folder` and is still there with the program held still (SIGSTOP), sends
// `sig` and lets the program go on. A run that writes no temporary in the
// folder is waited for to its end (caught stays false). Limits are
// generous: a busy machine only makes the run slower.
inline StoppedRun stopWhileWriting(const std::vector<std::string>& argv, const std::string& folder, int sig,
                                   int seconds = 120) {
    StoppedRun result;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
        if (watch >= 0) close(watch);
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (child < 0) {
        close(watch);
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ended = false;
    alignas(inotify_event) char buf[8192];
    while (!ended && !result.caught && std::chrono::steady_clock::now() < end) {
        if (waitpid(child, &result.status, WNOHANG) == child) {
            ended = true;
            break;
        }
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        bool created = false;
        for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len && isTemporaryName(e->name)) created = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        if (!created) continue;
        kill(child, SIGSTOP);
        int status = 0;
        if (waitpid(child, &status, WUNTRACED) == child && !WIFSTOPPED(status)) {
            result.status = status;
            ended = true;
            break;
        }
        if (!temporariesIn(folder).empty()) {
            kill(child, sig);
            result.caught = true;
        }
        kill(child, SIGCONT);
    }
    close(watch);
    while (!ended) {
        if (waitpid(child, &result.status, WNOHANG) == child) break;
        if (std::chrono::steady_clock::now() >= end) {
            kill(child, SIGKILL);
            waitpid(child, &result.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

}  // namespace testenv
