// The MIDI file model's load (open and init, as the player does it) per MiB
// of file, at 1, 4 and 16 MiB, for three shapes of file:
//   - one system-exclusive event filling the file,
//   - one lyrics meta event filling the file,
//   - notes in running status, three bytes each (the 16 MiB file holds more
//     events than the model's bound and is refused at it).
// Each load runs in a process of its own, so that its peak memory is its
// own: the table gives the median time over the rounds, the time and the
// memory per MiB, and the floor, the time to read the same file's bytes, with
// the ratio load / floor. Growth is linear when the per-MiB figures stay
// level from 1 to 16 MiB.
//
// Usage: midi_file_load_bench [rounds, default 3] (files in the temporary folder)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MIDIFile.h"

#include "BenchArgs.h"

using namespace vantor;
using Steady = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = 1024 * 1024;

using Bytes = std::vector<unsigned char>;

void appendVarLen(Bytes& out, uint32_t v) {
    Bytes b = {static_cast<unsigned char>(v & 0x7F)};
    while (v >>= 7) b.insert(b.begin(), static_cast<unsigned char>(0x80 | (v & 0x7F)));
    out.insert(out.end(), b.begin(), b.end());
}

enum class Shape { Sysex, Lyrics, Notes };
const char* name(Shape s) {
    switch (s) {
        case Shape::Sysex: return "one sysex";
        case Shape::Lyrics: return "one lyrics event";
        case Shape::Notes: return "notes, running status";
    }
    return "";
}

// A format-0 file of about `size` bytes, division 96.
void writeFile(const std::string& path, Shape shape, size_t size) {
    Bytes track;
    const size_t body = size - 14 - 8 - 8 - 4;
    if (shape == Shape::Notes) {
        track = {0x00, 0x90, 60, 100};
        track.reserve(body + 8);
        for (uint32_t i = 1; track.size() + 3 <= body; ++i)
            track.insert(track.end(), {0x01, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i % 2 ? 0 : 100)});
    } else {
        track = {0x00};
        track.push_back(shape == Shape::Sysex ? 0xF0 : 0xFF);
        if (shape == Shape::Lyrics) track.push_back(0x05);
        appendVarLen(track, static_cast<uint32_t>(body));
        track.resize(track.size() + body, shape == Shape::Sysex ? 0x11 : 'a');
        if (shape == Shape::Sysex) track.back() = 0xF7;
        track.insert(track.end(), {0x00, 0x90, 60, 100});
    }
    track.insert(track.end(), {0x60, 0xFF, 0x2F, 0x00});
    std::ofstream out(path, std::ios::binary);
    const unsigned char header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>((track.size() >> shift) & 0xFF));
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;  // the process's peak resident memory over its start
    int loaded = 0;
    uint64_t events = 0;
};

long maxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Runs `work` in a child process; its answer comes back through a pipe.
template <typename Work>
bool inChild(Work work, Measure& m) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        Measure r = work();
        const ssize_t w = write(fds[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof m) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Measure loadOnce(const std::string& path) {
    Measure m;
    inChild(
        [&] {
            Measure r;
            const long before = maxRssKiB();
            const auto t0 = Steady::now();
            MIDIFile file(path);
            r.loaded = file.open() ? 1 : 0;
            if (r.loaded) file.init();
            r.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
            r.peakKiB = maxRssKiB() - before;
            r.events = file.eventCount();
            return r;
        },
        m);
    return m;
}

Measure readOnce(const std::string& path) {
    Measure m;
    inChild(
        [&] {
            Measure r;
            const auto t0 = Steady::now();
            std::vector<char> all(std::filesystem::file_size(path));
            FILE* f = std::fopen(path.c_str(), "rb");
            if (f) {
                r.loaded = std::fread(all.data(), 1, all.size(), f) == all.size();
                std::fclose(f);
            }
            r.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
            return r;
        },
        m);
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: midi_file_load_bench [rounds, default 3, 1 to 50]\n"
        "Times the MIDI file model's load and its peak memory per MiB of file, for one\n"
        "sysex, one lyrics event and running-status notes at 1, 4 and 16 MiB.\n";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    long rounds = 3;
    if (argc > 2) return bench::refuse("midi_file_load_bench", "one argument at most, got", argv[2], usage);
    if (argc == 2 && !bench::parseCount(argv[1], 1, 50, rounds))
        return bench::refuse("midi_file_load_bench", "the rounds must be a whole number from 1 to 50:", argv[1],
                             usage);

    // The model logs to standard output: the table goes to the original
    // standard output, the log lines to /dev/null.
    std::fflush(stdout);
    FILE* table = fdopen(dup(1), "w");
    const int devNull = open("/dev/null", O_WRONLY);
    if (!table || devNull < 0 || dup2(devNull, 1) < 0) return 1;
    close(devNull);

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kelt-load-bench-" + std::to_string(getpid()) + ".mid")).string();
    std::fprintf(table, "MIDI file load (open + init), median of %ld rounds, one process per load\n", rounds);
    std::fprintf(table, "  %-22s %5s %10s %9s %9s %10s %9s %8s  %s\n", "file", "MiB", "events", "load s", "s/MiB",
                 "peak MiB", "MiB/MiB", "load/rd", "");
    for (Shape shape : {Shape::Sysex, Shape::Lyrics, Shape::Notes}) {
        for (size_t mib : {1, 4, 16}) {
            writeFile(path, shape, mib * kMiB);
            std::vector<double> load, read, peak;
            Measure last;
            for (long r = 0; r < rounds; ++r) {
                last = loadOnce(path);
                load.push_back(last.seconds);
                peak.push_back(last.peakKiB / 1024.0);
                read.push_back(readOnce(path).seconds);
            }
            const double l = median(load), p = median(peak), rd = median(read);
            std::fprintf(table, "  %-22s %5zu %10llu %9.3f %9.3f %10.1f %9.2f %8.1f  %s\n", name(shape), mib,
                         static_cast<unsigned long long>(last.events), l, l / double(mib), p, p / double(mib),
                         rd > 0 ? l / rd : 0.0,
                         last.loaded ? "" : "refused: more events than the bound");
            std::fflush(table);
        }
    }
    std::fprintf(table, "  the event bound: %llu events\n", static_cast<unsigned long long>(MIDIFile::maxEvents()));
    std::filesystem::remove(path);
    return 0;
}
