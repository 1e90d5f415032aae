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
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ModuleFile.h"

using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t kMiB = 1 << 20;

void w16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

double timeReadDW(const Bytes& data, int reps) {
    double best = 1e9;
    for (int r = 0; r < reps; ++r) {
        auto module = std::make_unique<trackport::ModuleFile>();
        module->Create(nullptr, 0, nullptr, "dw");
        auto a = std::chrono::steady_clock::now();
        module->ReadDW(data.data(), static_cast<unsigned>(data.size()));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return best;
}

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
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: dw_scan_bench [corpus files...]\n"
                    "Measures the DW loader's scan on its slowest 1 MiB inputs (no end word, a stage-3 loop that\n"
                    "turns back on itself, random bytes) and on every file given (a fuzz corpus), in ms per MiB,\n"
                    "against libmodplug loading a 1 MiB XM in the same run; best of 5.\n");
        return 0;
    }
    const int reps = 5;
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
        if (!b.empty()) cases.push_back({std::filesystem::path(argv[i]).filename().string(), b});
    }

    const Bytes xm = xmOfSize(kMiB);
    double xmLoad = 1e9;
    for (int r = 0; r < reps; ++r) {
        auto sound = std::make_unique<CSoundFile>();
        auto a = std::chrono::steady_clock::now();
        sound->Create(xm.data(), static_cast<DWORD>(xm.size()));
        xmLoad = std::min(xmLoad, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
        sound->Destroy();
    }

    double worstPerMiB = 0, slowest = 0;
    std::string worstName, slowestName;
    for (const Case& c : cases) {
        const double t = timeReadDW(c.data, reps);
        const double perMiB = t * kMiB / static_cast<double>(c.data.size());
        if (cases.size() <= 8)
            std::printf("%-40s %10zu bytes %9.3f ms  %9.3f ms/MiB\n", c.what.c_str(), c.data.size(), t * 1e3,
                        perMiB * 1e3);
        if (c.data.size() <= kMiB && t > slowest) {
            slowest = t;
            slowestName = c.what;
        }
        if (c.data.size() >= 4096 && perMiB > worstPerMiB) {
            worstPerMiB = perMiB;
            worstName = c.what;
        }
    }
    std::printf("%zu inputs\n", cases.size());
    std::printf("slowest input of up to 1 MiB: %s, %.3f ms\n", slowestName.c_str(), slowest * 1e3);
    std::printf("slowest per MiB (inputs of 4 KiB and more): %s, %.3f ms/MiB\n", worstName.c_str(),
                worstPerMiB * 1e3);
    std::printf("libmodplug loading a 1 MiB XM: %.3f ms; slowest input / XM load = %.2f (goal below 1)\n",
                xmLoad * 1e3, slowest / xmLoad);
    return 0;
}
