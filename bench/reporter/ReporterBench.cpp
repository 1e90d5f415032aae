// Archives and gzips a generated set of log files with the reporter's own
// code and, in the same run, with `tar cf - | gzip -9`, `tar czf` (gzip's
// default level, for reference) and `md5sum`; prints the times and ratios.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TarFile.h"
#include "VTC/Compress.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Log lines with the usual mix: a level, a thread id, a growing time, a
// text from a small vocabulary and numbers.
std::string logText(size_t bytes, unsigned seed) {
    static const char* const words[] = {"voice",   "note on", "note off", "engine",   "opcode", "block",
                                        "latency", "buffer",  "program",  "loaded",   "sample", "region",
                                        "MIDI",    "channel", "velocity", "released", "editor", "idle"};
    std::string text;
    text.reserve(bytes + 200);
    unsigned x = seed * 2654435761u + 1;
    unsigned long long time = 1000000ull * seed;
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        time += (x >> 16) % 5000;
        text += (x % 17 == 0) ? "E:" : "I:";
        text += "140245876:" + std::to_string(time) + ":";
        for (int w = 0; w < 3 + int((x >> 4) % 4); ++w) {
            x = x * 1103515245u + 12345u;
            text += words[(x >> 8) % (sizeof words / sizeof *words)];
            text += ' ';
            if (x & 1) text += std::to_string((x >> 12) % 100000) + ' ';
        }
        text += '\n';
    }
    text.resize(bytes);
    return text;
}

double run(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return seconds(start);
}

template <typename F>
double best(int runs, F f) {
    double t = 1e9;
    for (int i = 0; i < runs; ++i) t = std::min(t, f());
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 50;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 40.0;
    const int runs = 3;

    char tmpl[] = "/tmp/reporter-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    const std::string logs = root + "/logs";
    fs::create_directories(logs);
    std::vector<std::string> paths;
    std::string names;
    const size_t each = static_cast<size_t>(megabytes * 1e6 / files);
    for (int i = 0; i < files; ++i) {
        std::string name = "product" + std::to_string(i) + ".log";
        std::ofstream(logs + "/" + name, std::ios::binary) << logText(each, unsigned(i + 1));
        paths.push_back(logs + "/" + name);
        names += " '" + name + "'";
    }

    const std::string ourTar = root + "/ours.tar", ourGz = root + "/ours.tar.gz";
    const double ours = best(runs, [&] {
        auto start = std::chrono::steady_clock::now();
        vantor::TarFile tar;
        tar.open(ourTar);
        for (const auto& p : paths) tar.addFile(p);
        tar.close();
        PGzipFile(ourTar, ourGz);
        return seconds(start);
    });
    const double pipe9 =
        best(runs, [&] { return run("tar cf - -C '" + logs + "'" + names + " | gzip -9 > '" + root + "/peer.tar.gz'"); });
    const double czf = best(runs, [&] { return run("tar czf '" + root + "/czf.tar.gz' -C '" + logs + "'" + names); });

    const double md5 = best(runs, [&] {
        auto start = std::chrono::steady_clock::now();
        size_t sum = 0;
        for (const auto& p : paths) sum += PcalcMD5(p).size();
        if (sum != paths.size() * 32) std::fprintf(stderr, "digest failed\n");
        return seconds(start);
    });
    const double md5sum = best(runs, [&] { return run("cd '" + logs + "' && md5sum" + names + " > /dev/null"); });

    const double total = static_cast<double>(each) * files / 1e6;
    std::printf("Support archive: %d log files, %.1f MB in all (best of %d runs)\n", files, total, runs);
    std::printf("                                    seconds     MB/s   archive MB\n");
    std::printf("  TarFile + PGzipFile (level 9)   %9.3f %8.1f %12.2f\n", ours, total / ours,
                fs::file_size(ourGz) / 1e6);
    std::printf("  tar cf - | gzip -9              %9.3f %8.1f %12.2f\n", pipe9, total / pipe9,
                fs::file_size(root + "/peer.tar.gz") / 1e6);
    std::printf("  tar czf (gzip's default level)  %9.3f %8.1f %12.2f\n", czf, total / czf,
                fs::file_size(root + "/czf.tar.gz") / 1e6);
    std::printf("  ratio ours / tar|gzip -9        %9.2f   (goal: at most 1.15)\n", ours / pipe9);
    std::printf("MD5 of the same files\n");
    std::printf("  PcalcMD5                        %9.3f %8.1f\n", md5, total / md5);
    std::printf("  md5sum                          %9.3f %8.1f\n", md5sum, total / md5sum);
    std::printf("  ratio ours / md5sum             %9.2f   (goal: at most 1.6)\n", md5 / md5sum);

    fs::remove_all(root);
    return 0;
}
