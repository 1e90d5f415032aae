// trackport's conversion time against figures measured in the same run:
// the floor (libmodplug loading the module plus a plain fwrite of the same
// output files and one syncfs, as trackport syncs its outputs once), the
// libraries' loads alone (libmodplug, libxmp, libopenmpt),
// libopenmpt loading and rendering the song once (for scale), and, as
// processes, the trackport program against a bare libmodplug loader
// (converter_bench_peer: load only, and load plus the same writes and
// syncs) and `openmpt123 --info`. Every contender runs once per round,
// interleaved. Modules are generated here: a 31-sample MOD and a 38-sample
// XM with 16-bit samples, each a song of about a minute. Files go to a disk
// folder (under /var/tmp, else the working folder; never tmpfs, where a
// sync costs nothing): the file system is printed.
//   build/bin/converter_bench [rounds]
// Goals: trackport within 1.5x of the floor and of the peer's load plus
// writes, at least 10x faster than libopenmpt's load and render.
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/vfs.h>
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

#include "BenchArgs.h"
#include "MODConverter.h"
#include "Rounds.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Frames per sample in both generators. The MOD header counts 2-byte words and gets 4000, and the
// XM header counts bytes of 16-bit data and gets 16000. Keep it even, and above 5000 so the loops
// written below stay inside the samples.
constexpr int kFrames = 8000;
// Eight orders give 8 * 7.68 = 61.44 s of song. The value must not pass 128, the size of the MOD
// order table.
constexpr int kOrders = 8;  // one 64-row pattern at speed 6, tempo 125: 7.68 s each

