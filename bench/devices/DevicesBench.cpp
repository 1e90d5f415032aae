// Two figures of the device layers, each beside what it is measured against:
//
// 1. The audio callback's work per 512-frame block at 48000 Hz (clearing the
//    device's rows, running the graph with one module, routing the pair into
//    the stream's channels) against a plain memcpy of the same stereo block
//    and against the block's real-time budget.
// 2. The MIDI input latency measured from the JACK cycle: a client of the
//    bench (the meter) pulls the device's events in its process callback, as
//    the audio device's callback does, and each event's place in that block
//    (the cycle's first frame plus its frame offset) is set against the
//    frame the message arrived at (its time stamp turned back into a frame
//    through the cycles the server ran, recorded by a clock client: the
//    frame in the cycle that carried it), in JACK periods. Whether an event
//    waits a period depends on whether JACK runs the device's MIDI client or
//    the meter first in a cycle, so it is measured for each order JACK can
//    be given, with the share of events handed in the cycle they arrived in.
//    Runs a private jackd on the dummy back end and jack_midiseq.
// The host core's log lines and the audio layers' probing messages go to a
// log file (its path is printed), not into the tables.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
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
#include "Rounds.h"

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
    "     maximum), on a private jackd (dummy back end) fed by jack_midiseq; in\n"
    "     interleaved rounds of three orders of the MIDI client and the meter\n"
    "     (standing in for the audio client) in the JACK cycle: none given, both\n"
    "     fed by the sequencer, the meter first; with the share of events handed in\n"
    "     the cycle they arrived in (the MIDI client ran first) and one cycle later.\n"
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
// it at, the first frame of that cycle and its time stamp. The stamps are
// turned into frames afterwards, through the cycles the server ran: turning a
// stamp into a frame in a later cycle (jack_time_to_frames) extrapolates that
// cycle's timing backwards, and on a loaded machine, whose dummy back end
// runs cycles late, puts arrivals periods away from the frame that carried
// them.
//
// JACK runs a client after the clients that feed its inputs, and starts
// clients that nothing orders together, each in its own thread. The meter's
// MIDI output port "feed" sends nothing (cleared every cycle); connected to
// the device's input port, it makes JACK run the meter before the device's
// client in every cycle. Its input port "in", fed by the sequencer as the
// device's client is, puts the two at the same place in the graph. The
// device's client has no output port, so no connection can make JACK run it
// before the meter.
struct CycleMeter {
    jack_client_t* client = nullptr;
    jack_port_t* feed = nullptr;
    jack_port_t* in = nullptr;  // takes the sequencer's output in one order; not read
    MIDIInputDevice* device = nullptr;
    MIDIEventList events;
    std::vector<double> handedFrames;  // room taken before the client runs
    std::vector<double> cycleStarts;
    std::vector<uint64_t> stamps;
    std::atomic<size_t> count{0};
    std::atomic<bool> running{false};

    static int process(jack_nframes_t frames, void* arg) {
        auto* me = static_cast<CycleMeter*>(arg);
        jack_midi_clear_buffer(jack_port_get_buffer(me->feed, frames));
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
                me->cycleStarts[i] = static_cast<double>(cycleStart);
                me->stamps[i] = e.timeStamp;
                me->count.store(i + 1, std::memory_order_release);
            }
        }
        me->events.clear();
        return 0;
    }
};

// The events of one order: latency in frames and the cycles each waited
// between the cycle it arrived in and the cycle that handed it over.
struct OrderFigures {
    std::vector<double> latencies;
    size_t waited[3] = {0, 0, 0};  // 0 cycles, 1 cycle, 2 or more
    size_t unplaced = 0;
};

