// The VST front end's own cost per block: the same 512-frame blocks (64
// events, transport on) through vstplug in the test host, through the
// stand-in engine called directly with the same events and transport
// record (the two interleaved round by round), and through a real VST 2
// instrument (Kars) in the same host.
//
//   build/bin/vstplug_bench [blocks]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "VTC/Config.h"
#include "testhosts/VstHost.h"
#include "transport/TransportInfo.h"

#include "BenchArgs.h"

namespace {

constexpr int kFrames = 512;
constexpr int kEvents = 64;
constexpr int kOutputs = 32;
// An odd number, so that the median is a figure really measured: the eighth of the fifteen sorted
// values.
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

// The one event list that both hosted plug-ins receive and from which the direct engine's block is
// derived. list holds the header and the pointers, midi the events they point to, so neither
// copying the object nor resizing midi is allowed for.
struct Events {
    std::vector<VstMidiEvent> midi;
    std::vector<char> list;
    Events() : midi(kEvents) {
        list.assign(offsetof(VstEvents, events) + kEvents * sizeof(VstEvent*), 0);
        reinterpret_cast<VstEvents*>(list.data())->numEvents = kEvents;
        // Events come in pairs, a note on and its off 8 frames later: event 0 is key 48 on at
        // frame 0, event 1 the same key off at frame 8. After 24 keys the pattern starts over, so
        // event 48 is key 48 again at frame 384, and event 63 is key 55 off at frame 504.
        for (int i = 0; i < kEvents; ++i) {
            VstMidiEvent& e = midi[i];
            e.type = kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = (i * 8) % kFrames;
            e.midiData[0] = static_cast<char>(i % 2 ? 0x80 : 0x90);
            e.midiData[1] = static_cast<char>(48 + (i / 2) % 24);
            e.midiData[2] = 100;
            VstEvent* p = reinterpret_cast<VstEvent*>(&e);
            std::memcpy(list.data() + offsetof(VstEvents, events) + i * sizeof p, &p, sizeof p);
        }
    }
    VstEvents* vst() { return reinterpret_cast<VstEvents*>(list.data()); }
};

// Per-block nanoseconds of a few calls: the mean over `blocks` calls.
template <typename Block>
double meanNs(int blocks, Block&& block) {
    // The clock is read once before and once after the whole run, so its cost is shared by all
    // calls. blocks must not be 0; the smallest value main passes is 100 / 4, that is 25.
    auto t0 = Clock::now();
    for (int i = 0; i < blocks; ++i) block();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / blocks;
}

struct Spread {
    double min, median;
};

// Sorts a copy, so the vectors stay in round order. At least one value is needed. The median is
// the element at half the size: index 7 of the 15 rounds, index 1 of the three runs of the peer
// instrument.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: vstplug_bench [blocks per round]   (default 4000, 100 to 10000000)\n"
                 "Measures the VST front end's own cost per block: the same %d-frame blocks (%d events, transport\n"
                 "on, %d outputs) through vstplug.so in the test host and through the stand-in engine called\n"
                 "directly, interleaved round by round (%d rounds; min and median of the per-round means and of the\n"
                 "per-round ratio), then Debian's Kars-vst.so in the same host for scale.\n",
                 kFrames, kEvents, kOutputs, kRounds);
}

