// Host core benchmarks, printed as tables:
//  1. the processing graph's cost per 512-frame block (one slot with a
//     module that only writes its output, two MIDI inputs, the recorder
//     idle) against a plain memcpy of the same buffers, and that cost as a
//     share of the block's real-time budget;
//  2. offline rendering through the host opcodes with the stand-in engine
//     playing 8 voices, as a multiple of real time.
// The host core's log lines go to a file (named at the end), not into the
// tables.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineManager.h"
#include "EngineOpcodes.h"
#include "GraphManager.h"
#include "HostTestSupport.h"
#include "MIDIDeviceFactory.h"
#include "VTC/Config.h"

#include "Rounds.h"

using namespace vantor;
using WallClock = std::chrono::steady_clock;

namespace {

// Buffer sizes, the block budget and the rendered seconds derive from these two constants, but the
// printed texts spell out 512 and 44100 by hand and must be changed with them.
constexpr unsigned long kFrames = 512;
constexpr double kRate = 44100.0;

// Ignores events and input and just fills both channels, so nearly all the time measured around it
// belongs to the graph.
class ConstantModule : public Module {
public:
    void processMIDIStereo(const MIDIEventList&, float**, float** out, unsigned long frames, bool) override {
        for (unsigned long i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.25f;
    }
};

// ns per call of one run of `calls` calls of f.
template <class F>
double nanosPerCall(F&& f, int calls) {
    // The clock is read once before and once after the whole run, so its own cost is divided by
    // the number of calls. That number must be above zero.
    const auto start = WallClock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double, std::nano>(WallClock::now() - start).count() / calls;
}

constexpr int kRounds = 7;

void graphCost() {
    Instance ctx;
    ctx.init();
    GraphManager graph;
    graph.init(&ctx, ctx.getDSPInfo());
    auto* module = new ConstantModule();
    module->init(&ctx, ctx.getDSPInfo());
    graph.addInstrument(0, module);
    auto* a = new hosttest::FakeMIDIDevice(1, DeviceIOInput);
    auto* b = new hosttest::FakeMIDIDevice(2, DeviceIOInput);
    graph.addMIDIDevice(1, a);
    graph.addMIDIDevice(2, b);

    // The sources hold the same 0.25 that ConstantModule writes, and both contenders write into
    // the same left and right buffers.
    std::vector<float> left(kFrames), right(kFrames), srcL(kFrames, 0.25f), srcR(kFrames, 0.25f);
    float* out[2] = {left.data(), right.data()};
    const int calls = 20000;
    // The memcpy yardstick and the graph in interleaved rounds.
    const auto t = bench::interleavedRounds(
        kRounds, {[&] {
                      return nanosPerCall(
                          [&] {
                              std::memcpy(left.data(), srcL.data(), kFrames * sizeof(float));
                              std::memcpy(right.data(), srcR.data(), kFrames * sizeof(float));
                              // An empty instruction that claims to read both buffers and touch
                              // memory. Without it the compiler could drop the copies, since
                              // nothing reads their result.
                              asm volatile("" ::"r"(left.data()), "r"(right.data()) : "memory");
                          },
                          calls);
                  },
                  [&] { return nanosPerCall([&] { graph.runGraphStereo(out, kFrames); }, calls); }});
    // Results come in the order of the contenders above: t[0] is the memcpy, t[1] the graph.
    const bench::Spread copy = bench::spreadOf(t[0]), block = bench::spreadOf(t[1]);
    // Ratios are formed within each round before the spread is taken, so a slow spell of the
    // machine that hits both contenders largely cancels out.
    const bench::Spread ratio = bench::spreadOf(bench::ratios(t[1], t[0]));
    // 512 / 44100 s is about 11,610,000 ns, so the 2% goal printed below allows roughly 232,000 ns
    // per block.
    const double budget = kFrames / kRate * 1e9;
    std::printf("Graph block (512 frames, 1 slot, 2 MIDI inputs, meters, gains; %d interleaved rounds of %d calls)\n",
                kRounds, calls);
    std::printf("  %-34s %8s %8s %8s %16s %14s\n", "", "min ns", "median", "max", "x memcpy (round)",
                "% of budget");
    std::printf("  %-34s %8.0f %8.0f %8.0f %16s %13.4f%%\n", "memcpy of the two output buffers", copy.min,
                copy.median, copy.max, "1.00", 100.0 * copy.median / budget);
    std::printf("  %-34s %8.0f %8.0f %8.0f %5.2f %5.2f %5.2f %12.4f%%\n", "runGraphStereo", block.min, block.median,
                block.max, ratio.min, ratio.median, ratio.max, 100.0 * block.median / budget);
    std::printf("  block budget at 44100 Hz: %.0f ns; goal: graph under 2%% of it\n\n", budget);
}

// Holds 8 notes from the first block on.
class ChordInput : public hosttest::FakeMIDIDevice {
public:
    explicit ChordInput(int id) : FakeMIDIDevice(id, DeviceIOInput) {}
    void getMIDIEvents(MIDIEventList& events) override {
        // The notes go out once and no note-off follows, which keeps the voices sounding for the
        // whole render.
        if (_sent) return;
        _sent = true;
        // Steps of three semitones give the notes 48, 51 and so on up to 69: eight different
        // pitches, so none repeats another.
        for (int i = 0; i < 8; ++i) events.push_back(hosttest::event(0x90, static_cast<uint8_t>(48 + 3 * i), i));
    }

private:
    bool _sent = false;
};

// The defaults let a call name only the arguments its opcode needs. Callers that check the result
// take 0 as success.
int32_t op(int32_t code, void* p1 = nullptr, void* p2 = nullptr, long l1 = 0, long l2 = 0, long l3 = 0,
           float f = 0.0f) {
    return engineOpcode(code, p1, p2, l1, l2, l3, f);
}

// Returns false when the temporary directory can't be made or the render doesn't complete; main
// turns that into exit status 1.
bool offlineSpeed(unsigned long long blocks) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelt-hostbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    const std::string home = tmpl;
    // The environment is redirected before any setting is written or the engine starts. The XDG
    // variables are removed because, where set, they take precedence over locations under HOME.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    std::filesystem::create_directories(home + "/data");
    const std::string engine = std::string(KELT_LIB_DIR) + "/keltengine.so";
    writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", home + "/data", CONFIG_LEVEL_USER);
    writeConfigStringValue("com.vantor.kelt", "path", engine, CONFIG_LEVEL_USER);

