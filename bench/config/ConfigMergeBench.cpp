// configtool's merge of an all-users file of N string entries into an empty
// user configuration, two ways, in one run:
//   per entry   one key-path write per entry (each reads, rewrites and
//               syncs the whole user file under the lock)
//   one change  the configtool program itself: one locked read-modify-write
//               for the whole merge (process start included)
// Both leave the same user file. Runs in a temporary HOME.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VTC/Config.h"
#include "platform/Preferences.h"

#include "BenchArgs.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kId = "com.vantor.kelt";

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Half the entries top-level strings, half under "Products", as an
// installation writes them.
std::vector<std::vector<std::string>> entries(int n) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < n; ++i) {
        const std::string v = "/Library/Vantor/item" + std::to_string(i);
        if (i % 2 == 0)
            out.push_back({"key" + std::to_string(i), v});
        else
            out.push_back({"Products", "p" + std::to_string(i), "base_dir", v});
    }
    return out;
}

void writeAllUsersFile(const std::string& path, const std::vector<std::vector<std::string>>& list) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& e : list)
        if (e.size() == 2) out << "<key>" << e[0] << "</key><string>" << e[1] << "</string>\n";
    out << "<key>Products</key><dict>\n";
    for (const auto& e : list)
        if (e.size() == 4)
            out << "<key>" << e[1] << "</key><dict><key>base_dir</key><string>" << e[3] << "</string></dict>\n";
    out << "</dict>\n</dict>\n</plist>\n";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: config_merge_bench [entries]  (default 2000, 1 to 1000000)\n"
        "Times configtool's merge of N all-users entries into an empty user configuration:\n"
        "one key-path write per entry against the tool's single locked change.\n";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    long count = 2000;
    if (argc > 2) return bench::refuse("config_merge_bench", "one argument at most, got", argv[2], usage);
    if (argc == 2 && !bench::parseCount(argv[1], 1, 1000000, count))
        return bench::refuse("config_merge_bench", "entries must be a whole number from 1 to 1000000:", argv[1], usage);
    const int n = static_cast<int>(count);

    char tmpl[] = "/tmp/kelt-merge-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home + "/sys").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    const auto list = entries(n);
    writeAllUsersFile(platform::prefs::systemFile(kId), list);
    const std::string userFile = platform::prefs::userFile(kId);

    // The tool writes in byte order of each entry's elements run together;
    // the per-entry path does the same, so both build the same file.
    auto ordered = list;
    auto joined = [](const std::vector<std::string>& e) {
        std::string s;
        for (const auto& x : e) s += x;
        return s;
    };
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) { return joined(a) < joined(b); });

    auto start = Clock::now();
    int failures = 0;
    for (const auto& e : ordered) {
        const std::vector<std::string> path(e.begin(), e.end() - 1);
        if (!vantor::writeConfigStringValue(kId, path, e.back(), vantor::CONFIG_LEVEL_USER)) ++failures;
    }
    const double perEntry = msSince(start);
    const std::string perEntryFile = slurp(userFile);
    std::filesystem::remove(userFile);

    const std::string command = std::string(KELT_BIN_DIR) + "/configtool > /dev/null";
    start = Clock::now();
    const int status = std::system(command.c_str());
    const double oneChange = msSince(start);
    const bool same = slurp(userFile) == perEntryFile;

    std::printf("%-12s %10s %12s\n", "entries", "per entry", "one change");
    std::printf("%-12d %8.1f ms %9.1f ms   ratio %.1f\n", n, perEntry, oneChange, perEntry / oneChange);
    std::printf("same user file: %s; failed writes: %d; configtool status: %d\n", same ? "yes" : "NO", failures,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::filesystem::remove_all(home);
    return same && failures == 0 ? 0 : 1;
}
