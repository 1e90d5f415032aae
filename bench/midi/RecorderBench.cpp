// The recorder's two costs, each against a yardstick measured in the same run:
//
// 1. Disk writer throughput: seconds of 44.1 kHz stereo handed in block by
//    block as fast as possible, written as 16-bit AIFF by the writer thread
//    (until the file is closed and the writer has finished), against
//    `sndfile-convert -pcm16` turning the same audio from a float WAV into a
//    16-bit AIFF.
// 2. Audio-side cost per block: writeSamples of one 512-frame block on the
//    real-time path, against a plain memcpy of the block, with the number of
//    allocations made by the audio side (which must be 0).
//
// Usage: midi_recorder_bench [seconds of audio, default 60] [folder]
#include <dlfcn.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Sndfile.h"
#include "Streamer.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::printf("usage: midi_recorder_bench [seconds of audio, default 60] [folder]\n"
                    "The disk writer's throughput against sndfile-convert, and the audio side's\n"
                    "cost per block against a memcpy (with its allocations, which must be 0).\n");
        return 0;
    }
    const long long audioSeconds = argc > 1 ? std::max(4LL, std::atoll(argv[1])) : 60;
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
    Streamer* writer = Streamer::instance();
    auto t0 = Clock::now();
    StreamedAudioFileWrite* f = writer->openWrite(folder + "/ours.aif", 1, 0, unsigned(kRate), 16, 2, false);
    for (long long at = 0; at < frames; at += kBlock) {
        long long n = std::min(kBlock, frames - at);
        f->writeSamples(reinterpret_cast<const uint8_t*>(audio.data() + 2 * at), 2 * n, false);
    }
    writer->closeFile(f, false);
    int done = 0;
    writer->die(&done);
    Streamer::forget();
    const double ours = seconds(Clock::now() - t0);

    const std::string in = folder + "/in.wav";
    writeFloatWav(in, audio);
    auto t1 = Clock::now();
    std::string cmd = "sndfile-convert -pcm16 '" + in + "' '" + folder + "/peer.aif' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    const double peer = seconds(Clock::now() - t1);

    std::fprintf(table, "Disk writer: %lld s of 44.1 kHz stereo to 16-bit AIFF (%.1f MB)\n", audioSeconds,
                 megabytes);
    std::fprintf(table, "  %-34s %10s %12s\n", "", "seconds", "MB/s");
    std::fprintf(table, "  %-34s %10.3f %12.1f\n", "disk writer (hand-in to closed)", ours, megabytes / ours);
    if (rc == 0)
        std::fprintf(table, "  %-34s %10.3f %12.1f\n", "sndfile-convert -pcm16", peer, megabytes / peer);
    else
        std::fprintf(table, "  sndfile-convert failed (%d)\n", rc);
    if (rc == 0) std::fprintf(table, "  ratio (ours / peer time)            %10.2f\n", ours / peer);
    std::fprintf(table, "  real-time factor of the writer      %10.0fx\n", double(audioSeconds) / ours);

    // --- 2. Audio-side cost per block -------------------------------------
    // The writer runs, so full requests are taken away as in the standalone.
    writer = Streamer::instance();
    f = writer->openWrite(folder + "/block.aif", 1, 0, unsigned(kRate), 16, 2, false);
    const long long blocks = std::min<long long>(frames / kBlock, 20 * kRate / kBlock);
    std::vector<float> sink(size_t(kBlock * 2));
    // Paced in bursts of one request's worth, so the pool is replenished as
    // the writer keeps up in real time.
    double oursNs = 0, copyNs = 0;
    long long measured = 0;
    std::vector<double> perBlock(static_cast<size_t>(blocks));
    g_allocations.store(0);
    for (long long b = 0; b < blocks; ++b) {
        const float* src = audio.data() + 2 * b * kBlock;
        t_counting = true;
        auto a0 = Clock::now();
        f->writeSamples(reinterpret_cast<const uint8_t*>(src), 2 * kBlock, false);
        auto a1 = Clock::now();
        t_counting = false;
        std::memcpy(sink.data(), src, sizeof(float) * size_t(2 * kBlock));
        auto a2 = Clock::now();
        perBlock[size_t(b)] = std::chrono::duration<double, std::nano>(a1 - a0).count();
        oursNs += perBlock[size_t(b)];
        copyNs += std::chrono::duration<double, std::nano>(a2 - a1).count();
        ++measured;
        if ((b + 1) % 172 == 0) usleep(20000);  // the writer's share of a 2-second period
    }
    const long allocations = g_allocations.load();
    writer->closeFile(f, false);
    writer->die(&done);
    Streamer::forget();

    std::fprintf(table, "\nAudio side: writeSamples of a %lld-frame stereo block, %lld blocks\n", kBlock, measured);
    std::fprintf(table, "  %-34s %10s\n", "", "ns/block");
    std::fprintf(table, "  %-34s %10.0f\n", "writeSamples (real-time path)", oursNs / double(measured));
    std::sort(perBlock.begin(), perBlock.end());
    std::fprintf(table, "  %-34s %10.0f\n", "  median", perBlock[perBlock.size() / 2]);
    std::fprintf(table, "  %-34s %10.0f\n", "  slowest block", perBlock.back());
    std::fprintf(table, "  %-34s %10.0f\n", "memcpy of the block", copyNs / double(measured));
    std::fprintf(table, "  ratio                              %10.2f\n", oursNs / copyNs);
    std::fprintf(table, "  block duration                     %10.0f\n", 1e9 * double(kBlock) / double(kRate));
    std::fprintf(table, "  allocations on the audio side      %10ld\n", allocations);
    std::fflush(table);

    Sndfile::destroy();
    if (ownFolder) std::filesystem::remove_all(folder);
    return allocations == 0 ? 0 : 2;
}
