// Archives and gzips a generated set of log files with the reporter's own
// code and, in the same run, with `tar cf - | gzip -9`, `tar czf` (gzip's
// default level, for reference) and `md5sum`; prints the times and ratios,
// and the whole KeltReporter program on the same logs, in interleaved rounds;
// then where the archive's time goes: the tar step, the gzip step, Crypto++'s
// deflate alone in memory at levels 9 and 6, and gzip alone on the same tar.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/filters.h>
#include <crypto++/gzip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "Rounds.h"
#include "TarFile.h"
#include "VTC/Compress.h"

namespace fs = std::filesystem;

namespace {

// Taken from the steady clock, so a change of the system time during a run cannot bend a measured
// interval.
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
    // The loop stops only after a whole line has gone past the target, so the spare 200 bytes hold
    // that overshoot and the string does not reallocate while it grows.
    text.reserve(bytes + 200);
    // Unsigned arithmetic wraps, and the same seed gives the same text, so runs with equal
    // arguments compress equal input. The multiplier is odd, so different seeds start from
    // different states.
    unsigned x = seed * 2654435761u + 1;
    unsigned long long time = 1000000ull * seed;
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        time += (x >> 16) % 5000;
        text += (x % 17 == 0) ? "E:" : "I:";
        text += "140245876:" + std::to_string(time) + ":";
        // The bound is worked out again on each pass from the x changed inside the loop, so a line
        // gets at least three words and at most six.
        for (int w = 0; w < 3 + int((x >> 4) % 4); ++w) {
            x = x * 1103515245u + 12345u;
            text += words[(x >> 8) % (sizeof words / sizeof *words)];
            text += ' ';
            // An odd multiplier and an odd increment flip the low bit at every step, so within a
            // line every second word is followed by a number.
            if (x & 1) text += std::to_string((x >> 12) % 100000) + ' ';
        }
        text += '\n';
    }
    // Cuts the overshoot, possibly in the middle of a line, so that the file has exactly the size
    // the throughput figures are computed from.
    text.resize(bytes);
    return text;
}

// Goes through the shell, so pipes and redirections work and the time includes starting the shell
// and its programs. A failing command is reported on stderr, but its time is still returned to the
// caller.
double run(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return seconds(start);
}

// The median of `rounds` runs of f (the breakdown below the main table).
template <typename F>
double median(int rounds, F f) {
    // f returns its own seconds, so it can leave preparation out of the timing. The runs follow
    // each other directly, without taking turns with other candidates.
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) t.push_back(f());
    return bench::spreadOf(t).median;
}

// Resolves the link to the running executable and looks in its directory, whatever the current
// directory is: /opt/b/reporter_bench gives /opt/b/KeltReporter. If the link cannot be resolved,
// the result is relative to the current directory. Whether the file exists is left to the caller.
std::string programBeside(const char* name) {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return (ec ? fs::path(".") : self.parent_path()).append(name).string();
}

// Crypto++'s gzip filter over a buffer in memory, no file on either side.
double deflateInMemory(const std::string& data, unsigned level, size_t* outBytes) {
    auto start = std::chrono::steady_clock::now();
    std::string out;
    // The true after data makes the source pump everything, end of message included, inside its
    // constructor, so out is complete after this statement. Each filter owns the one attached to
    // it, which is why nothing is deleted here. 15 is the base-two logarithm of the window, 32 KB.
    CryptoPP::StringSource(data, true, new CryptoPP::Gzip(new CryptoPP::StringSink(out), level, 15, true));
    *outBytes = out.size();
    return seconds(start);
}

