// rtasplug's own cost per block: 512-frame blocks with 64 MIDI events
// rendered through the plug-in (kelt-rtashost's table calls: push the
// events, render) against the stand-in engine called directly with the same
// event block (QSE_PROCESS). Both run in one process, interleaved in rounds;
// the medians of the rounds are compared.
//
//   rtas_bench [rounds]
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "VTC/Config.h"
#include "testhosts/RTASBundle.h"

#include "BenchArgs.h"

namespace {

// With 64 events in 512 frames the step is 8 frames, so event 63 lands on frame 504, still inside
// the block. Fewer frames than events would make the integer step 0 and pile them all on frame 0.
constexpr int kFrames = 512;
constexpr int kEvents = 64;
// The clock is read only around a whole run of these, so its own cost is spread over 200 blocks;
// the totals are divided by the same number afterwards.
constexpr int kBlocksPerRound = 200;

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's round order survives. The vector must not be empty, which
// main ensures by asking for at least one round. 25 values give the one at index 12; an even count
// gives the upper of the middle two, so 4 values give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both in nanoseconds per block.
struct Figures {
    double direct, plugin;
};

// Renders interleaved rounds through the engine at enginePath, directly and
// through rtasplug; answers the medians per block.
Figures measure(const std::string& home, const std::string& enginePath, int rounds) {
    // This has to come before the plug-in is opened below, because nothing else in this function
    // tells the plug-in which engine to use. The second call from main replaces the path of the
    // first.
    vantor::writeConfigStringValue("com.vantor.kelt", "path", enginePath, vantor::CONFIG_LEVEL_USER);

    // The same 64 events for both: 32 notes on, then off, spread over the block.
    std::vector<RTASMIDIEvent> records(kEvents);
    auto block = std::make_unique<EngineEventBlock>();
    std::memset(block.get(), 0, sizeof *block);
    block->numEvents = kEvents;
    // Event 0 is note 48 on at frame 0 and event 31 is note 79 on at frame 248; event 32 turns
    // note 48 off at frame 256 and event 63 turns note 79 off at frame 504. Each note is thus
    // released in the block that started it, and the offsets rise as they are written.
    for (int i = 0; i < kEvents; ++i) {
        RTASMIDIEvent& r = records[static_cast<size_t>(i)];
        std::memset(&r, 0, sizeof r);
        r.offset = static_cast<uint32_t>(i * (kFrames / kEvents));
        r.bytes[0] = i < kEvents / 2 ? 0x90 : 0x80;
        r.bytes[1] = static_cast<uint8_t>(48 + i % (kEvents / 2));
        r.bytes[2] = i < kEvents / 2 ? 100 : 0;
        // Filled from the plug-in's record rather than computed again, so the two paths cannot
        // drift apart when the pattern is changed.
        MIDIEvent& e = block->events[i];
        e.status = r.bytes[0];
        e.data1 = r.bytes[1];
        e.data2 = r.bytes[2];
        e.frameOffset = static_cast<int32_t>(r.offset);
    }
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};

