// The recorder's costs, each against a yardstick measured in the same run
// (--help prints what is measured):
//
// 1. Disk writer throughput: seconds of 44.1 kHz stereo handed in block by
//    block, written as 16-bit AIFF by the writer thread until the file is
//    closed, against plain libsndfile making the same writes in this process
//    (the fair peer: the writer's requests, whole 512-frame blocks up to its
//    2-second capacity, handed to sf_write_float from memory; libsndfile's
//    default header handling, the header written at close). A second peer
//    adds the writer's one setting the first leaves out, the header updated
//    after every write, and the writer's time is split into its phases, so
//    the page says where a difference goes. The writer thread runs before
//    the clock starts (the standalone starts it once, with the host core);
//    its clock stops when the writer has closed the file. All to the page
//    cache, and again with an fsync of the file before the clock stops.
//    sndfile-convert is shown for reference.
// 2. Audio-side cost per block: writeSamples of one 512-frame block on the
//    real-time path, against a plain memcpy of the block, with the number of
//    allocations made by the audio side (which must be 0); then the same
//    with the writer held inside a write (as behind a stalled disk): in real
//    time through a 1 s stall (no block may drop: the file's spare requests
//    hold seconds of audio), and held throughout a run that outlasts the
//    spares (the blocks dropped and counted). The slowest block of each
//    against the slowest uncontended one.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioFile.h"
#include "GatedFile.h"
#include "Sndfile.h"
#include "Streamer.h"

#include "BenchArgs.h"
#include "Rounds.h"

// Allocation counting: every malloc family call of the process passes here;
// only those made while counting is on (on the measuring thread) are counted.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
inline void countOne() {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    countOne();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    countOne();
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    countOne();
    return __libc_realloc(p, n);
}

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long long kRate = 44100;
constexpr long long kBlock = 512;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<float> makeAudio(long long frames) {
    std::vector<float> s(size_t(frames * 2));
    uint32_t x = 12345;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = float(int32_t(x) >> 8) / float(1 << 23) * 0.9f;
    }
    return s;
}

