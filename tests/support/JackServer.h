#pragma once
// A private JACK server on the dummy back end for one test, under a name of
// its own (tests run in parallel), and JACK's example clients started and
// stopped by process id.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

namespace devtest {

// A child process started with execvp; stopped (SIGTERM, then SIGKILL) and
// reaped by its id.
class Child {
public:
    Child() = default;
    explicit Child(const std::vector<std::string>& argv) { start(argv); }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        _pid = fork();
        if (_pid == 0) {
            // Quiet children: their chatter is not what the test judges.
            freopen("/dev/null", "w", stdout);
            execvp(args[0], args.data());
            _exit(127);
        }
        return _pid > 0;
    }
    void stop() {
        if (_pid <= 0) return;
        kill(_pid, SIGTERM);
        // Up to 60 s before SIGKILL: a server killed outright keeps its slot
        // in JACK's registry of eight servers, and with all eight taken no
        // server starts on the machine.
        for (int i = 0; i < 6000; ++i) {
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
};

inline std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Polls until done() or the time is up; answers done().
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// jackd --no-realtime on the dummy back end at 48000 Hz, 512 frames; this
// process (and every child it starts) talks to it through
// JACK_DEFAULT_SERVER.
class JackServer {
public:
    explicit JackServer(int playbackChannels = 2, const std::vector<std::string>& extra = {})
        : _name(uniqueName("kelt-dev")) {
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_DEFAULT_SERVER", _name.c_str(), 1);
        std::vector<std::string> argv = {"jackd", "--no-realtime", "-n", _name, "-d", "dummy", "-r", "48000",
                                         "-p", "512", "-P", std::to_string(playbackChannels)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        _server.start(argv);
        _ready = testenv::run("jack_wait -w -s '" + _name + "' -t 10").status == 0;
    }
    ~JackServer() {
        _server.stop();
        unsetenv("JACK_DEFAULT_SERVER");
    }
    bool ready() const { return _ready; }
    const std::string& name() const { return _name; }
    // Stops the server as its user would (SIGTERM) and waits for it to exit.
    void stop() { _server.stop(); }

    // Output of jack_lsp with its options (connections, types ...).
    std::string ports(const std::string& options = "") const {
        return testenv::run("jack_lsp -s '" + _name + "' " + options).output;
    }

private:
    std::string _name;
    Child _server;
    bool _ready = false;
};

}  // namespace devtest