    DeviceManager::DeviceLayer layer;
    layer.enumMIDI = [](std::map<int32_t, DMMIDIDeviceInfo*>& map) {
        auto* info = new DMMIDIDeviceInfo();
        info->id = 1;
        info->uniqueName = "Chord";
        info->displayName = "Chord(in)";
        info->isInput = 1;
        info->working = 1;
        map[1] = info;
    };
    // The device list and the maker are installed ahead of the initialize opcode, so the one input
    // on offer is the chord player.
    DeviceManager::setDeviceLayer(layer);
    MIDIDeviceFactory::setDeviceMaker(
        [](const std::string&, const DMMIDIDeviceInfo& info) -> MIDIDevice* { return new ChordInput(info.id); });

    QEStringList args{"host_bench"};
    op(QE_ENGINE_APP_ARGUMENTS_SET, &args);
    op(QE_ENGINE_INITIALIZE);
    op(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1);
    op(QE_ENGINE_INSTRUMENT_ADD);
    op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 1, 1);
    const std::string audio = home + "/render.aiff";
    // Recording starts only if the file was accepted. A failure here doesn't end the benchmark:
    // the render is still timed and the table says the recorder is off.
    const bool recording = op(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(audio.c_str()), nullptr, 1, 16) == 0 &&
                           op(QE_ENGINE_RECORDING_START) == 0;