// Shared by vstplug and the peer instrument, so both see the same transport at 120 beats per
// minute.
vsthost::Transport playing() {
    vsthost::Transport t;
    t.tempo = 120.0;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && bench::isHelp(argv[1])) {
        usage(stdout);
        return 0;
    }
    long blocksPerRound = 4000;
    // With too many arguments the message quotes the last one; with a single bad one that is the
    // bad value itself.
    if (argc > 2 || (argc == 2 && !bench::parseCount(argv[1], 100, 10000000, blocksPerRound))) {
        std::fprintf(stderr, "vstplug_bench: expected one whole number of blocks from 100 to 10000000, got '%s'\n",
                     argv[argc - 1]);
        usage(stderr);
        return 2;
    }
    // The upper limit of 10000000 fits an int, so the cast loses nothing.
    const int blocks = static_cast<int>(blocksPerRound);
    const std::string lib = KELT_LIB_DIR;

    // A temporary installation: the stand-in engine with a plain tone.
    char home[] = "/tmp/kelt-vstbench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    // Set before any setting is written or the plug-in is loaded, as both are to work inside the
    // temporary folder.
    setenv("HOME", home, 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "KELT_ENGINE_LOG"}) unsetenv(v);
    setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    std::string data = std::string(home) + "/data";
    std::filesystem::create_directories(data);
    vantor::writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", data,
                                   vantor::CONFIG_LEVEL_USER);
    vantor::writeConfigStringValue("com.vantor.kelt", "path", lib + "/keltengine.so", vantor::CONFIG_LEVEL_USER);

    std::vector<std::vector<float>> buffers(kOutputs, std::vector<float>(kFrames));
    std::vector<float*> outs(kOutputs);
    // All paths render into these same buffers, so they touch the same output memory. The samples
    // themselves are never read.
    for (int c = 0; c < kOutputs; ++c) outs[c] = buffers[c].data();
    Events events;

    // 1. vstplug in the test host.
    std::string error;
    auto plug = vsthost::VstPlugin::load(lib + "/vstplug.so", vsthost::HostSettings(), &error);
    if (!plug) {
        std::fprintf(stderr, "vstplug: %s\n", error.c_str());
        return 1;
    }
    // The transport is given to the host before the plug-in resumes, so it is in place from the
    // first block on.
    plug->setTimeInfo(vsthost::rollingTransport(playing()));
    plug->resume();
    AEffect* e = plug->effect();
    // One block is the delivery of the events plus the render, both timed, to match the direct
    // call that takes events and buffers at once.
    auto wrappedBlock = [&] {
        e->dispatcher(e, effProcessEvents, 0, 0, events.vst(), 0.0f);
        e->processReplacing(e, nullptr, outs.data(), kFrames);
    };

    // 2. The stand-in engine called directly with the same events and record.
    void* engineLib = dlopen((lib + "/keltengine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = engineLib ? reinterpret_cast<KeltOpcodeProc>(dlsym(engineLib, "keltOpcode")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "stand-in engine not found\n");
        return 1;
    }
    // The create record takes a pointer to writable characters, hence a copy in an array that
    // lives to the end of main. The path is about 30 characters long, well within the 512.
    char dataPath[512] = {0};
    std::snprintf(dataPath, sizeof dataPath, "%s", data.c_str());
    EngineCreateRecord create{0, kOutputs, 0, dataPath};
    void* instance = nullptr;
    entry(nullptr, QSE_INSTANCE_CREATE, &create, &instance, nullptr, 0, 0, 0, 0.0f);
    // The output count, rate and block size have to agree with the create record, the buffers and
    // the frame count passed with each block.
    EngineAudioConfig config{1, 0, 0, kOutputs, 1, 0, 44100, kFrames};
    entry(instance, QSE_AUDIO_CONFIG, &config, nullptr, nullptr, 0, 0, 0, 0.0f);
    entry(instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    // Static storage starts out zeroed, so the fields not set here are 0, and the block takes no
    // room on the stack.
    static EngineEventBlock block;
    block.numEvents = kEvents;
    std::vector<MIDIEvent> sorted;
    for (const VstMidiEvent& m : events.midi) {
        MIDIEvent ev{};
        // Where char is signed, the status 0x90 is stored as -112; the cast brings back 144.
        ev.status = static_cast<uint8_t>(m.midiData[0]);
        ev.data1 = static_cast<uint8_t>(m.midiData[1]);
        ev.data2 = static_cast<uint8_t>(m.midiData[2]);
        ev.frameOffset = m.deltaFrames;
        sorted.push_back(ev);
    }
    // The offsets already rise from 0 to 504, so this changes nothing for the present pattern; it
    // keeps the block in frame order if the pattern is changed. Being stable, it would leave a
    // note on and off at the same frame in their listed order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MIDIEvent& a, const MIDIEvent& b) { return a.frameOffset < b.frameOffset; });
    std::copy(sorted.begin(), sorted.end(), block.events);
    QESyncInfo sync;
    vantor::resetTransportInfo(&sync);
    // Set after the reset, which would otherwise overwrite it, so that the direct engine also runs
    // with the transport on.
    sync.playing = 1;
    auto directBlock = [&] { entry(instance, QSE_PROCESS, &block, outs.data(), &sync, kFrames, 0, 0, 0.0f); };

    // Both paths in every round, the first of the pair alternating, so a
    // change in the machine's load falls on both alike.
    meanNs(blocks / 4, wrappedBlock);  // warm up
    // The warm-up figures are dropped. With the default 4000, each path first runs 1000 blocks.
    meanNs(blocks / 4, directBlock);
    std::vector<double> wrappedNs, directNs, ratios, ownNs;
    for (int r = 0; r < kRounds; ++r) {
        double w, d;
        // Even rounds start with the wrapped path and odd ones with the direct path, so of 15
        // rounds 8 start wrapped and 7 direct.
        if (r % 2) {
            d = meanNs(blocks, directBlock);
            w = meanNs(blocks, wrappedBlock);
        } else {
            w = meanNs(blocks, wrappedBlock);
            d = meanNs(blocks, directBlock);
        }
        wrappedNs.push_back(w);
        directNs.push_back(d);
        // Ratio and difference are formed within the round, where both runs met about the same
        // load. The printed cost can therefore differ from the difference of the printed medians:
        // wrapped 12, 30, 14 and direct 10, 20, 13 give costs 2, 10, 1 with median 2, while the
        // medians 14 and 13 are 1 apart.
        ratios.push_back(w / d);
        ownNs.push_back(w - d);
    }
    entry(instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    plug.reset();

    // 3. A real VST 2 instrument in the same host.
    double kars = -1.0;
    // A failed load is no error here: the row then says that the instrument is not installed, and
    // the run still succeeds.
    auto peer = vsthost::VstPlugin::load("/usr/lib/vst/Kars-vst.so", vsthost::HostSettings(), &error);
    if (peer) {
        peer->setTimeInfo(vsthost::rollingTransport(playing()));
        peer->resume();
        AEffect* k = peer->effect();
        auto karsBlock = [&] {
            k->dispatcher(k, effProcessEvents, 0, 0, events.vst(), 0.0f);
            k->processReplacing(k, nullptr, outs.data(), kFrames);
        };
        // A warm-up and three runs of a quarter of the blocks each. They are not interleaved with
        // the other paths, so the result only gives a sense of scale.
        meanNs(blocks / 4, karsBlock);
        std::vector<double> runs;
        for (int r = 0; r < 3; ++r) runs.push_back(meanNs(blocks / 4, karsBlock));
        kars = spread(runs).median;
    }

    // Minimum and median are taken separately for each vector, so the smallest cost and the
    // smallest ratio may come from different rounds.
    const Spread d = spread(directNs), w = spread(wrappedNs), q = spread(ratios), o = spread(ownNs);
    std::printf("VST front end per block (%d frames, %d events, transport on, %d outputs; %d interleaved rounds of %d)\n",
                kFrames, kEvents, kOutputs, kRounds, blocks);
    std::printf("                                          min ns/block   median ns/block\n");
    std::printf("  stand-in engine called directly       %14.0f   %15.0f\n", d.min, d.median);
    std::printf("  vstplug in the test host              %14.0f   %15.0f\n", w.min, w.median);
    std::printf("  wrapper's own cost (per round)        %14.0f   %15.0f\n", o.min, o.median);
    std::printf("  ratio wrapper / direct (per round)    %14.3f   %15.3f\n", q.min, q.median);
    // kars keeps its starting value of -1 when nothing was measured; a measured time is never
    // negative.
    if (kars >= 0)
        std::printf("  Kars-vst.so in the same host                           %10.0f   (%.1f x the direct median)\n",
                    kars, kars / d.median);
    else
        std::printf("  Kars-vst.so                           not installed\n");
    std::printf("  goal: wrapper's own cost at most 10%% of the direct call and under 1000 ns\n");
    std::filesystem::remove_all(home);
    return 0;
}
