#pragma once
// Test helpers: a temporary HOME with the XDG variables cleared, running a
// child command and reading whole files. Header-only; tests include it from
// tests/support.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testenv {

// Every variable the folder lookups read.
inline const std::vector<std::string>& folderVariables() {
    static const std::vector<std::string> vars = {"HOME",          "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                  "XDG_CONFIG_DIRS", "XDG_DESKTOP_DIR", "TMPDIR"};
    return vars;
}

// Creates a fresh folder, points HOME at it and clears the XDG variables and
// TMPDIR; everything is put back (and the folder removed) on destruction.
class ScopedHome {
public:
    ScopedHome() {
        for (const auto& v : folderVariables()) {
            const char* old = std::getenv(v.c_str());
            if (old) saved_[v] = old;
            unsetenv(v.c_str());
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelt-home-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char* made = mkdtemp(buf.data());
        if (made) path_ = made;
        setenv("HOME", path_.c_str(), 1);
    }
    ~ScopedHome() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        for (const auto& v : folderVariables()) {
            auto it = saved_.find(v);
            if (it != saved_.end())
                setenv(v.c_str(), it->second.c_str(), 1);
            else
                unsetenv(v.c_str());
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
    std::map<std::string, std::string> saved_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string output;  // what run collected (standard output and standard error together by default)
};

// What run collects: both streams together, or standard output alone (for
// output a test parses line by line; standard error then goes to the test's
// own).
enum class Collect { OutputAndErrors, OutputOnly };

// Runs a shell command line written by the test itself (never from input)
// and collects its output.
inline RunResult run(const std::string& command, Collect collect = Collect::OutputAndErrors) {
    RunResult r;
    FILE* p = popen((collect == Collect::OutputAndErrors ? command + " 2>&1" : command).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    return r;
}

// Debian's python3 (the one python3-mido and friends are installed for).
// The start of a shell command that runs the rest on a virtual X display of
// its own. xvfb-run -a takes the first free display number from where it
// starts looking; tests started together would all start at 99 and could
// meet on one server, so each starts at a random number.
inline std::string xvfbRun() { return "xvfb-run -a -n $((100 + $(od -An -N2 -tu2 /dev/urandom) % 3000)) "; }

inline std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace testenv