// A file sink that gathers the filter's small pieces into 64 KB writes.
class BufferedFileSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    // The descriptor is borrowed: the caller opens it, keeps it open for as long as the sink may
    // write, and closes it.
    explicit BufferedFileSink(int fd) : fd_(fd) { buffer_.reserve(kBytes); }
    // Returning 0 tells the filter that all bytes were taken and nothing has to be offered again.
    size_t Put2(const CryptoPP::byte* data, size_t length, int messageEnd, bool) override {
        buffer_.insert(buffer_.end(), data, data + length);
        // The piece is appended before the test, so a write can exceed 64 KB by part of the last
        // piece. The end of the message pushes out the remainder; the destructor does not flush,
        // so without that signal the tail would be lost.
        if (buffer_.size() >= kBytes || messageEnd) flush();
        return 0;
    }
    void flush() {
        size_t done = 0;
        while (done < buffer_.size()) {
            // write may accept fewer bytes than offered, so the loop continues from where it
            // stopped: if 40000 of 65536 are taken, the next call offers the remaining 25536.
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<size_t>(n);
        }
        // clear keeps the capacity, so the next pieces are gathered without a new allocation.
        buffer_.clear();
    }

private:
    static constexpr size_t kBytes = 64 * 1024;
    int fd_;
    std::vector<unsigned char> buffer_;
};

// The gzip step as PGzipFile does it (256 KB reads, level 9, fsync) but
// with 64 KB writes, to show what the writes' size costs.
double gzipWithLargeWrites(const std::string& source, const std::string& destination) {
    auto start = std::chrono::steady_clock::now();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("cannot open " + source + " or " + destination);
    {
        // Gzip takes ownership of the sink and deletes it at the end of this block, while out is
        // still open.
        BufferedFileSink* sink = new BufferedFileSink(out);
        CryptoPP::Gzip gzip(sink, 9, 15, true);
        std::vector<unsigned char> buffer(256 * 1024);
        ssize_t n;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0) gzip.Put(buffer.data(), static_cast<size_t>(n));
        // Finishes the deflate stream, writes the gzip trailer and, through messageEnd, makes the
        // sink flush its last partial buffer. It has to come before the fsync below.
        gzip.MessageEnd();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
    return seconds(start);
}

// The defaults and limits are written out again in main, and the number of rounds in benchmark;
// change them together.
const char kUsage[] =
    "usage: reporter_bench [files] [MB in all]   (defaults 50 and 40; files 1 to 10000, MB 0.1 to 2000)\n"
    "Measures the support archive on generated log files: TarFile then PGzipFile (deflate level 9)\n"
    "and the whole KeltReporter program (beside this program) on the same logs, against\n"
    "`tar cf - | gzip -9` and `tar czf`, in 5 interleaved rounds (minimum, median, maximum and\n"
    "per-round ratios); then where the archive's time goes (tar step, gzip step, the same with\n"
    "64 KB writes, Crypto++ deflate in memory at levels 9 and 6, gzip -9 and -6 of the same tar),\n"
    "and PcalcMD5 against md5sum, medians of 5 runs. Needs tar, gzip and md5sum on the PATH.\n";

// Declared ahead so that main can come first; the definition below is in the same unnamed
// namespace.
int benchmark(const std::string& root, int files, double megabytes);

}  // namespace