bool writeFloatWav(const std::string& path, const std::vector<float>& s) {
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_write_float(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    return true;
}

const char kUsage[] =
    "usage: midi_recorder_bench [seconds of audio, default 60, 4 to 3600] [existing folder]\n"
    "\n"
    "Measures the recorder against yardsticks taken in the same run:\n"
    "  1. disk writer throughput: 44.1 kHz stereo handed in block by block and\n"
    "     written as 16-bit AIFF by the writer thread, against plain libsndfile\n"
    "     making the same writes in this process (the writer's 2-second requests,\n"
    "     libsndfile's default header handling), and the same with the header\n"
    "     updated after every write as the writer asks; the writer's phases;\n"
    "     page-cache figures and figures with an fsync before the clock stops;\n"
    "     eleven interleaved rounds (minimum, median and maximum, ratios per round);\n"
    "     sndfile-convert (which also starts a process and reads a float WAV) for\n"
    "     reference;\n"
    "  2. audio side: ns per writeSamples of a 512-frame block against a memcpy of\n"
    "     it, allocations on the audio side (must be 0), and with the writer held\n"
    "     inside a write: in real time through a 1 s stall (no block may drop)\n"
    "     and throughout a run longer than the spares hold (blocks dropped and\n"
    "     counted); the slowest blocks against the slowest free one.\n"
    "The host core's log goes to bench.log in the folder (a temporary one by\n"
    "default, removed at the end).\n";

// fsync of a closed file through a new descriptor: its dirty pages reach the disk.
void syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Ours: hand in block by block, close, wait for the writer to finish. The
// feeder is not an audio thread: before each block it waits for a spare
// request, so that nothing is dropped and the figure is the writer's.
// The writer's phases of one run, in seconds: opening the file (its
// requests taken from the pool, allocated and touched when the pool has too
// few), handing the blocks in (with waits for a spare request), and from the
// close request to the file's descriptor closed by the writer.
struct OursPhases {
    std::vector<double> open, feed, close;
};
OursPhases g_phases;

// Waits until the writer has closed the file of that name in the watched
// folder: its descriptor closed after writing (inotify IN_CLOSE_WRITE), the
// last thing the writer does with a file. False after 60 s.
bool waitClosed(int watch, const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((e->mask & IN_CLOSE_WRITE) && e->len > 0 && name == e->name) return true;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return false;
}

// Ours: the writer thread already runs, as in the standalone, where it starts
// with the host core and serves every recording. Open, hand in block by
// block, close, and wait until the writer has closed the file. The feeder is
// not an audio thread: before each block it waits for a spare request, so
// that nothing is dropped and the figure is the writer's.
double runOurs(int watch, const std::string& folder, const std::string& name, const std::vector<float>& audio,
               long long frames, bool sync) {
    const std::string path = folder + "/" + name;
    auto t0 = Clock::now();
    Streamer* writer = Streamer::instance();
    StreamedAudioFileWrite* f = writer->openWrite(path, 1, 0, unsigned(kRate), 16, 2, false);
    auto t1 = Clock::now();
    for (long long at = 0; at < frames; at += kBlock) {
        while (f->spareRequests() == 0) std::this_thread::yield();
        long long n = std::min(kBlock, frames - at);
        f->writeSamples(reinterpret_cast<const uint8_t*>(audio.data() + 2 * at), 2 * n, false);
    }
    auto t2 = Clock::now();
    writer->closeFile(f, false);
    if (!waitClosed(watch, name)) return NAN;
    if (sync) syncFile(path);
    auto t3 = Clock::now();
    if (!sync) {
        g_phases.open.push_back(seconds(t1 - t0));
        g_phases.feed.push_back(seconds(t2 - t1));
        g_phases.close.push_back(seconds(t3 - t2));
    }
    return seconds(t3 - t0);
}

// Starting the writer thread and ending it (die, which polls every 10 ms for
// the thread's end): once per session in the standalone, not per recording.
double writerStartAndStop() {
    auto t0 = Clock::now();
    Streamer::instance();
    int done = 0;
    Streamer::instance()->die(&done);
    Streamer::forget();
    return seconds(Clock::now() - t0);
}

// The writer's request size in samples (2 seconds of stereo at the rate):
// a request takes whole blocks while the next one fits.
long long writerCapacity() {
    Streamer* writer = Streamer::instance();
    const std::string path = (std::filesystem::temp_directory_path() / "recorder-bench-capacity.aif").string();
    StreamedAudioFileWrite* f = writer->openWrite(path, 1, 0, unsigned(kRate), 16, 2, false);
    const long long capacity = f->capacity();
    writer->closeFile(f, false);
    int done = 0;
    writer->die(&done);
    Streamer::forget();
    std::filesystem::remove(path);
    return capacity;
}

// The fair peer: libsndfile itself, the same format and the same writes as
// the writer's (whole blocks gathered up to the request capacity, each
// request one sf_write_float straight from memory). headerAuto adds the
// writer's header update after every write; without it libsndfile writes
// the header when the file closes. Answers the writes made in *requests.
double runPeer(const std::string& path, const std::vector<float>& audio, long long frames, bool sync,
               long long capacity, bool headerAuto, long long* requests = nullptr) {
    auto t0 = Clock::now();
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return NAN;
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (headerAuto) sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    const long long blocksPerRequest = std::max(1LL, capacity / (2 * kBlock));
    long long writes = 0;
    for (long long at = 0; at < frames; at += blocksPerRequest * kBlock) {
        long long n = std::min(blocksPerRequest * kBlock, frames - at);
        sf_write_float(f, audio.data() + 2 * at, sf_count_t(2 * n));
        ++writes;
    }
    sf_close(f);
    if (sync) syncFile(path);
    if (requests) *requests = writes;
    return seconds(Clock::now() - t0);
}

struct BlockTimes {
    std::vector<double> ns;
    double copyNs = 0;
    long allocations = 0;
};

// blocks blocks through writeSamples, each timed against a memcpy of it,
// with the allocations of the audio side counted; pace(b) runs before
// block b and is neither timed nor counted.
template <typename Pace>
BlockTimes timeBlocks(StreamedAudioFileWrite* f, const std::vector<float>& audio, long long blocks, Pace&& pace) {
    BlockTimes t;
    std::vector<float> sink(size_t(kBlock * 2));
    t.ns.resize(size_t(blocks));
    g_allocations.store(0);
    for (long long b = 0; b < blocks; ++b) {
        pace(b);
        const float* src = audio.data() + 2 * b * kBlock;
        t_counting = true;
        auto a0 = Clock::now();
        f->writeSamples(reinterpret_cast<const uint8_t*>(src), 2 * kBlock, false);
        auto a1 = Clock::now();
        t_counting = false;
        std::memcpy(sink.data(), src, sizeof(float) * size_t(2 * kBlock));
        auto a2 = Clock::now();
        t.ns[size_t(b)] = std::chrono::duration<double, std::nano>(a1 - a0).count();
        t.copyNs += std::chrono::duration<double, std::nano>(a2 - a1).count();
    }
    t.allocations = g_allocations.load();
    return t;
}

// Paced in bursts of one request's worth (the writer's share of a 2-second
// period when it keeps up).
BlockTimes audioSide(StreamedAudioFileWrite* f, const std::vector<float>& audio, long long blocks) {
    return timeBlocks(f, audio, blocks, [](long long b) {
        if (b > 0 && b % 172 == 0) usleep(20000);
    });
}

// Real time: one block per block duration, with the writer held inside a
// write of another file for the first stallSeconds and then let go.
BlockTimes realTimeStall(StreamedAudioFileWrite* f, testenv::GatedFile* held, const std::vector<float>& audio,
                         long long blocks, double stallSeconds) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(kBlock) / double(kRate)));
    const long long stallBlocks = (long long)(stallSeconds * double(kRate) / double(kBlock));
    const auto start = Clock::now();
    BlockTimes t = timeBlocks(f, audio, blocks, [&](long long b) {
        std::this_thread::sleep_until(start + b * period);
        if (b == stallBlocks) held->open();
    });
    if (stallBlocks >= blocks) held->open();
    return t;
}

