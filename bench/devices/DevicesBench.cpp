// Two figures of the device layers, each beside what it is measured against:
//
// 1. The audio callback's work per 512-frame block at 48000 Hz (clearing the
//    device's rows, running the graph with one module, routing the pair into
//    the stream's channels) against a plain memcpy of the same stereo block
//    and against the block's real-time budget.
// 2. The MIDI input latency: from an event's time stamp (its frame time in
//    the JACK cycle that carried it) to the block that hands it to the
//    graph, with blocks pulled once per JACK period, against that period.
//    Runs a private jackd on the dummy back end and jack_midiseq.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStack.h"
#include "JackServer.h"
#include "MIDIInputDevice.h"
#include "PortAudioDevice.h"

using namespace vantor;
using Steady = std::chrono::steady_clock;

namespace {

constexpr long kRate = 48000;
constexpr long kBlock = 512;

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

    std::printf("audio callback per %ld-frame block at %ld Hz (graph with one constant module, 6 stream channels)\n", kBlock,
                kRate);
    std::printf("  %-34s %12s %12s\n", "", "ns/block", "ratio");
    std::printf("  %-34s %12.0f %12s\n", "memcpy of the stereo block", copy, "1.00");
    std::printf("  %-34s %12.0f %12.2f\n", "device render (graph + routing)", callback, callback / copy);
    std::printf("  %-34s %12.0f %12.5f\n", "block budget (real time)", budget, callback / budget);
    std::printf("  share of the budget: %.3f %%\n\n", 100.0 * callback / budget);
}

void midiLatency(double seconds) {
    devtest::JackServer server;
    if (!server.ready()) {
        std::printf("MIDI input latency: skipped (jackd did not start)\n");
        return;
    }
    const std::string name = devtest::uniqueName("kelt-bench");
    std::vector<double> latencies;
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
        devtest::Child seq({"jack_midiseq", name + "-seq", "4800", "0", "60", "1000", "2400", "64", "1000"});
        devtest::waitUntil([&] { return server.ports().find(name + "-seq:out") != std::string::npos; });
        testenv::run("jack_connect '" + name + "-seq:out' '" + name + ":" + name + "'");

        MIDIEventList events;
        events.reserve(1024);
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRate);
        auto next = Steady::now();
        const auto end = next + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
        while (Steady::now() < end) {
            next += period;
            std::this_thread::sleep_until(next);
            device.getMIDIEvents(events);
            const uint64_t now = MIDI_NowNs();
            for (const MIDIEvent& e : events) latencies.push_back((static_cast<double>(now) - e.timeStamp) / 1e6);
            events.clear();
        }
        device.stop();
    }
    const double periodMs = 1000.0 * kBlock / kRate;
    if (latencies.empty()) {
        std::printf("MIDI input latency: no events arrived\n");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const double mean = std::accumulate(latencies.begin(), latencies.end(), 0.0) / latencies.size();
    const double p99 = latencies[static_cast<size_t>(0.99 * (latencies.size() - 1))];
    std::printf("MIDI input latency, stamp to block, %zu events, blocks pulled every period\n", latencies.size());
    std::printf("  %-34s %12s %12s\n", "", "ms", "periods");
    std::printf("  %-34s %12.3f %12s\n", "JACK period (512 frames)", periodMs, "1.00");
    std::printf("  %-34s %12.3f %12.2f\n", "mean", mean, mean / periodMs);
    std::printf("  %-34s %12.3f %12.2f\n", "99th percentile", p99, p99 / periodMs);
    std::printf("  %-34s %12.3f %12.2f\n", "maximum", latencies.back(), latencies.back() / periodMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: devices_bench [seconds of MIDI to measure, default 5]\n"
                    "The audio callback's work per block against a memcpy and the block's budget,\n"
                    "and the MIDI input latency against the JACK period (private jackd, dummy).\n");
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    audioCallbackCost();
    midiLatency(seconds > 0 ? seconds : 5.0);
    return 0;
}
