// trackport's conversion time against figures measured in the same run:
// the floor (libmodplug loading the module plus a plain fwrite of the same
// output files), the libraries' loads alone (libmodplug, libxmp, libopenmpt),
// libopenmpt loading and rendering the song once (for scale), and, as
// processes, the trackport program against `openmpt123 --info`. Modules are
// generated here: a 31-sample MOD and a 38-sample XM with 16-bit samples,
// each a song of about a minute. Files go to tmpfs.
//   build/bin/converter_bench [repetitions]
// Goals: trackport within 1.5x of the floor, at least 10x faster than
// libopenmpt's load and render.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include <xmp.h>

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

extern "C" char** environ;

// Starts a program with its output thrown away and waits for it; false
// when it cannot start or fails.
bool runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path programBeside(const char* self, const char* name) {
    std::error_code ec;
    fs::path dir = fs::canonical("/proc/self/exe", ec).parent_path();
    if (ec) dir = fs::path(self).parent_path();
    return dir / name;
}

// The peer mode: a process that reads a module and loads it with one
// library, then exits (0 when the library took it).
int loadOnly(const std::string& library, const char* path) {
    Bytes data;
    if (FILE* f = std::fopen(path, "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    if (data.empty()) return 1;
    if (library == "modplug") {
        auto sound = std::make_unique<CSoundFile>();
        const bool ok = sound->Create(data.data(), static_cast<DWORD>(data.size()));
        sound->Destroy();
        return ok ? 0 : 1;
    }
    if (library == "xmp") {
        xmp_context c = xmp_create_context();
        const bool ok = xmp_load_module_from_memory(c, data.data(), static_cast<long>(data.size())) == 0;
        if (ok) xmp_release_module(c);
        xmp_free_context(c);
        return ok ? 0 : 1;
    }
    if (library == "openmpt") {
        openmpt_module* mod = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr);
        if (mod) openmpt_module_destroy(mod);
        return mod ? 0 : 1;
    }
    return 2;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: converter_bench [repetitions]   (default 9, 1 to 1000)\n"
                 "Measures trackport's conversion of two generated modules (31-sample MOD, 38-sample XM with\n"
                 "16-bit samples) in milliseconds, median of the repetitions, against in the same run: the floor\n"
                 "(libmodplug's load plus writing the same files), the loads alone of libmodplug, libxmp and\n"
                 "libopenmpt, libopenmpt's load and whole-song render (for scale), and the trackport program\n"
                 "against `openmpt123 --info` and against this program's load-only mode for each library as\n"
                 "processes (start-up included). Files go to /dev/shm.\n"
                 "       converter_bench --load-only modplug|xmp|openmpt FILE\n"
                 "The peer process: loads FILE with that library and exits (status 0 when it loaded).\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--load-only") == 0) return loadOnly(argv[2], argv[3]);
    if (argc > 2 || (argc > 1 && (std::atoi(argv[1]) < 1 || std::atoi(argv[1]) > 1000))) {
        usage(stderr);
        return 2;
    }
    const int reps = argc > 1 ? std::atoi(argv[1]) : 9;
    const fs::path trackportProgram = programBeside(argv[0], "trackport");
    const bool haveTrackport = fs::exists(trackportProgram);
    const bool haveOpenmpt123 = fs::exists("/usr/bin/openmpt123");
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

        // The libraries' loads alone, from the same bytes in memory.
        const double modplugLoad = seconds([&] {
            auto sound = std::make_unique<CSoundFile>();
            sound->Create(m.data.data(), static_cast<DWORD>(m.data.size()));
            sound->Destroy();
        }, reps);
        const double xmpLoad = seconds([&] {
            xmp_context c = xmp_create_context();
            if (xmp_load_module_from_memory(c, m.data.data(), static_cast<long>(m.data.size())) != 0) std::abort();
            xmp_release_module(c);
            xmp_free_context(c);
        }, reps);
        const double openmptLoad = seconds([&] {
            openmpt_module* mod = openmpt_module_create_from_memory2(m.data.data(), m.data.size(), nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!mod) std::abort();
            openmpt_module_destroy(mod);
        }, reps);

        // As processes, start-up included: the program against openmpt123's
        // load-and-describe.
        double tpProcess = -1, infoProcess = -1;
        const std::string self = programBeside(argv[0], "converter_bench").string();
        double loadProcess[3];
        const char* const libraries[3] = {"modplug", "xmp", "openmpt"};
        for (int l = 0; l < 3; ++l)
            loadProcess[l] = seconds([&] {
                if (!runQuietly({self, "--load-only", libraries[l], input.string()})) std::abort();
            }, reps);
        if (haveTrackport)
            tpProcess = seconds([&] {
                fs::remove_all(out);
                if (!runQuietly({trackportProgram.string(), input.string(), out.string(), (out / "r.txt").string()}))
                    std::abort();
            }, reps);
        if (haveOpenmpt123)
            infoProcess = seconds([&] {
                if (!runQuietly({"/usr/bin/openmpt123", "--info", input.string()})) std::abort();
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
        std::printf("%s (%zu bytes), ms, median of %d runs\n", m.label, m.data.size(), reps);
        std::printf("  %-44s %10.3f\n", "trackport, in process", ours * 1e3);
        std::printf("  %-44s %10.3f   tp / this %6.2f\n", "floor: libmodplug load + write the files", floor * 1e3,
                    ours / floor);
        std::printf("  %-44s %10.3f   tp / this %6.2f\n", "libmodplug load", modplugLoad * 1e3, ours / modplugLoad);
        std::printf("  %-44s %10.3f   tp / this %6.2f\n", "libxmp load", xmpLoad * 1e3, ours / xmpLoad);
        std::printf("  %-44s %10.3f   tp / this %6.2f\n", "libopenmpt load", openmptLoad * 1e3, ours / openmptLoad);
        std::printf("  %-44s %10.3f   tp / this %6.3f\n", "libopenmpt load + render the song", openmpt * 1e3,
                    ours / openmpt);
        if (tpProcess >= 0 && infoProcess >= 0) {
            std::printf("  %-44s %10.3f\n", "trackport program (process)", tpProcess * 1e3);
            std::printf("  %-44s %10.3f   tp / this %6.2f\n", "openmpt123 --info (process)", infoProcess * 1e3,
                        tpProcess / infoProcess);
            for (int l = 0; l < 3; ++l) {
                const std::string label = std::string(libraries[l]) + " load only (process)";
                std::printf("  %-44s %10.3f   tp / this %6.2f\n", label.c_str(), loadProcess[l] * 1e3,
                            tpProcess / loadProcess[l]);
            }
        } else {
            std::printf("  processes not measured: %s missing\n",
                        haveTrackport ? "/usr/bin/openmpt123" : trackportProgram.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("goals: tp / floor <= 1.5, tp / (libopenmpt load + render) <= 0.1 (files in %s)\n", base.c_str());
    fs::remove_all(root);
    return 0;
}
