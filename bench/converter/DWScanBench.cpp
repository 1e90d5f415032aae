// The DW loader's worst cases per megabyte against libmodplug loading a
// 1 MiB XM, in one run. Inputs of 1 MiB built to keep each stage of the
// scan busy for as long as it can: no end word at all, a stage-3 loop that
// turns back on itself, a stage-4 walk over the whole module, random bytes;
// and every file given on the command line (a fuzz corpus), scaled per MiB.
//   build/bin/dw_scan_bench [corpus files...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "ModuleFile.h"
#include "Rounds.h"

using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t kMiB = 1 << 20;

void w16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// Seconds of one ReadDW of data into a fresh module.
double timeReadDW(const Bytes& data) {
    auto module = std::make_unique<trackport::ModuleFile>();
    module->Create(nullptr, 0, nullptr, "dw");
    auto a = std::chrono::steady_clock::now();
    module->ReadDW(data.data(), static_cast<unsigned>(data.size()));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Seconds of one libmodplug load of data.
double timeModplugLoad(const Bytes& data) {
    auto sound = std::make_unique<CSoundFile>();
    auto a = std::chrono::steady_clock::now();
    sound->Create(data.data(), static_cast<DWORD>(data.size()));
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    sound->Destroy();
    return t;
}

const char kUsage[] =
    "usage: dw_scan_bench [corpus files...]\n"
    "Measures the DW loader's scan on its slowest 1 MiB inputs (no end word, a stage-3 loop that\n"
    "turns back on itself, random bytes) and on every file given (a fuzz corpus; each must be a\n"
    "readable regular file), in ms per MiB, against libmodplug loading a 1 MiB XM; 9 interleaved\n"
    "rounds (the XM load and every input once a round) after one uncounted round; minimum, median\n"
    "and maximum.\n";

Bytes xmOfSize(size_t size) {
    // One instrument with one 8-bit sample filling the module.
    Bytes b;
    auto text = [&](const char* s, size_t n) { for (size_t i = 0; i < n; ++i) b.push_back(i < strlen(s) ? s[i] : 0); };
    auto le16 = [&](unsigned v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
    auto le32 = [&](unsigned v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
    text("Extended Module: ", 17); text("big", 20); b.push_back(0x1A); text("bench", 20); le16(0x0104);
    le32(276); le16(1); le16(0); le16(4); le16(1); le16(1); le16(1); le16(6); le16(125);
    for (int i = 0; i < 256; ++i) b.push_back(0);
    le32(9); b.push_back(0); le16(64); le16(0);
    const size_t frames = size - b.size() - 263 - 40;
    le32(263); text("i", 22); b.push_back(0); le16(1); le32(40);
    for (int i = 0; i < 96 + 48 + 48 + 14; ++i) b.push_back(0);
    le16(0); for (int i = 0; i < 22; ++i) b.push_back(0);
    le32(static_cast<unsigned>(frames)); le32(0); le32(0); b.push_back(64); b.push_back(0); b.push_back(0);
    b.push_back(128); b.push_back(0); b.push_back(0); text("s", 22);
    for (size_t i = 0; i < frames; ++i) b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = "dw_scan_bench";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Every file must be there before anything is measured: a corpus that
    // silently shrank would measure less than was asked.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') return bench::refuse(program, "unknown option", argv[i], kUsage);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(argv[i], ec) || !std::ifstream(argv[i], std::ios::binary))
            return bench::refuse(program, "not a readable regular file:", argv[i], kUsage);
    }
    const int rounds = 9;
    struct Case {
        std::string what;
        Bytes data;
    };
    std::vector<Case> cases;
    cases.push_back({"zeros: stage 1 reads every word", Bytes(kMiB, 0)});
    {
        // Stage 1 ends at once with a song table and the info block; stage
        // 3 then meets 0x4BFA behind an unknown word and turns back for
        // as long as its budget lasts.
        Bytes b(kMiB, 0);
        w16(b, 0, 0x6100); w16(b, 2, 0); w16(b, 4, 0x4A2B);  // info = 4
        w16(b, 6, 0x1111); w16(b, 8, 0x0000); w16(b, 10, 0x4BFA); w16(b, 12, 0); w16(b, 14, 0);
        w16(b, 16, 0x41FA); w16(b, 18, 0x0100); w16(b, 20, 0x1230); w16(b, 24, 0x4E75);
        for (size_t at = 276; at < 284; at += 2) w16(b, at, 284);  // one song, tracks right behind it
        cases.push_back({"stage 3 turning back", b});
    }
    {
        std::mt19937 rng(42);
        Bytes b(kMiB);
        for (auto& x : b) x = static_cast<unsigned char>(rng());
        cases.push_back({"random bytes", b});
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read %s\n", program, argv[i]);
            return 1;
        }
        if (!b.empty()) cases.push_back({std::filesystem::path(argv[i]).filename().string(), b});
    }

    const Bytes xm = xmOfSize(kMiB);
    std::vector<std::function<double()>> contenders = {[&] { return timeModplugLoad(xm); }};
    for (const Case& c : cases) contenders.push_back([&c] { return timeReadDW(c.data); });
    bench::interleavedRounds(1, contenders);  // first touches of memory and code, not counted
    const auto figures = bench::interleavedRounds(rounds, contenders);
    const bench::Spread xmLoad = bench::spreadOf(figures[0]);

    double worstPerMiB = 0, slowest = 0;
    std::string worstName, slowestName;
    std::vector<double> slowestTimes;
    if (cases.size() <= 8)
        std::printf("%-40s %10s %28s  %9s\n", "input", "bytes", "ms: min / median / max", "ms/MiB");
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const bench::Spread t = bench::spreadOf(figures[k + 1]);
        const double perMiB = t.median * kMiB / static_cast<double>(c.data.size());
        if (cases.size() <= 8)
            std::printf("%-40s %10zu %8.3f / %7.3f / %7.3f  %9.3f\n", c.what.c_str(), c.data.size(), t.min * 1e3,
                        t.median * 1e3, t.max * 1e3, perMiB * 1e3);
        if (c.data.size() <= kMiB && t.median > slowest) {
            slowest = t.median;
            slowestName = c.what;
            slowestTimes = figures[k + 1];
        }
        if (c.data.size() >= 4096 && perMiB > worstPerMiB) {
            worstPerMiB = perMiB;
            worstName = c.what;
        }
    }
    const bench::Spread ratio = bench::spreadOf(bench::ratios(slowestTimes, figures[0]));
    std::printf("%zu inputs, %d interleaved rounds (medians below)\n", cases.size(), rounds);
    std::printf("slowest input of up to 1 MiB: %s, %.3f ms\n", slowestName.c_str(), slowest * 1e3);
    std::printf("slowest per MiB (inputs of 4 KiB and more): %s, %.3f ms/MiB\n", worstName.c_str(),
                worstPerMiB * 1e3);
    std::printf("libmodplug loading a 1 MiB XM: %.3f / %.3f / %.3f ms (min / median / max)\n", xmLoad.min * 1e3,
                xmLoad.median * 1e3, xmLoad.max * 1e3);
    std::printf("slowest input / XM load, per round: %.2f / %.2f / %.2f (min / median / max; goal: median below 1): %s\n",
                ratio.min, ratio.median, ratio.max, ratio.median < 1 ? "met" : "NOT met");
    return 0;
}