void printOrder(const char* title, const OrderFigures& f, double p) {
    std::vector<double> l = f.latencies;
    if (l.empty()) {
        std::fprintf(g_table, "  %s: no events arrived\n", title);
        return;
    }
    std::sort(l.begin(), l.end());
    const double mean = std::accumulate(l.begin(), l.end(), 0.0) / static_cast<double>(l.size());
    const double p1 = l[static_cast<size_t>(0.01 * static_cast<double>(l.size() - 1))];
    const double p99 = l[static_cast<size_t>(0.99 * static_cast<double>(l.size() - 1))];
    const double n = static_cast<double>(l.size());
    std::fprintf(g_table, "  %s, %zu events\n", title, l.size());
    std::fprintf(g_table, "    %-32s %12s %12s\n", "", "frames", "periods");
    std::fprintf(g_table, "    %-32s %12.0f %12.2f\n", "minimum", l.front(), l.front() / p);
    std::fprintf(g_table, "    %-32s %12.0f %12.2f\n", "1st percentile", p1, p1 / p);
    std::fprintf(g_table, "    %-32s %12.1f %12.2f\n", "mean", mean, mean / p);
    std::fprintf(g_table, "    %-32s %12.0f %12.2f\n", "99th percentile", p99, p99 / p);
    std::fprintf(g_table, "    %-32s %12.0f %12.2f\n", "maximum", l.back(), l.back() / p);
    std::fprintf(g_table, "    handed in the cycle it arrived in (MIDI client ran first): %5.1f %%\n",
                 100.0 * static_cast<double>(f.waited[0]) / n);
    std::fprintf(g_table, "    handed one cycle later (the meter ran first):              %5.1f %%\n",
                 100.0 * static_cast<double>(f.waited[1]) / n);
    std::fprintf(g_table, "    handed two or more cycles later:                           %5.1f %%\n",
                 100.0 * static_cast<double>(f.waited[2]) / n);
    if (f.unplaced > 0) std::fprintf(g_table, "    %zu time stamps outside the cycles the server ran\n", f.unplaced);
}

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
    meter.cycleStarts.resize(200000);
    meter.stamps.resize(200000);
    // The orders JACK can be given here: none (the MIDI client and the meter
    // unconnected, as the standalone's MIDI and audio clients are), both fed
    // by the sequencer (the same place in the graph: a race), and the meter
    // first (its feed port into the device's input).
    OrderFigures orders[3];
    constexpr int kRounds = 4;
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
        meter.feed = jack_port_register(meter.client, "feed", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        meter.in = jack_port_register(meter.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        period = jack_get_buffer_size(meter.client);
        jack_set_process_callback(meter.client, &CycleMeter::process, &meter);
        jack_activate(meter.client);
        devtest::Child seq({"jack_midiseq", name + "-seq", "4800", "0", "60", "1000", "2400", "64", "1000"});
        devtest::waitUntil([&] { return server.ports().find(name + "-seq:out") != std::string::npos; });
        testenv::run("jack_connect '" + name + "-seq:out' '" + name + ":" + name + "'");
        const std::string feed = "'" + name + "-meter:feed' '" + name + ":" + name + "'";
        const std::string fromSeq = "'" + name + "-seq:out' '" + name + "-meter:in'";
        // Interleaved rounds of the two orders (the order turning from round
        // to round), each a share of the time; each answers its events.
        const double share = seconds / kRounds;
        const auto measure = [&](int order) -> double {
            testenv::run(std::string(order == 2 ? "jack_connect " : "jack_disconnect ") + feed);
            testenv::run(std::string(order == 1 ? "jack_connect " : "jack_disconnect ") + fromSeq);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            meter.count.store(0, std::memory_order_relaxed);
            meter.running.store(true, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::duration<double>(share));
            meter.running.store(false, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            OrderFigures& f = orders[order];
            const double p = static_cast<double>(period);
            const size_t events = meter.count.load(std::memory_order_acquire);
            for (size_t e = 0; e < events; ++e) {
                const double arrived = clock.frameOf(meter.stamps[e]);
                if (arrived < 0) {
                    ++f.unplaced;
                    continue;
                }
                f.latencies.push_back(meter.handedFrames[e] - std::floor(arrived));
                // Cycles start at multiples of the period on the dummy back end.
                const double arrivedCycle = std::floor(std::floor(arrived) / p) * p;
                const double cycles = std::round((meter.cycleStarts[e] - arrivedCycle) / p);
                ++f.waited[cycles <= 0 ? 0 : cycles < 2 ? 1 : 2];
            }
            return static_cast<double>(events);
        };
        bench::interleavedRounds(kRounds,
                                 {[&] { return measure(0); }, [&] { return measure(1); }, [&] { return measure(2); }});
        jack_deactivate(meter.client);
        jack_client_close(meter.client);
        device.stop();
    }
    const double p = static_cast<double>(period);
    std::fprintf(g_table,
                 "MIDI input latency from the JACK cycle: arrival frame to the frame the block hands it at,\n"
                 "JACK period %.0f frames, %d interleaved rounds of each order\n",
                 p, kRounds);
    printOrder("no order given (MIDI client and meter unconnected, as in the standalone)", orders[0], p);
    printOrder("both fed by the sequencer (the same place in the graph)", orders[1], p);
    printOrder("meter first (its port feeds the MIDI client's input)", orders[2], p);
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
