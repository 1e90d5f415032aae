// Two figures of the device layers, each beside what it is measured against:
//
// 1. The audio callback's work per 512-frame block at 48000 Hz (clearing the
//    device's rows, running the graph with one module, routing the pair into
//    the stream's channels) against a plain memcpy of the same stereo block
//    and against the block's real-time budget.
// 2. The MIDI input latency measured from the JACK cycle: a client of the
//    bench pulls the device's events in its process callback, as the audio
//    device's callback does, and each event's place in that block (the
//    cycle's first frame plus its frame offset) is set against the frame the
//    message arrived at (its time stamp turned back into a frame through the
//    cycles the server ran, recorded by a clock client: the frame in the
//    cycle that carried it), in JACK periods. Runs a private jackd on the
//    dummy back end and jack_midiseq.
// The host core's log lines and the audio layers' probing messages go to a
// log file (its path is printed), not into the tables.
#include <fcntl.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStack.h"
#include "JackFrameClock.h"
#include "JackServer.h"
#include "MIDIInputDevice.h"
#include "PortAudioDevice.h"

#include "BenchArgs.h"

using namespace vantor;
using Steady = std::chrono::steady_clock;

namespace {

constexpr long kRate = 48000;
constexpr long kBlock = 512;

FILE* g_table = stdout;  // the tables; standard output and error go to the log

const char kUsage[] =
    "usage: devices_bench [seconds of MIDI to measure, default 5, 0.1 to 3600]\n"
    "\n"
    "Measures two figures of the device layers, each beside its yardstick:\n"
    "  1. the audio callback's work per 512-frame block at 48 kHz (graph with one\n"
    "     constant module, routing into six stream channels) against a memcpy of\n"
    "     the stereo block and against the block's real-time budget;\n"
    "  2. MIDI input latency from the JACK cycle: the frame at which a block hands\n"
    "     an event to the graph (cycle start plus the event's offset) against the\n"
    "     frame the message arrived at, in JACK periods (mean, 99th percentile,\n"
    "     maximum), on a private jackd (dummy back end) fed by jack_midiseq.\n"
    "Log lines of the host core and the audio layers go to a log file whose path\n"
    "is printed at the end.\n";

// The cheapest instrument: a constant on both outputs, so the figure is the
// callback's own work.
class LevelModule : public Module {
public:
    void processMIDIStereo(const MIDIEventList&, float**, float** outputs, unsigned long frames, bool) override {
        std::fill(outputs[0], outputs[0] + frames, 0.5f);
        std::fill(outputs[1], outputs[1] + frames, -0.5f);
    }
};

double nsPer(Steady::duration d, long n) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

void audioCallbackCost() {
    Instance context;
    context.init();
    context.resetDSP(kRate, kBlock);
    GraphManager* graph = GraphManager::instance();
    graph->init(&context, context.getDSPInfo());
    graph->addInstrument(0, new LevelModule());
    graph->start();

    // An 8-output device playing pair 2: six stream channels, four silent.
    PortAudioDevice device("AudioOutput_0", 0, 0, 8, DeviceIOOutput);
    device.init(&context, context.getDSPInfo());
    device.setOutputStereoPair(2);
    device.setDSPInfo(context.getDSPInfo());
    std::vector<std::vector<float>> stream(device.streamChannels(), std::vector<float>(kBlock));
    std::vector<float*> out;
    for (auto& c : stream) out.push_back(c.data());

    const long blocks = 20000;
    for (long i = 0; i < 1000; ++i) device.render(out.data(), kBlock);  // warm up
    const auto t0 = Steady::now();
    for (long i = 0; i < blocks; ++i) device.render(out.data(), kBlock);
    const double callback = nsPer(Steady::now() - t0, blocks);

    std::vector<float> a(2 * kBlock, 0.25f), b(2 * kBlock);
    const auto t1 = Steady::now();
    for (long i = 0; i < blocks; ++i) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        a[static_cast<size_t>(i) % a.size()] = b[(static_cast<size_t>(i) * 7) % b.size()];  // keep the copy alive
    }
    const double copy = nsPer(Steady::now() - t1, blocks);
    const double budget = 1e9 * kBlock / kRate;

    graph->stop();
    GraphManager::destroy();

    std::fprintf(g_table, "audio callback per %ld-frame block at %ld Hz (graph with one constant module, 6 stream channels)\n",
                 kBlock, kRate);
    std::fprintf(g_table, "  %-34s %12s %12s\n", "", "ns/block", "ratio");
    std::fprintf(g_table, "  %-34s %12.0f %12s\n", "memcpy of the stereo block", copy, "1.00");
    std::fprintf(g_table, "  %-34s %12.0f %12.2f\n", "device render (graph + routing)", callback, callback / copy);
    std::fprintf(g_table, "  %-34s %12.0f %12.5f\n", "block budget (real time)", budget, callback / budget);
    std::fprintf(g_table, "  share of the budget: %.3f %%\n\n", 100.0 * callback / budget);
}

// The bench's own JACK client: pulls the device's events once per cycle in
// its process callback and keeps, for each event, the frame its block hands
// it at and its time stamp. The stamps are turned into frames afterwards,
// through the cycles the server ran: turning a stamp into a frame in a later
// cycle (jack_time_to_frames) extrapolates that cycle's timing backwards,
// and on a loaded machine, whose dummy back end runs cycles late, puts
// arrivals periods away from the frame that carried them.
struct CycleMeter {
    jack_client_t* client = nullptr;
    MIDIInputDevice* device = nullptr;
    MIDIEventList events;
    std::vector<double> handedFrames;  // room taken before the client runs
    std::vector<uint64_t> stamps;
    std::atomic<size_t> count{0};
    std::atomic<bool> running{false};

