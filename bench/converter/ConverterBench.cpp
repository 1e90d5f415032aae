// trackport's conversion time against two figures measured in the same
// run: the floor (libmodplug loading the module plus a plain fwrite of the
// same output files) and libopenmpt loading the module and rendering its
// song once. Modules are generated here: a 31-sample MOD and a 38-sample XM
// with 16-bit samples, each a song of about a minute. Files go to tmpfs.
//   build/bin/converter_bench [repetitions]
// Goals: trackport within 1.5x of the floor, at least 10x faster than
// libopenmpt's load and render.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>

#include "MODConverter.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr int kFrames = 8000;
constexpr int kOrders = 8;  // one 64-row pattern at speed 6, tempo 125: 7.68 s each

void put16be(Bytes& b, unsigned v) { b.push_back(v >> 8); b.push_back(v & 0xFF); }
void put16le(Bytes& b, unsigned v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void put32le(Bytes& b, unsigned v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
void text(Bytes& b, const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? s[i] : 0);
}

Bytes makeMod() {
    Bytes b;
    text(b, "bench mod", 20);
    for (int i = 0; i < 31; ++i) {
        text(b, "sample " + std::to_string(i), 22);
        put16be(b, kFrames / 2);
        b.push_back(0);
        b.push_back(64);
        put16be(b, i % 2 ? 1000 : 0);
        put16be(b, i % 2 ? 1000 : 1);
    }
    b.push_back(kOrders);
    b.push_back(127);
    for (int i = 0; i < 128; ++i) b.push_back(i < kOrders ? 0 : 0);
    text(b, "M.K.", 4);
    for (int row = 0; row < 64; ++row)
        for (int ch = 0; ch < 4; ++ch) {
            int smp = (row + ch) % 31 + 1;
            bool note = row % 4 == 0;
            b.push_back(note ? ((smp & 0x10) | (428 >> 8)) : 0);
            b.push_back(note ? (428 & 0xFF) : 0);
            b.push_back(note ? ((smp & 0x0F) << 4) : 0);
            b.push_back(0);
        }
    for (int i = 0; i < 31; ++i)
        for (int k = 0; k < kFrames; ++k) b.push_back(static_cast<unsigned char>((k * (i + 1)) % 200 - 100));
    return b;
}

Bytes makeXm() {
    const int instruments = 38;
    Bytes b;
    text(b, "Extended Module: ", 17);
    text(b, "bench xm", 20);
    b.push_back(0x1A);
    text(b, "bench", 20);
    put16le(b, 0x0104);
    put32le(b, 276);
    put16le(b, kOrders);
    put16le(b, 0);
    put16le(b, 8);
    put16le(b, 1);
    put16le(b, instruments);
    put16le(b, 1);
    put16le(b, 6);
    put16le(b, 125);
    for (int i = 0; i < 256; ++i) b.push_back(0);
    Bytes pattern;
    for (int row = 0; row < 64; ++row)
        for (int ch = 0; ch < 8; ++ch) {
            bool note = row % 4 == 0;
            pattern.push_back(note ? 49 : 0);
            pattern.push_back(note ? (row / 4 + ch) % instruments + 1 : 0);
            pattern.push_back(0);
            pattern.push_back(0);
            pattern.push_back(0);
        }
    put32le(b, 9);
    b.push_back(0);
    put16le(b, 64);
    put16le(b, static_cast<unsigned>(pattern.size()));
    b.insert(b.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < instruments; ++i) {
        put32le(b, 263);
        text(b, "inst " + std::to_string(i), 22);
        b.push_back(0);
        put16le(b, 1);
        put32le(b, 40);
        for (int k = 0; k < 96 + 48 + 48 + 14; ++k) b.push_back(0);
        put16le(b, 0);
        for (int k = 0; k < 22; ++k) b.push_back(0);
        put32le(b, 2 * kFrames);
        put32le(b, i % 2 ? 2000 : 0);
        put32le(b, i % 2 ? 8000 : 0);
        b.push_back(64);
        b.push_back(0);
        b.push_back(0x10 | (i % 2 ? 1 : 0));
        b.push_back(128);
        b.push_back(0);
        b.push_back(0);
        text(b, "inst " + std::to_string(i), 22);
        int prev = 0;
        for (int k = 0; k < kFrames; ++k) {
            int v = static_cast<int>(20000 * ((k * (i + 1)) % 97 - 48) / 48);
            put16le(b, static_cast<unsigned>((v - prev) & 0xFFFF));
            prev = v;
        }
    }
    return b;
}

double seconds(const std::function<void()>& f, int reps) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::map<std::string, Bytes> readTree(const fs::path& root) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        FILE* f = std::fopen(e.path().c_str(), "rb");
        Bytes b(fs::file_size(e.path()));
        if (f) {
            if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
            std::fclose(f);
        }
        out[fs::relative(e.path(), root).string()] = std::move(b);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path root = base / ("trackport-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    const int savedStdout = dup(1);

    struct Module {
        const char* label;
        std::string file;
        Bytes data;
    };
    Module modules[] = {{"31-sample MOD", "bench.mod", makeMod()}, {"38-sample XM, 16-bit", "bench.xm", makeXm()}};

    std::printf("%-22s %12s %12s %12s %10s %10s\n", "module", "floor ms", "trackport ms", "openmpt ms",
                "tp/floor", "mpt/tp");
    for (Module& m : modules) {
        const fs::path input = root / m.file;
        {
            FILE* f = std::fopen(input.c_str(), "wb");
            std::fwrite(m.data.data(), 1, m.data.size(), f);
            std::fclose(f);
        }
        const fs::path out = root / "out";
        const fs::path floorOut = root / "floor";
        std::fflush(stdout);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);

        // trackport's conversion, read to write
        const double ours = seconds([&] {
            fs::remove_all(out);
            trackport::MODConverter converter(input.string(), out.string());
            converter.process();
            std::fflush(stdout);
        }, reps);
        const auto produced = readTree(out);

        // the floor: the library's load and a plain write of the same files
        const double floor = seconds([&] {
            fs::remove_all(floorOut);
            FILE* f = std::fopen(input.c_str(), "rb");
            Bytes data(fs::file_size(input));
            if (std::fread(data.data(), 1, data.size(), f) != data.size()) std::abort();
            std::fclose(f);
            auto sound = std::make_unique<CSoundFile>();
            sound->Create(data.data(), static_cast<DWORD>(data.size()));
            for (const auto& [name, bytes] : produced) {
                fs::path p = floorOut / name;
                fs::create_directories(p.parent_path());
                FILE* w = std::fopen(p.c_str(), "wb");
                std::fwrite(bytes.data(), 1, bytes.size(), w);
                std::fclose(w);
            }
            sound->Destroy();
        }, reps);

        // libopenmpt: load and render the whole song once
        const double openmpt = seconds([&] {
            openmpt_module* mod = openmpt_module_create_from_memory2(m.data.data(), m.data.size(), nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!mod) std::abort();
            std::vector<float> buffer(2 * 4096);
            while (openmpt_module_read_interleaved_float_stereo(mod, 44100, 4096, buffer.data()) > 0) {
            }
            openmpt_module_destroy(mod);
        }, std::max(1, reps / 3));

        std::fflush(stdout);
        dup2(savedStdout, 1);
        std::printf("%-22s %12.3f %12.3f %12.3f %10.2f %10.1f\n", m.label, floor * 1e3, ours * 1e3, openmpt * 1e3,
                    ours / floor, openmpt / ours);
        std::fflush(stdout);
    }
    std::printf("goals: tp/floor <= 1.5, mpt/tp >= 10 (median of %d runs; files in %s)\n", reps, base.c_str());
    fs::remove_all(root);
    return 0;
}