// All arguments are checked before the temporary directory is created, so a refused call leaves
// nothing on disk. Everything the benchmark writes goes below that directory.
int main(int argc, char** argv) {
    const char* program = "reporter_bench";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long files = 50;
    double megabytes = 40.0;
    if (argc > 3) return bench::refuse(program, "two arguments at most, got", argv[3], kUsage);
    if (argc > 1 && !bench::parseCount(argv[1], 1, 10000, files))
        return bench::refuse(program, "files must be a whole number from 1 to 10000:", argv[1], kUsage);
    if (argc > 2 && !bench::parseNumber(argv[2], 0.1, 2000, megabytes))
        return bench::refuse(program, "MB must be a number from 0.1 to 2000:", argv[2], kUsage);

    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/reporter-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    // Stays 1 when benchmark throws, so an aborted measurement is visible in the exit status.
    int status = 1;
    try {
        // The narrowing loses nothing, since files was limited to 10000 above.
        status = benchmark(root, static_cast<int>(files), megabytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reporter_bench: %s\n", e.what());
    }
    // Cleaning up after the catch removes the generated data on failure too. The error_code
    // overload keeps a failed removal from throwing or changing the exit status.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}

namespace {

// Generates the logs, runs the interleaved rounds, then times the single steps on the files those
// rounds left under root, and prints at the end. The order matters: the breakdown reads the tar
// and the archives made in the rounds.
int benchmark(const std::string& root, int files, double megabytes) {
    const int runs = 5;
    const std::string logs = root + "/logs";
    fs::create_directories(logs);
    std::vector<std::string> paths;
    std::string names;
    // Rounded down to whole bytes: 40 MB in 50 files gives 800000 each. The smallest permitted
    // input, 0.1 MB in 10000 files, still gives 10 bytes each.
    const size_t each = static_cast<size_t>(megabytes * 1e6 / files);
    for (int i = 0; i < files; ++i) {
        std::string name = "product" + std::to_string(i) + ".log";
        // The temporary stream is closed at the end of the statement, so the file is fully written
        // before anything reads it.
        std::ofstream(logs + "/" + name, std::ios::binary) << logText(each, unsigned(i + 1));
        paths.push_back(logs + "/" + name);
        // Bare names, each quoted and led by a space, for commands that first change into the logs
        // directory.
        names += " '" + name + "'";
    }

    const std::string ourTar = root + "/ours.tar", ourGz = root + "/ours.tar.gz";
    // The whole KeltReporter program in a home of its own, the logs where the
    // engine's logs lie; it moves them away, so every round puts them back
    // (as hard links, outside the timing).
    const std::string home = root + "/home", data = home + "/data", desktop = home + "/Desktop";
    const std::string engineLogs = data + "/Vantor/Kelt";
    const std::string reporter = programBeside("KeltReporter");
    const bool haveReporter = fs::exists(reporter);
    // Home and the XDG directories are pointed below root, and the display variables are removed,
    // so the program meets the prepared directories instead of the user's own. The quotes keep
    // paths with spaces whole.
    const std::string reporterCommand =
        "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home + "' XDG_DATA_HOME='" + data + "' XDG_CONFIG_HOME='" + home +
        "/config' XDG_CONFIG_DIRS='" + home + "/etc' XDG_DESKTOP_DIR='" + desktop +
        "' KELT_MESSAGE_WINDOWS=first LC_ALL=C '" + reporter + "' > /dev/null 2>&1";
    auto wholeProgram = [&] {
        // Removes the previous round's home with its results, so each round starts alike and after
        // the last one only that round's output remains. Deleting or moving a hard link leaves the
        // original in the logs directory untouched.
        fs::remove_all(home);
        fs::create_directories(engineLogs);
        fs::create_directories(desktop);
        for (const auto& p : paths) fs::create_hard_link(p, engineLogs + "/" + fs::path(p).filename().string());
        const double t = run(reporterCommand);
        // run only reports a failed command, so this check stops the benchmark when the program
        // did not take the logs, instead of letting a meaningless time into the table.
        for (const auto& p : paths)
            if (fs::exists(engineLogs + "/" + fs::path(p).filename().string()))
                throw std::runtime_error("KeltReporter left the logs in place");
        return t;
    };
    // Ours and the peers take turns in every round, so a change in the
    // machine's load falls on all.
    std::vector<double> tarSteps, gzipSteps;
    // The position in this list is the index into figures below: 0 is our own code, 1 the pipe to
    // gzip -9, 2 tar czf. A new contender must not shift these.
    std::vector<std::function<double()>> contenders = {
        [&] {
            // One clock covers both steps. The tar time is read after close, so finishing the tar
            // counts there, and the gzip time is the rest: 2.5 s in all with 0.5 s for the tar
            // leaves 2.0 s.
            auto start = std::chrono::steady_clock::now();
            vantor::TarFile tar;
            if (!tar.open(ourTar)) throw std::runtime_error("cannot create " + ourTar);
            for (const auto& p : paths) tar.addFile(p);
            tar.close();
            const double t = seconds(start);
            if (!PGzipFile(ourTar, ourGz)) throw std::runtime_error("PGzipFile failed");
            const double all = seconds(start);
            tarSteps.push_back(t);
            gzipSteps.push_back(all - t);
            return all;
        },
        [&] { return run("tar cf - -C '" + logs + "'" + names + " | gzip -9 > '" + root + "/peer.tar.gz'"); },
        [&] { return run("tar czf '" + root + "/czf.tar.gz' -C '" + logs + "'" + names); },
    };
    // Added last because it is optional, so indices 0 to 2 hold either way. figures[3] exists only
    // with haveReporter, which guards each use of it.
    if (haveReporter) contenders.push_back(wholeProgram);
    const auto figures = bench::interleavedRounds(runs, contenders);
    const std::vector<double>& ours = figures[0];
    const std::vector<double>& pipe9 = figures[1];
    const std::vector<double>& czf = figures[2];
    // Remains 0 if no .gz file lies directly on the desktop. extension() yields just the last
    // suffix, so a name ending in .tar.gz matches.
    std::uintmax_t programArchive = 0;
    if (haveReporter)
        for (const auto& e : fs::directory_iterator(desktop))
            if (e.path().extension() == ".gz") programArchive = fs::file_size(e.path());
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Read once, outside the timing, so the in-memory runs measure compression without file
    // access.
    const std::string tarBytes = bytesOf(ourTar);
    size_t mem9Bytes = 0, mem6Bytes = 0;
    const double mem9 = median(runs, [&] { return deflateInMemory(tarBytes, 9, &mem9Bytes); });
    const double largeWrites = median(runs, [&] { return gzipWithLargeWrites(ourTar, root + "/large.tar.gz"); });
    const double mem6 = median(runs, [&] { return deflateInMemory(tarBytes, 6, &mem6Bytes); });
    // Fed through a redirection, gzip leaves the tar file in place for the measurements that
    // follow.
    const double gzip9 = median(runs, [&] { return run("gzip -9 < '" + ourTar + "' > '" + root + "/alone9.gz'"); });
    const double gzip6 = median(runs, [&] { return run("gzip -6 < '" + ourTar + "' > '" + root + "/alone6.gz'"); });

    const double md5 = median(runs, [&] {
        auto start = std::chrono::steady_clock::now();
        size_t sum = 0;
        for (const auto& p : paths) sum += PcalcMD5(p).size();
        // An MD5 digest in hex has 32 digits, so 50 files must add up to 1600. A mismatch is
        // reported but does not stop the run.
        if (sum != paths.size() * 32) std::fprintf(stderr, "digest failed\n");
        return seconds(start);
    });
    const double md5sum = median(runs, [&] { return run("cd '" + logs + "' && md5sum" + names + " > /dev/null"); });

    // Computed from the rounded file size, so it is what was really written: 40 MB asked for in 3
    // files gives 39.999999. MB means a million bytes throughout.
    const double total = static_cast<double>(each) * files / 1e6;
    auto row = [&](const char* name, const std::vector<double>& t, double archiveBytes) {
        const bench::Spread s = bench::spreadOf(t);
        // The rate is log bytes read per second at the median time, not archive bytes written: 40
        // MB in 2 s prints 20.0, whatever the compression achieved.
        std::printf("  %-34s %7.3f %7.3f %7.3f %8.1f %10.2f\n", name, s.min, s.median, s.max, total / s.median,
                    archiveBytes / 1e6);
    };
    auto ratioRow = [](const char* name, const std::vector<double>& a, const std::vector<double>& b, const char* goal) {
        // The spread is taken over the ratios themselves, so the median shown can differ from the
        // quotient of the two medians in the table. The goal is just printed text; nothing
        // compares it with the result.
        const bench::Spread q = bench::spreadOf(bench::ratios(a, b));
        std::printf("  %-34s %7.2f %7.2f %7.2f   %s\n", name, q.min, q.median, q.max, goal);
    };
    std::printf("Support archive: %d log files, %.1f MB in all (%d interleaved rounds; seconds)\n", files, total,
                runs);
    std::printf("  %-34s %7s %7s %7s %8s %10s\n", "", "min", "median", "max", "MB/s", "archive MB");
    row("TarFile + PGzipFile (level 9)", ours, static_cast<double>(fs::file_size(ourGz)));
    if (haveReporter) row("KeltReporter, the whole program", figures[3], static_cast<double>(programArchive));
    row("tar cf - | gzip -9", pipe9, static_cast<double>(fs::file_size(root + "/peer.tar.gz")));
    row("tar czf (gzip's default level)", czf, static_cast<double>(fs::file_size(root + "/czf.tar.gz")));
    std::printf("  per-round ratios                       min  median     max\n");
    ratioRow("ours / tar|gzip -9", ours, pipe9, "(goal: median at most 1.15)");
    if (haveReporter) ratioRow("KeltReporter / tar|gzip -9", figures[3], pipe9, "(goal: median at most 1.15)");
    else std::printf("  KeltReporter not measured: %s missing\n", reporter.c_str());
    ratioRow("ours / tar czf", ours, czf, "");
    // Two independent medians, possibly from different rounds, so their sum need not equal the
    // median of the whole in the table.
    const double tarStep = bench::spreadOf(tarSteps).median, gzipStep = bench::spreadOf(gzipSteps).median;
    // This size includes the tar's headers and padding, while the rates below still divide the
    // plain log size by the time, which keeps them comparable with the main table.
    std::printf("Where the archive's time goes (same tar, %.1f MB; medians of %d rounds)\n", tarBytes.size() / 1e6, runs);
    std::printf("  TarFile (tar step)              %9.3f %8.1f\n", tarStep, total / tarStep);
    std::printf("  PGzipFile (gzip step, fsync)    %9.3f %8.1f %12.2f\n", gzipStep, total / gzipStep,
                fs::file_size(ourGz) / 1e6);
    // Comparing the two archives byte for byte shows whether the size of the writes changed just
    // the time or also the output.
    std::printf("  the same with 64 KB writes      %9.3f %8.1f %12.2f   (same bytes: %s)\n", largeWrites,
                total / largeWrites, fs::file_size(root + "/large.tar.gz") / 1e6,
                bytesOf(root + "/large.tar.gz") == bytesOf(ourGz) ? "yes" : "no");
    std::printf("  Crypto++ deflate 9, in memory   %9.3f %8.1f %12.2f\n", mem9, total / mem9, mem9Bytes / 1e6);
    std::printf("  gzip -9 of the tar file         %9.3f %8.1f %12.2f\n", gzip9, total / gzip9,
                fs::file_size(root + "/alone9.gz") / 1e6);
    std::printf("  Crypto++ deflate 6, in memory   %9.3f %8.1f %12.2f\n", mem6, total / mem6, mem6Bytes / 1e6);
    std::printf("  gzip -6 of the tar file         %9.3f %8.1f %12.2f\n", gzip6, total / gzip6,
                fs::file_size(root + "/alone6.gz") / 1e6);
    // The gzip side includes starting a process and reading and writing files, which the in-memory
    // side does not.
    std::printf("  ratio Crypto++ / gzip at 9      %9.2f\n", mem9 / gzip9);
    std::printf("MD5 of the same files\n");
    std::printf("  PcalcMD5                        %9.3f %8.1f\n", md5, total / md5);
    std::printf("  md5sum                          %9.3f %8.1f\n", md5sum, total / md5sum);
    // A quotient of two medians, because these runs were made one after the other and do not pair
    // up by round.
    std::printf("  ratio ours / md5sum             %9.2f   (goal: at most 1.6)\n", md5 / md5sum);

    // Success means that the measurements were completed; a missed goal does not change the exit
    // status.
    return 0;
}

}  // namespace