    static int process(jack_nframes_t, void* arg) {
        auto* me = static_cast<CycleMeter*>(arg);
        const jack_nframes_t cycleStart = jack_last_frame_time(me->client);
        // Pulled every cycle, as the audio callback does; kept only while
        // measuring (events queued while the sequencer was connected are not).
        me->device->getMIDIEvents(me->events);
        const bool keep = me->running.load(std::memory_order_acquire);
        for (const MIDIEvent& e : me->events) {
            if (!keep) break;
            const size_t i = me->count.load(std::memory_order_relaxed);
            if (i < me->handedFrames.size()) {
                me->handedFrames[i] = static_cast<double>(cycleStart) + e.frameOffset;
                me->stamps[i] = e.timeStamp;
                me->count.store(i + 1, std::memory_order_release);
            }
        }
        me->events.clear();
        return 0;
    }
};

void midiLatency(double seconds) {
    devtest::JackServer server;
    if (!server.ready()) {
        std::fprintf(g_table, "MIDI input latency: skipped (jackd did not start)\n");
        return;
    }
    const std::string name = devtest::uniqueName("kelt-bench");
    CycleMeter meter;
    meter.events.reserve(1024);
    meter.handedFrames.resize(200000);
    meter.stamps.resize(200000);
    std::vector<double> latencies;
    jack_nframes_t period = kBlock;
    {
        devtest::DeviceStack stack(name, kRate, kBlock);
        std::vector<int> keys;
        MIDI_GetDeviceIDs(keys);
        int key = -1;
        for (int k : keys)
            if (MIDI_GetDeviceInfo(k)->kind == "virtual") key = k;
        MIDIInputDevice device("MidiVirtual_0", key, 1, 0, DeviceIOInput, name);
        device.init(&stack.context, stack.context.getDSPInfo());
        device.start();
        meter.device = &device;
        devtest::JackFrameClock clock(name + "-clock");
        meter.client = jack_client_open((name + "-meter").c_str(), JackNoStartServer, nullptr);
        if (!meter.client) {
            std::fprintf(g_table, "MIDI input latency: skipped (no JACK client for the meter)\n");
            return;
        }
        period = jack_get_buffer_size(meter.client);
        jack_set_process_callback(meter.client, &CycleMeter::process, &meter);
        jack_activate(meter.client);
        devtest::Child seq({"jack_midiseq", name + "-seq", "4800", "0", "60", "1000", "2400", "64", "1000"});
        devtest::waitUntil([&] { return server.ports().find(name + "-seq:out") != std::string::npos; });
        testenv::run("jack_connect '" + name + "-seq:out' '" + name + ":" + name + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        meter.running.store(true, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        meter.running.store(false, std::memory_order_release);
        jack_deactivate(meter.client);
        jack_client_close(meter.client);
        device.stop();
        size_t unplaced = 0;
        for (size_t i = 0; i < meter.count.load(); ++i) {
            const double arrived = clock.frameOf(meter.stamps[i]);
            if (arrived < 0) {
                ++unplaced;
                continue;
            }
            latencies.push_back(meter.handedFrames[i] - std::floor(arrived));
        }
        if (unplaced > 0)
            std::fprintf(g_table, "MIDI input latency: %zu time stamps outside the cycles the server ran\n", unplaced);
    }
    if (latencies.empty()) {
        std::fprintf(g_table, "MIDI input latency: no events arrived\n");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const double p = static_cast<double>(period);
    const double mean = std::accumulate(latencies.begin(), latencies.end(), 0.0) / latencies.size();
    const double p99 = latencies[static_cast<size_t>(0.99 * (latencies.size() - 1))];
    std::fprintf(g_table,
                 "MIDI input latency from the JACK cycle: arrival frame to the frame the block hands it at, %zu events\n",
                 latencies.size());
    std::fprintf(g_table, "  %-34s %12s %12s\n", "", "frames", "periods");
    std::fprintf(g_table, "  %-34s %12.0f %12s\n", "JACK period", p, "1.00");
    const double p1 = latencies[static_cast<size_t>(0.01 * (latencies.size() - 1))];
    std::fprintf(g_table, "  %-34s %12.0f %12.2f\n", "minimum", latencies.front(), latencies.front() / p);
    std::fprintf(g_table, "  %-34s %12.0f %12.2f\n", "1st percentile", p1, p1 / p);
    std::fprintf(g_table, "  %-34s %12.1f %12.2f\n", "mean", mean, mean / p);
    std::fprintf(g_table, "  %-34s %12.0f %12.2f\n", "99th percentile", p99, p99 / p);
    std::fprintf(g_table, "  %-34s %12.0f %12.2f\n", "maximum", latencies.back(), latencies.back() / p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    double seconds = 5.0;
    if (argc > 2 || (argc == 2 && !bench::parseNumber(argv[1], 0.1, 3600, seconds)))
        return bench::refuse("devices_bench", "expected one number of seconds from 0.1 to 3600, got", argv[argc - 1],
                             kUsage);
    // The tables keep the terminal; everything else written to standard
    // output or error (host core log, PortAudio and ALSA probing, JACK
    // messages) goes to the log.
    std::string logPath = (std::filesystem::temp_directory_path() / "devices-bench-XXXXXX").string();
    const int logFd = mkstemp(logPath.data());
    std::fflush(stdout);
    g_table = fdopen(dup(fileno(stdout)), "w");
    if (logFd >= 0) {
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        close(logFd);
    }
    audioCallbackCost();
    std::fflush(g_table);
    midiLatency(seconds);
    std::fprintf(g_table, "\nlog: %s\n", logFd >= 0 ? logPath.c_str() : "(none: could not create one)");
    std::fflush(g_table);
    return 0;
}