    hosttest::BlockGate gate(blocks);
    // Registered before audio starts, so the gate sees the render from its first block.
    EngineManager::instance()->context()->addPreGraphClockListener(&gate);
    const auto start = WallClock::now();
    const bool started = op(QE_ENGINE_AUDIO_START) == 0;
    // If audio did not start, the wait is skipped and the run counts as failed.
    const bool held = started && gate.waitHeld(600);
    // Taken before the recorder is stopped and the statistics are read, so neither adds to the
    // wall time.
    const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    if (recording) op(QE_ENGINE_RECORDING_STOP);
    QEAudioStatInfo stat{};
    op(QE_ENGINE_AUDIOSTAT_GET, &stat, nullptr, 0);
    // The gate opens before audio is stopped, since a thread still held in it could not finish.
    gate.release();
    op(QE_ENGINE_AUDIO_STOP);
    op(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0);
    // The gate is a local object, so the context must let go of it before this function returns.
    EngineManager::instance()->context()->removePreGraphClockListener(&gate);
    op(QE_ENGINE_SHUTDOWN);
    // Deletes the settings and the recording too. It comes after shutdown and before the check of
    // held, so a failed render is cleaned up as well.
    std::filesystem::remove_all(home);
    if (!held) {
        std::printf("offline render did not run (engine at %s?)\n", engine.c_str());
        return false;
    }
    // The default 5000 blocks make 5000 * 512 / 44100 = 58.05 s of audio; reaching 100x means
    // rendering them in about 0.58 s.
    const double audioSeconds = static_cast<double>(blocks) * kFrames / kRate;
    std::printf("Offline render through the host opcodes (stand-in engine, 8 voices%s)\n",
                recording ? ", 16-bit AIFF recorded" : ", recorder off");
    std::printf("  %-22s %12s %12s %14s %12s\n", "", "audio s", "wall s", "x real time", "left level");
    std::printf("  %-22s %12.2f %12.3f %14.1f %12.3f\n", "render", audioSeconds, seconds, audioSeconds / seconds,
                stat.level);
    std::printf("  goal: at least 100x real time\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: host_bench [blocks to render offline, default 5000]\n"
        "The processing graph's cost per 512-frame block against a memcpy of the same\n"
        "buffers and the block's real-time budget, and the offline render through the host\n"
        "opcodes with the stand-in engine as a multiple of real time.\n";
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    unsigned long long blocks = 5000;
    if (argc > 1) {
        char* end = nullptr;
        blocks = std::strtoull(argv[1], &end, 10);
        // strtoull accepts leading blanks and signs and would wrap "-1" to a huge value, so the
        // first character must be a digit. "12x" fails because end stops at the x, and an
        // overflowing number comes back as the largest value, above the limit.
        if (argc > 2 || *argv[1] < '0' || *argv[1] > '9' || *end != '\0' || blocks < 1 || blocks > 100000000ULL) {
            std::fprintf(stderr, "host_bench: bad block count \"%s\" (allowed: a whole number from 1 to 100000000)\n%s",
                         argv[1], usage);
            // Status 2 marks bad arguments, apart from the 1 of a failed render.
            return 2;
        }
    }
    // The logger writes to standard output through std::cout; the tables
    // use C stdio, so only the log lines move.
    const std::string logPath = (std::filesystem::temp_directory_path() / "host_bench.log").string();
    std::ofstream log(logPath, std::ios::trunc);
    // If the log file can't be opened, console stays null and std::cout keeps its own buffer.
    std::streambuf* console = log ? std::cout.rdbuf(log.rdbuf()) : nullptr;
    graphCost();
    const bool ok = offlineSpeed(blocks);
    // The old buffer must be back before log is destroyed, or std::cout would be left pointing at
    // a dead one when it is flushed at exit.
    if (console != nullptr) {
        std::cout.rdbuf(console);
        std::printf("\nlog lines of the host core: %s\n", logPath.c_str());
    }
    return ok ? 0 : 1;
}