// MOD fields are big-endian and XM fields little-endian, so each generator needs its own helpers.
// Bits above the field's width are dropped.
void put16be(Bytes& b, unsigned v) { b.push_back(v >> 8); b.push_back(v & 0xFF); }
void put16le(Bytes& b, unsigned v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void put32le(Bytes& b, unsigned v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
// Writes a field of exactly n bytes: shorter text is padded with zeros, longer text is cut, and
// text that fills the field gets no terminator.
void text(Bytes& b, const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? s[i] : 0);
}

// Builds the file front to back, so the order of the pushes is the layout: 20 bytes of title, 31
// headers of 30 bytes, 130 bytes of order data and the 4-byte tag make 1084, then 1024 bytes of
// pattern and 31 * 8000 of samples, 250108 in all.
Bytes makeMod() {
    Bytes b;
    text(b, "bench mod", 20);
    for (int i = 0; i < 31; ++i) {
        text(b, "sample " + std::to_string(i), 22);
        put16be(b, kFrames / 2);
        b.push_back(0);
        b.push_back(64);
        // Loop start and length are in words too: odd samples loop over bytes 2000 to 4000 of
        // their 8000. A length of one word is the MOD way of saying no loop.
        put16be(b, i % 2 ? 1000 : 0);
        put16be(b, i % 2 ? 1000 : 1);
    }
    b.push_back(kOrders);
    b.push_back(127);
    // All 128 entries name pattern 0. Loaders take the number of stored patterns from the highest
    // entry, so a larger one would shift where they look for the sample data.
    for (int i = 0; i < 128; ++i) b.push_back(i < kOrders ? 0 : 0);
    text(b, "M.K.", 4);
    for (int row = 0; row < 64; ++row)
        for (int ch = 0; ch < 4; ++ch) {
            // Sample numbers start at 1, as 0 in a cell means no sample. Over the rows that carry
            // notes this reaches all 31 samples.
            int smp = (row + ch) % 31 + 1;
            bool note = row % 4 == 0;
            // A cell splits the sample number: its high nibble shares the first byte with the top
            // of the period, its low nibble opens the third. Sample 17 (0x11) at period 428
            // (0x1AC) gives the bytes 0x11, 0xAC, 0x10, 0x00.
            b.push_back(note ? ((smp & 0x10) | (428 >> 8)) : 0);
            b.push_back(note ? (428 & 0xFF) : 0);
            b.push_back(note ? ((smp & 0x0F) << 4) : 0);
            b.push_back(0);
        }
    // Sample data follows in header order, as signed 8-bit sawtooths from -100 to 99. The factor i
    // + 1 makes each sample's waveform step differently.
    for (int i = 0; i < 31; ++i)
        for (int k = 0; k < kFrames; ++k) b.push_back(static_cast<unsigned char>((k * (i + 1)) % 200 - 100));
    return b;
}

// Builds an XM with one pattern and one sample per instrument. The sizes written as plain numbers
// (276, 9, 263, 40) must match the bytes pushed after them, since a loader uses them to find the
// next block.
Bytes makeXm() {
    const int instruments = 38;
    Bytes b;
    text(b, "Extended Module: ", 17);
    text(b, "bench xm", 20);
    b.push_back(0x1A);
    text(b, "bench", 20);
    put16le(b, 0x0104);
    // The header size counts from this field itself: 4 bytes here, eight 16-bit fields and the
    // 256-byte order table, 4 + 16 + 256 = 276.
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
    // Built apart from the file because its byte count goes into the pattern header before the
    // data.
    Bytes pattern;
    for (int row = 0; row < 64; ++row)
        for (int ch = 0; ch < 8; ++ch) {
            bool note = row % 4 == 0;
            // Cells are stored unpacked, five bytes each. That works because a first byte below
            // 0x80 is read as a note and not as a packing mask. The pattern takes 64 * 8 * 5 =
            // 2560 bytes, which fits its 16-bit size field.
            pattern.push_back(note ? 49 : 0);
            // Instrument numbers start at 1. The last row with notes, 60, gives channel 7 the
            // number (15 + 7) % 38 + 1 = 23, so the notes use instruments 1 to 23 and the rest are
            // only loaded.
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
        // The instrument header size includes this field: 4 + 22 + 1 + 2 + 4 + 206 + 2 + 22 = 263.
        put32le(b, 263);
        text(b, "inst " + std::to_string(i), 22);
        b.push_back(0);
        put16le(b, 1);
        put32le(b, 40);
        // The key-to-sample map (96), the two envelopes (48 each) and 14 bytes of their settings.
        // Zeros map every key to the first sample and leave the envelopes off.
        for (int k = 0; k < 96 + 48 + 48 + 14; ++k) b.push_back(0);
        put16le(b, 0);
        for (int k = 0; k < 22; ++k) b.push_back(0);
        put32le(b, 2 * kFrames);
        // XM loops are in bytes: odd instruments loop from byte 2000 for 8000 bytes, which is
        // frames 1000 to 5000 of 8000.
        put32le(b, i % 2 ? 2000 : 0);
        put32le(b, i % 2 ? 8000 : 0);
        b.push_back(64);
        b.push_back(0);
        // 0x10 marks 16-bit data and the low bit a forward loop, so it has to agree with the loop
        // length above.
        b.push_back(0x10 | (i % 2 ? 1 : 0));
        b.push_back(128);
        b.push_back(0);
        b.push_back(0);
        text(b, "inst " + std::to_string(i), 22);
        // XM stores each sample value as the difference from the one before, starting from 0 for
        // every sample, so prev must be reset per instrument.
        int prev = 0;
        for (int k = 0; k < kFrames; ++k) {
            int v = static_cast<int>(20000 * ((k * (i + 1)) % 97 - 48) / 48);
            // Values run from -20000 to 20000, so a step can exceed 16 bits. The mask wraps it,
            // and the loader's 16-bit sum wraps back: the fall from 20000 to -20000 is -40000,
            // stored as 25536.
            put16le(b, static_cast<unsigned>((v - prev) & 0xFFFF));
            prev = v;
        }
    }
    return b;
}

// Seconds of one call of f.
double seconds(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Maps each regular file's path relative to root to its contents. Relative names let main recreate
// the same tree under another folder. Empty folders leave no entry.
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

// posix_spawn takes the child's environment explicitly. C linkage makes this the C library's own
// variable although it is declared inside an unnamed namespace.
extern "C" char** environ;

// Starts a program with its output thrown away and waits for it; false
// when it cannot start or fails.
bool runQuietly(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which must stay unchanged until the spawn
    // returns. args must not be empty, and its first element must be a path, since posix_spawn
    // does not search PATH.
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
    // posix_spawn returns its error code directly, and on failure there is no child to wait for.
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as a failure, as does any exit status but 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder on a disk file system for the outputs, and that file system's
// name: the first of /var/tmp and the working folder that is not in memory.
fs::path diskFolder(std::string& kind) {
    for (const fs::path& candidate : {fs::path("/var/tmp"), fs::current_path()}) {
        struct statfs st;
        if (statfs(candidate.c_str(), &st) != 0) continue;
        const auto type = static_cast<unsigned long>(st.f_type);
        if (type == TMPFS_MAGIC || type == RAMFS_MAGIC) continue;
        // ext2, ext3 and ext4 share one magic number, so the name cannot tell them apart. An
        // unlisted file system is shown by its number in hex.
        kind = type == EXT4_SUPER_MAGIC ? "ext2/3/4"
               : type == XFS_SUPER_MAGIC ? "xfs"
               : type == BTRFS_SUPER_MAGIC ? "btrfs"
               : type == OVERLAYFS_SUPER_MAGIC ? "overlayfs"
                                                : "file system type 0x" + [&] {
                                                      char hex[32];
                                                      std::snprintf(hex, sizeof hex, "%lx", type);
                                                      return std::string(hex);
                                                  }();
        return candidate;
    }
    // Reached when each candidate is in memory or cannot be queried. The run still goes ahead, and
    // the closing line prints this text so the reader can discount the sync times.
    kind = "tmpfs: no disk folder found, syncs cost nothing here";
    return fs::temp_directory_path();
}

// Syncs the file system that holds `folder`.
void syncFileSystemOf(const fs::path& folder) {
    // syncfs works on whatever file system the descriptor belongs to, so opening the folder is
    // enough. It also flushes other programs' pending writes there, so a busy disk shows up in the
    // times.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Carrying on without the sync would make the floor look faster than it is.
    if (fd < 0 || syncfs(fd) != 0) std::abort();
    close(fd);
}

// Finds the folder from the running executable, so the result does not depend on the working
// folder. argv[0] serves only when /proc cannot be read. Whether the program exists is left to the
// caller.
fs::path programBeside(const char* self, const char* name) {
    std::error_code ec;
    fs::path dir = fs::canonical("/proc/self/exe", ec).parent_path();
    if (ec) dir = fs::path(self).parent_path();
    return dir / name;
}

// The default, the limits and the "every third round" given here are set separately in main and
// must be changed together with it.
const char kUsage[] =
    "usage: converter_bench [rounds]   (default 9, 1 to 1000)\n"
    "Measures trackport's conversion of two generated modules (31-sample MOD, 38-sample XM with\n"
    "16-bit samples) in milliseconds against, in the same interleaved rounds (every contender once\n"
    "a round): the floor (libmodplug's load plus writing the same files), the loads alone of\n"
    "libmodplug, libxmp and libopenmpt, libopenmpt's load and whole-song render (for scale, every\n"
    "third round); then as processes (start-up included) the trackport program against\n"
    "converter_bench_peer, a bare program linking only libmodplug (load only, and load plus the\n"
    "same writes and syncs), and `openmpt123 --info`. Prints minimum, median and maximum over the\n"
    "rounds and the median of the per-round ratios. Files go to a disk folder (/var/tmp, else the\n"
    "working folder; not tmpfs), whose file system is printed.\n";

}  // namespace

// For each module, main writes the input, converts it once to learn the output files, times the
// contenders in this process, then the render, then the separate programs, and prints the table.
// Standard output is silenced from before the first conversion until the table.
int main(int argc, char** argv) {
    const char* program = "converter_bench";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long rounds = 9;
    if (argc > 2) return bench::refuse(program, "one argument at most, got", argv[2], kUsage);
    if (argc == 2 && !bench::parseCount(argv[1], 1, 1000, rounds))
        return bench::refuse(program, "rounds must be a whole number from 1 to 1000:", argv[1], kUsage);
    const int reps = static_cast<int>(rounds);
    const fs::path trackportProgram = programBeside(argv[0], "trackport");
    const fs::path peerProgram = programBeside(argv[0], "converter_bench_peer");
    // The process rows compare the two programs with each other, so both must exist. openmpt123 is
    // also measured only when they do.
    const bool haveTrackport = fs::exists(trackportProgram) && fs::exists(peerProgram);
    const bool haveOpenmpt123 = fs::exists("/usr/bin/openmpt123");
    std::string fileSystem;
    const fs::path base = diskFolder(fileSystem);
    // The process id keeps runs at the same time out of each other's files.
    const fs::path root = base / ("trackport-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    // Keeps the real standard output while descriptor 1 points to /dev/null. It stays open for the
    // whole run because every module redirects and restores again.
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
            // Closing flushes the data, which must be complete before the contenders open the file
            // by its path.
            std::fclose(f);
        }
        // Separate trees, since each writer starts by deleting its own.
        const fs::path out = root / "out";
        const fs::path floorOut = root / "floor";
        const fs::path peerOut = root / "peer";
        // Text still in the buffer would otherwise follow descriptor 1 to /dev/null.
        std::fflush(stdout);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);

        // trackport's conversion, read to write
        auto convert = [&] {
            // Deleting the old output is part of the measured time here, in the floor and in the
            // writing processes, so the ratios compare like with like.
            fs::remove_all(out);
            trackport::MODConverter converter(input.string(), out.string());
            converter.process();
            // Charges the converter's own output to this run instead of leaving it for a later
            // contender.
            std::fflush(stdout);
        };
        // Must run before the floor and the peer's arguments are used, because both take their
        // file list from produced.
        convert();
        const auto produced = readTree(out);

        // the floor: the library's load and a plain write of the same files
        auto floorRun = [&] {
            fs::remove_all(floorOut);
            FILE* f = std::fopen(input.c_str(), "rb");
            Bytes data(fs::file_size(input));
            if (std::fread(data.data(), 1, data.size(), f) != data.size()) std::abort();
            std::fclose(f);
            auto sound = std::make_unique<CSoundFile>();
            sound->Create(data.data(), static_cast<DWORD>(data.size()));
            for (const auto& [name, bytes] : produced) {
                // The tree was just removed, so this also recreates floorOut itself. With no
                // produced files it would not exist and the sync below would abort.
                fs::path p = floorOut / name;
                fs::create_directories(p.parent_path());
                FILE* w = std::fopen(p.c_str(), "wb");
                std::fwrite(bytes.data(), 1, bytes.size(), w);
                std::fclose(w);
            }
            // Comes after every fclose, so the data has left the stdio buffers and one sync covers
            // all the files.
            syncFileSystemOf(floorOut);
            sound->Destroy();
        };
        // The libraries' loads alone, from the same bytes in memory.
        auto modplugLoad = [&] {
            auto sound = std::make_unique<CSoundFile>();
            sound->Create(m.data.data(), static_cast<DWORD>(m.data.size()));
            sound->Destroy();
        };
        auto xmpLoad = [&] {
            xmp_context c = xmp_create_context();
            // A failed load would count as a very fast one, so it ends the run.
            if (xmp_load_module_from_memory(c, m.data.data(), static_cast<long>(m.data.size())) != 0) std::abort();
            xmp_release_module(c);
            xmp_free_context(c);
        };
        auto openmptLoad = [&] {
            openmpt_module* mod = openmpt_module_create_from_memory2(m.data.data(), m.data.size(), nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!mod) std::abort();
            openmpt_module_destroy(mod);
        };
        // The order matters: the rows below read the results by index, with trackport at 0 and the
        // floor at 1. The lambdas hold references to this iteration's locals and must not outlive
        // it.
        const std::vector<std::function<double()>> inProcessContenders = {
            [&] { return seconds(convert); }, [&] { return seconds(floorRun); },
            [&] { return seconds(modplugLoad); }, [&] { return seconds(xmpLoad); },
            [&] { return seconds(openmptLoad); }};
        bench::interleavedRounds(1, inProcessContenders);  // first touches, not counted
        const auto inProcess = bench::interleavedRounds(reps, inProcessContenders);

        // libopenmpt: load and render the whole song (long: fewer rounds)
        std::vector<double> openmpt;
        // 9 rounds give 3 renders, and fewer than 3 rounds still give one.
        for (int r = 0; r < std::max(1, reps / 3); ++r)
            openmpt.push_back(seconds([&] {
                openmpt_module* mod = openmpt_module_create_from_memory2(
                    m.data.data(), m.data.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (!mod) std::abort();
                std::vector<float> buffer(2 * 4096);
                // The call returns the number of frames rendered and 0 at the end of the song,
                // which ends the loop. At 44100 Hz, 61.44 s takes about 662 calls.
                while (openmpt_module_read_interleaved_float_stereo(mod, 44100, 4096, buffer.data()) > 0) {
                }
                openmpt_module_destroy(mod);
            }));

        // As processes, start-up included: the trackport program against the
        // bare peer (libmodplug only) loading, and loading plus the same
        // writes, and against openmpt123's load-and-describe.
        std::vector<std::string> peerWrite = {peerProgram.string(), input.string(), peerOut.string()};
        // The peer gets names and sizes only and writes filler, so it matches the amount written
        // and not the contents.
        for (const auto& [name, bytes] : produced) peerWrite.push_back(name + "=" + std::to_string(bytes.size()));
        // trackport's result file holds the path of its Paula sfz
        size_t resultSize = 0;
        // Uses the path under out, since that is the text whose length the peer must match.
        // Without such a file the size stays 0 and the peer writes an empty result file.
        for (const auto& [name, bytes] : produced)
            if (name.find("(Paula).sfz") != std::string::npos) resultSize = (out / name).string().size();
        peerWrite.push_back("--result");
        peerWrite.push_back("r.txt=" + std::to_string(resultSize));
        std::vector<std::function<double()>> processes;
        if (haveTrackport) {
            processes.push_back([&] {
                return seconds([&] {
                    fs::remove_all(out);
                    if (!runQuietly(
                            {trackportProgram.string(), input.string(), out.string(), (out / "r.txt").string()}))
                        std::abort();
                });
            });
            processes.push_back([&] {
                return seconds([&] {
                    if (!runQuietly({peerProgram.string(), input.string()})) std::abort();
                });
            });
            processes.push_back([&] {
                return seconds([&] {
                    fs::remove_all(peerOut);
                    if (!runQuietly(peerWrite)) std::abort();
                });
            });
            // Added last so that indexes 0 to 2 mean the same with or without openmpt123, and
            // index 3 is read only when it was measured.
            if (haveOpenmpt123)
                processes.push_back([&] {
                    return seconds([&] {
                        if (!runQuietly({"/usr/bin/openmpt123", "--info", input.string()})) std::abort();
                    });
                });
        }
        bench::interleavedRounds(1, processes);  // page cache and loader warm, not counted
        const auto asProcesses = bench::interleavedRounds(reps, processes);

        // Flushed while descriptor 1 is still /dev/null, so leftover converter output does not
        // land in the table.
        std::fflush(stdout);
        dup2(savedStdout, 1);
        // A row with a goal prints whether the median ratio meets it.
        auto row = [](const char* label, const std::vector<double>& t, const std::vector<double>* ours,
                      double goal = 0) {
            const bench::Spread s = bench::spreadOf(t);
            std::printf("  %-42s %8.3f %8.3f %8.3f", label, s.min * 1e3, s.median * 1e3, s.max * 1e3);
            if (ours) {
                // Divides round by round before taking the median, so a round slowed by the disk
                // affects both sides. 12 ms against 10 ms gives 1.20, which meets a goal of 1.5;
                // below 1 trackport is faster.
                const bench::Spread q = bench::spreadOf(bench::ratios(*ours, t));
                std::printf("   %6.2f %6.2f %6.2f", q.min, q.median, q.max);
                if (goal > 0) std::printf("   goal <= %.1f: %s", goal, q.median <= goal ? "met" : "NOT MET");
            }
            std::printf("\n");
        };
        std::printf("%s (%zu bytes, %zu output files), ms over %d interleaved rounds; tp / this per round\n", m.label,
                    m.data.size(), produced.size(), reps);
        std::printf("  %-42s %8s %8s %8s   %6s %6s %6s\n", "", "min", "median", "max", "min", "median", "max");
        const std::vector<double>& ours = inProcess[0];
        row("trackport, in process", ours, nullptr);
        row("floor: libmodplug load + writes + syncfs", inProcess[1], &ours, 1.5);
        row("libmodplug load", inProcess[2], &ours);
        row("libxmp load", inProcess[3], &ours);
        row("libopenmpt load", inProcess[4], &ours);
        // The render runs in fewer rounds: against the median of ours.
        const bench::Spread render = bench::spreadOf(openmpt);
        std::printf("  %-42s %8.3f %8.3f %8.3f   tp median / this median %.3f (%zu rounds)\n",
                    "libopenmpt load + render the song", render.min * 1e3, render.median * 1e3, render.max * 1e3,
                    bench::spreadOf(ours).median / render.median, openmpt.size());
        if (haveTrackport) {
            const std::vector<double>& tp = asProcesses[0];
            row("trackport program (process)", tp, nullptr);
            row("bare libmodplug load (process)", asProcesses[1], &tp);
            row("bare load + writes + syncs (process)", asProcesses[2], &tp, 1.5);
            if (haveOpenmpt123) row("openmpt123 --info (process)", asProcesses[3], &tp);
            else std::printf("  openmpt123 --info not measured: /usr/bin/openmpt123 missing\n");
        } else {
            std::printf("  processes not measured: %s or %s missing\n", trackportProgram.c_str(),
                        peerProgram.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("goals (medians of the per-round ratios): tp / floor <= 1.5, tp / (bare load + writes) <= 1.5,"
                " tp / (libopenmpt load + render) <= 0.1 (files in %s, %s; every writer syncs once)\n",
                base.c_str(), fileSystem.c_str());
    fs::remove_all(root);
    // The status does not depend on the goals, which are only printed.
    return 0;
}
