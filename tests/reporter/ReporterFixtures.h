#pragma once
// Fixtures of the reporter tests: a temporary HOME with its folders, property
// lists written by Python's plistlib, and the real tools (md5sum, tar, gzip)
// as judges.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "TestEnv.h"

namespace fixtures {

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A temporary HOME: data folder <home>/.local/share, preferences in
// <home>/.config/preferences, all-users preferences in <home>/sys.
class ReporterHome {
public:
    ReporterHome() { setenv("XDG_CONFIG_DIRS", (home_.path() + "/sys").c_str(), 1); }

    std::string path() const { return home_.path(); }
    std::string operator/(const std::string& rel) const { return home_.path() + "/" + rel; }
    std::string dataDir() const { return home_.path() + "/.local/share"; }
    std::string prefsFile(const std::string& id) const {
        return home_.path() + "/.config/preferences/" + id + ".plist";
    }

    // Runs a Python script, answers its output.
    std::string python(const std::string& script) {
        const std::string file = home_.path() + "/.script" + std::to_string(scripts_++) + ".py";
        testenv::writeFile(file, script);
        testenv::RunResult r = testenv::run(testenv::python() + " " + quoted(file));
        std::filesystem::remove(file);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    // Writes `literal` (a Python expression) as a property list at `file`,
    // keeping the dictionaries' order.
    void writePlist(const std::string& file, const std::string& literal, bool binary = false) {
        python("import plistlib, os\n"
               "p = r'''" + file + "'''\n"
               "os.makedirs(os.path.dirname(p), exist_ok=True)\n"
               "open(p, 'wb').write(plistlib.dumps(" + literal + ", fmt=plistlib." +
               (binary ? "FMT_BINARY" : "FMT_XML") + ", sort_keys=False))\n");
    }
    void writeConfig(const std::string& id, const std::string& literal) { writePlist(prefsFile(id), literal); }

private:
    testenv::ScopedHome home_;
    int scripts_ = 0;
};

// md5sum's digest of a file, in upper case.
inline std::string md5sumOf(const std::string& path) {
    testenv::RunResult r = testenv::run("md5sum " + quoted(path));
    EXPECT_EQ(r.status, 0) << r.output;
    std::string digest = r.output.substr(0, 32);
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
    return digest;
}

inline void setModificationTime(const std::string& path, time_t when) {
    struct utimbuf times {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Bytes that compress a little, like log text, but differ from file to file.
inline std::string logText(size_t bytes, unsigned seed) {
    std::string text;
    unsigned x = seed * 2654435761u + 1;
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        text += "I:140245:" + std::to_string(x % 100000000) + ":voice " + std::to_string((x >> 8) % 64) +
                " note on\n";
    }
    text.resize(bytes);
    return text;
}

}  // namespace fixtures