// A held 16-bit AIFF file with its first request inside the writer.
testenv::GatedFile* holdTheWriter(const std::string& path) {
    auto* held = new testenv::GatedFile(path, 1, unsigned(kRate), 16);
    std::vector<float> silence(size_t(2 * 2 * kRate + 2 * kBlock), 0.0f);
    held->writeSamples(reinterpret_cast<const uint8_t*>(silence.data()), 2 * 2 * kRate, false);
    held->writeSamples(reinterpret_cast<const uint8_t*>(silence.data()), 2 * kBlock, false);
    held->waitUntilHeld();
    return held;
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long audioArg = 60;
    if (argc > 3) return bench::refuse("midi_recorder_bench", "two arguments at most, got", argv[3], kUsage);
    if (argc > 1 && !bench::parseCount(argv[1], 4, 3600, audioArg))
        return bench::refuse("midi_recorder_bench", "seconds must be a whole number from 4 to 3600:", argv[1], kUsage);
    if (argc > 2 && (argv[2][0] == '-' || !std::filesystem::is_directory(argv[2])))
        return bench::refuse("midi_recorder_bench", "not a folder:", argv[2], kUsage);
    const long long audioSeconds = audioArg;
    std::string folder = argc > 2 ? argv[2] : "";
    bool ownFolder = folder.empty();
    if (ownFolder) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "recorder-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return 1;
        folder = tmpl;
    }
    // The host core's log lines go to standard output; keep the table apart.
    std::fflush(stdout);
    FILE* table = fdopen(dup(fileno(stdout)), "w");
    if (!freopen((folder + "/bench.log").c_str(), "w", stdout)) return 1;

    Sndfile::instance()->init("");
    if (!Sndfile::instance()->available()) {
        std::fprintf(table, "libsndfile could not be bound\n");
        return 1;
    }
    const long long frames = audioSeconds * kRate;
    const std::vector<float> audio = makeAudio(frames);
    const double megabytes = double(frames) * 2 * 2 / 1e6;  // of 16-bit output

    // --- 1. Throughput ---------------------------------------------------
    // Ours and the peers, with and without fsync, in interleaved rounds.
    constexpr int kRounds = 11;
    const long long capacity = writerCapacity();
    long long peerWrites = 0;
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE) < 0) {
        std::fprintf(table, "inotify could not watch %s\n", folder.c_str());
        return 1;
    }
    const double startStop = writerStartAndStop();
    const auto times = bench::interleavedRounds(
        kRounds, {[&] { return runOurs(watch, folder, "ours.aif", audio, frames, false); },
                  [&] { return runPeer(folder + "/peer.aif", audio, frames, false, capacity, false, &peerWrites); },
                  [&] { return runOurs(watch, folder, "ours.aif", audio, frames, true); },
                  [&] { return runPeer(folder + "/peer.aif", audio, frames, true, capacity, false); },
                  [&] { return runPeer(folder + "/auto.aif", audio, frames, false, capacity, true); },
                  [&] { return runPeer(folder + "/auto.aif", audio, frames, true, capacity, true); }});
    {
        int done = 0;
        Streamer::instance()->die(&done);
        Streamer::forget();
        close(watch);
    }
    const std::vector<double>* oursTimes[2] = {&times[0], &times[2]};
    const std::vector<double>* peerTimes[2] = {&times[1], &times[3]};
    const std::vector<double>* autoTimes[2] = {&times[4], &times[5]};
    const double ours[2] = {bench::spreadOf(times[0]).median, bench::spreadOf(times[2]).median};
    const std::string in = folder + "/in.wav";
    writeFloatWav(in, audio);
    auto t1 = Clock::now();
    std::string cmd = "sndfile-convert -pcm16 '" + in + "' '" + folder + "/convert.aif' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    const double convert = seconds(Clock::now() - t1);

    std::fprintf(table,
                 "Disk writer: %lld s of 44.1 kHz stereo to 16-bit AIFF (%.1f MB), %d interleaved rounds;\n"
                 "the peers make the writer's writes: %lld sf_write_float calls of up to %lld frames\n",
                 audioSeconds, megabytes, kRounds, peerWrites, capacity / 2 / kBlock * kBlock);
    std::fprintf(table, "  %-44s %8s %8s %8s %10s\n", "", "min s", "median s", "max s", "MB/s");
    const char* how[2] = {"page cache", "with fsync"};
    bool goalMet = true;
    for (int sync = 0; sync < 2; ++sync) {
        const bench::Spread o = bench::spreadOf(*oursTimes[sync]), p = bench::spreadOf(*peerTimes[sync]);
        const bench::Spread a = bench::spreadOf(*autoTimes[sync]);
        const bench::Spread q = bench::spreadOf(bench::ratios(*oursTimes[sync], *peerTimes[sync]));
        const bench::Spread qa = bench::spreadOf(bench::ratios(*autoTimes[sync], *peerTimes[sync]));
        std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f %10.1f\n", (std::string("disk writer, ") + how[sync]).c_str(),
                     o.min, o.median, o.max, megabytes / o.median);
        std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f %10.1f\n",
                     (std::string("libsndfile, same writes, ") + how[sync]).c_str(), p.min, p.median, p.max,
                     megabytes / p.median);
        std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f %10.1f\n",
                     (std::string("  the same + header auto, ") + how[sync]).c_str(), a.min, a.median, a.max,
                     megabytes / a.median);
        std::fprintf(table, "  %-44s %8.2f %8.2f %8.2f   (per round)\n",
                     (std::string("ratio writer / libsndfile, ") + how[sync]).c_str(), q.min, q.median, q.max);
        std::fprintf(table, "  %-44s %8.2f %8.2f %8.2f   (per round)\n",
                     (std::string("ratio header auto / default, ") + how[sync]).c_str(), qa.min, qa.median, qa.max);
        if (sync == 0) goalMet = q.median <= 1.2;
    }
    const bench::Spread po = bench::spreadOf(g_phases.open), pf = bench::spreadOf(g_phases.feed),
                        pc = bench::spreadOf(g_phases.close);
    std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f\n", "writer: open (requests ready)", po.min, po.median, po.max);
    std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f\n", "writer: blocks handed in", pf.min, pf.median, pf.max);
    std::fprintf(table, "  %-44s %8.3f %8.3f %8.3f\n", "writer: close request to file closed", pc.min, pc.median,
                 pc.max);
    std::fprintf(table, "  %-44s %8.3f   (once per session, not in the rows above)\n",
                 "writer thread start and stop", startStop);
    std::fprintf(table, "  goal: the writer at most 1.2x libsndfile making the same writes (page cache): %s\n",
                 goalMet ? "met" : "not met");
    if (rc == 0)
        std::fprintf(table, "  %-44s %10.3f %10.1f\n", "sndfile-convert -pcm16 (reference, no fsync)", convert,
                     megabytes / convert);
    else
        std::fprintf(table, "  sndfile-convert failed (%d)\n", rc);
    std::fprintf(table, "  real-time factor of the writer (page cache)  %9.0fx\n", double(audioSeconds) / ours[0]);

    // --- 2. Audio-side cost per block -------------------------------------
    // The writer runs, so full requests are taken away as in the standalone.
    Streamer* writer = Streamer::instance();
    const long long blocks = std::min<long long>(frames / kBlock, 20 * kRate / kBlock);
    StreamedAudioFileWrite* f = writer->openWrite(folder + "/block.aif", 1, 0, unsigned(kRate), 16, 2, false);
    BlockTimes free = audioSide(f, audio, blocks);
    writer->closeFile(f, false);

    // Real time through a 1 s stall: the writer held inside a write of
    // another file for the first second of a 3-second take.
    constexpr double kStall = 1.0;
    testenv::GatedFile* held = holdTheWriter(folder + "/held-1s.aif");
    f = writer->openWrite(folder + "/stalled.aif", 1, 0, unsigned(kRate), 16, 2, false);
    BlockTimes stalled = realTimeStall(f, held, audio, std::min<long long>(blocks, 3 * kRate / kBlock), kStall);
    const uint64_t stallDropped = f->droppedBlocks();
    const double spareSeconds = double(f->spareTarget()) * double(f->capacity()) / double(2 * kRate);
    writer->closeFile(f, false);
    writer->closeFile(held, false);

    // Held throughout a run that outlasts the spares (faster than real time).
    held = holdTheWriter(folder + "/held.aif");
    f = writer->openWrite(folder + "/contended.aif", 1, 0, unsigned(kRate), 16, 2, false);
    BlockTimes contended = audioSide(f, audio, blocks);
    const uint64_t dropped = f->droppedBlocks();
    held->open();
    writer->closeFile(f, false);
    writer->closeFile(held, false);
    int done = 0;
    writer->die(&done);
    Streamer::forget();

    std::fprintf(table, "\nAudio side: writeSamples of a %lld-frame stereo block\n", kBlock);
    std::fprintf(table, "  %-44s %10s %10s %10s\n", "", "free", "1 s stall", "held");
    std::fprintf(table, "  %-44s %10lld %10zu %10lld\n", "blocks", blocks, stalled.ns.size(), blocks);
    std::fprintf(table, "  %-44s %10.0f %10.0f %10.0f\n", "writeSamples, mean ns", mean(free.ns), mean(stalled.ns),
                 mean(contended.ns));
    for (BlockTimes* t : {&free, &stalled, &contended}) std::sort(t->ns.begin(), t->ns.end());
    const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    const auto p99 = [](const std::vector<double>& v) { return v[static_cast<size_t>(0.99 * double(v.size() - 1))]; };
    std::fprintf(table, "  %-44s %10.0f %10.0f %10.0f\n", "  median", median(free.ns), median(stalled.ns),
                 median(contended.ns));
    std::fprintf(table, "  %-44s %10.0f %10.0f %10.0f\n", "  99th percentile", p99(free.ns), p99(stalled.ns),
                 p99(contended.ns));
    std::fprintf(table, "  %-44s %10.0f %10.0f %10.0f\n", "  slowest block", slowest(free.ns), slowest(stalled.ns),
                 slowest(contended.ns));
    std::fprintf(table, "  %-44s %10.0f %10.0f %10.0f\n", "memcpy of the block, mean ns", free.copyNs / double(blocks),
                 stalled.copyNs / double(stalled.ns.size()), contended.copyNs / double(blocks));
    std::fprintf(table, "  %-44s %10.2f\n", "ratio writeSamples / memcpy (free)", mean(free.ns) * double(blocks) / free.copyNs);
    std::fprintf(table, "  %-44s %10s %10.2f %10.2f\n", "99th percentile / free", "", p99(stalled.ns) / p99(free.ns),
                 p99(contended.ns) / p99(free.ns));
    std::fprintf(table, "  %-44s %10s %10.2f %10.2f\n", "slowest block / slowest free", "",
                 slowest(stalled.ns) / slowest(free.ns), slowest(contended.ns) / slowest(free.ns));
    std::fprintf(table, "  %-44s %10d %10llu %10llu\n", "blocks dropped", 0,
                 static_cast<unsigned long long>(stallDropped), static_cast<unsigned long long>(dropped));
    std::fprintf(table, "  %-44s %10ld %10ld %10ld\n", "allocations on the audio side", free.allocations,
                 stalled.allocations, contended.allocations);
    std::fprintf(table, "  %-44s %10.0f\n", "block duration, ns", 1e9 * double(kBlock) / double(kRate));
    std::fprintf(table, "  %-44s %10.1f\n", "audio the spare requests hold, s", spareSeconds);
    std::fflush(table);

    Sndfile::destroy();
    if (ownFolder) std::filesystem::remove_all(folder);
    const bool audioSideKept = free.allocations == 0 && stalled.allocations == 0 && contended.allocations == 0;
    return audioSideKept && stallDropped == 0 ? 0 : 2;
}
