#pragma once
// Runs utils_child, as an unprivileged user when the tests run as root, so
// permission checks really apply.
#include <unistd.h>

#include <string>
#include <vector>

#include "TestEnv.h"

namespace utilstest {

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline testenv::RunResult runChildUnprivileged(const std::vector<std::string>& args) {
    std::string cmd;
    if (geteuid() == 0) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    cmd += shellQuoted(std::string(KELT_BIN_DIR) + "/utils_child");
    for (const auto& a : args) cmd += " " + shellQuoted(a);
    return testenv::run(cmd);
}

}  // namespace utilstest