    // RTLD_NOW resolves the engine's functions here instead of at their first call inside a timed
    // loop. RTLD_LOCAL keeps the symbol out of the global scope, as both engines measured by this
    // process export the same name.
    void* lib = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot load %s\n", enginePath.c_str());
        std::exit(1);
    }
    // The create record holds only a pointer to these characters, so the string is a named
    // variable that outlives the call.
    const std::string data = home + "/data";
    EngineCreateRecord create{0, 2, 0, const_cast<char*>(data.c_str())};
    void* instance = nullptr;
    // The engine writes its handle through the second pointer, and every later direct call passes
    // that handle back. Settings and start follow before the first block is processed.
    entry(nullptr, QSE_INSTANCE_CREATE, &create, &instance, nullptr, 0, 0, 0, 0.0f);
    entry(instance, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 44100, kFrames, 0, 0.0f);
    entry(instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    QESyncInfo sync{};
    // The same tempo and sample rate that the plug-in is given below.
    sync.tempo = 120.0;
    sync.sampleRate = 44100.0;

    std::string error;
    auto bundle = testhost::RTASBundle::open(std::string(KELT_LIB_DIR) + "/rtasplug.so", &error);
    if (!bundle) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    const RTASPlugInTable& t = bundle->table();
    RTASProcessSetup setup{sizeof(RTASProcessSetup), 44100, kFrames, kFrames, 0};
    RTASProcessID p = 0;
    // The second call runs only if the first succeeded, since it needs the process id written
    // there.
    if (t.createProcess(0, &setup, &p) != RTAS_OK || t.initProcess(p) != RTAS_OK) std::exit(1);
    t.setTempo(p, 0, 120.0);

    std::vector<double> direct, plugin;
    for (int r = 0; r < rounds; ++r) {
        // Three clock readings bound two stretches: t1 ends the direct one and starts the
        // plug-in's.
        auto t0 = Clock::now();
        for (int b = 0; b < kBlocksPerRound; ++b)
            entry(instance, QSE_PROCESS, block.get(), outs, &sync, kFrames, 0, 0, 0.0f);
        auto t1 = Clock::now();
        for (int b = 0; b < kBlocksPerRound; ++b) {
            // The events are pushed again for every block and inside the timing, as the direct
            // call too is handed its full event block each time.
            t.pushMIDI(p, records.data(), kEvents);
            t.render(p, outs, outs, kFrames);
        }
        auto t2 = Clock::now();
        direct.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBlocksPerRound);
        plugin.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBlocksPerRound);
    }
    // Must come before the bundle goes out of scope, because t refers to a table the bundle gives
    // out.
    t.deleteProcess(p);
    entry(instance, QSE_AUDIO_STOP, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    entry(instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    return Figures{median(direct), median(plugin)};
}

}  // namespace

int main(int argc, char** argv) {
    const bool help = argc == 2 && bench::isHelp(argv[1]);
    long roundCount = 25;
    // roundCount keeps its default unless the whole argument parses and lies in range.
    if (help || argc > 2 || (argc == 2 && !bench::parseCount(argv[1], 1, 100000, roundCount))) {
        std::fprintf(help ? stdout : stderr,
                     "usage: rtas_bench [rounds]   (default 25, 1 to 100000)\n"
                     "Measures rtasplug's own cost per 512-frame block with 64 MIDI events: rendered through the\n"
                     "plug-in (the host's table calls) against the stand-in engine called directly with the same\n"
                     "events, interleaved in rounds; medians of the rounds, with a null engine to show the\n"
                     "wrapper alone.\n");
        return help ? 0 : 2;
    }
    const int rounds = static_cast<int>(roundCount);
    // A private HOME whose configuration names the data folder and the engine.
    char home[] = "/tmp/rtas-bench-XXXXXX";
    // mkdtemp replaces the X's in place, which is why home is a writable array.
    if (!mkdtemp(home)) return 1;
    // The environment is settled before the first setting is written, so that the user's own
    // configuration is left alone; a set XDG_CONFIG_HOME would otherwise take precedence over
    // HOME.
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("DISPLAY");
    setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
    vantor::writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", std::string(home) + "/data",
                                   vantor::CONFIG_LEVEL_USER);

    const Figures stand = measure(home, std::string(KELT_LIB_DIR) + "/keltengine.so", rounds);
    const Figures null = measure(home, std::string(KELT_LIB_DIR) + "/rtas_bench_nullengine.so", rounds);

    std::printf("rtasplug per block (%d frames, %d events), medians of %d rounds of %d blocks\n", kFrames, kEvents,
                rounds, kBlocksPerRound);
    std::printf("                                              ns/block   x direct\n");
    std::printf("  stand-in engine called directly (op 15)    %9.0f       1.00\n", stand.direct);
    std::printf("  stand-in engine through rtasplug           %9.0f   %8.3f\n", stand.plugin, stand.plugin / stand.direct);
    std::printf("  null engine called directly (op 15)        %9.1f\n", null.direct);
    std::printf("  null engine through rtasplug               %9.1f\n", null.plugin);
    const double cost = null.plugin - null.direct;
    std::printf("  wrapper's own cost (null engine)           %9.1f   %7.2f%% of the stand-in's direct call\n", cost,
                100.0 * cost / stand.direct);
    std::printf("  goals: at most 10%% of the direct call and under 1000 ns per block\n");
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover folder cannot spoil a finished
    // run.
    std::filesystem::remove_all(home, ec);
    return 0;
}
