// What putting a block's events in frame order costs the VST front end on
// the host's audio thread: one effProcessEvents call of 4096 events through
// vstplug in the test host, listed in frame order, in reverse and shuffled,
// against the same list in order (where nothing is sorted); and the sort
// alone against the standard library's stable sort (which takes a buffer
// from the heap) and against an insertion sort.
//
//   build/bin/vstplug_event_sort_bench [rounds]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "EventOrder.h"
#include "VTC/Config.h"
#include "testhosts/VstHost.h"

namespace {

constexpr int kEvents = 4096;
constexpr int kFrames = 512;
constexpr int kOutputs = 32;

using Clock = std::chrono::steady_clock;

void usage() {
    std::printf(
        "vstplug_event_sort_bench [rounds]\n"
        "\n"
        "Measures the time of one effProcessEvents call of %d MIDI events (eight a\n"
        "frame of a %d-frame block) through vstplug.so in the test host, with the\n"
        "events listed in frame order, in reverse and shuffled; the block is then\n"
        "rendered outside the timing. Then the sort alone on the same %d events:\n"
        "the front end's sort, std::stable_sort and an insertion sort. Prints the\n"
        "median over rounds (default 201) in microseconds and each figure's ratio\n"
        "to the in-order call (or to the front end's sort).\n",
        kEvents, kFrames, kEvents);
}

struct List {
    std::vector<VstMidiEvent> midi;
    std::vector<char> bytes;
    explicit List(const std::vector<int>& offsets) : midi(offsets.size()) {
        bytes.assign(offsetof(VstEvents, events) + offsets.size() * sizeof(VstEvent*), 0);
        reinterpret_cast<VstEvents*>(bytes.data())->numEvents = static_cast<VstInt32>(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            VstMidiEvent& e = midi[i];
            e.type = kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = offsets[i];
            e.midiData[0] = static_cast<char>(0x90);
            e.midiData[1] = static_cast<char>(i % 128);
            e.midiData[2] = 1;
            VstEvent* p = reinterpret_cast<VstEvent*>(&e);
            std::memcpy(bytes.data() + offsetof(VstEvents, events) + i * sizeof p, &p, sizeof p);
        }
    }
    VstEvents* vst() { return reinterpret_cast<VstEvents*>(bytes.data()); }
};

template <typename Run>
double medianMicroseconds(int rounds, Run&& run) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) t.push_back(run());
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

void insertionSort(MIDIEvent* e, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        MIDIEvent x = e[i];
        size_t j = i;
        for (; j > 0 && e[j - 1].frameOffset > x.frameOffset; --j) e[j] = e[j - 1];
        e[j] = x;
    }
}

bool byOffset(const MIDIEvent& a, const MIDIEvent& b) { return a.frameOffset < b.frameOffset; }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage();
        return 0;
    }
    const int rounds = argc > 1 ? std::max(11, std::atoi(argv[1])) : 201;
    const std::string lib = KELT_LIB_DIR;

    // A temporary installation: the stand-in engine, its call log off.
    char home[] = "/tmp/kelt-sortbench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "KELT_ENGINE_LOG"}) unsetenv(v);
    setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    const std::string data = std::string(home) + "/data";
    std::filesystem::create_directories(data);
    vantor::writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", data,
                                   vantor::CONFIG_LEVEL_USER);
    vantor::writeConfigStringValue("com.vantor.kelt", "path", lib + "/keltengine.so", vantor::CONFIG_LEVEL_USER);

    std::vector<int> ordered(kEvents);
    for (int i = 0; i < kEvents; ++i) ordered[i] = i / (kEvents / kFrames);
    std::vector<int> reversed(ordered.rbegin(), ordered.rend());
    std::vector<int> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    List inOrder(ordered), inReverse(reversed), inShuffle(shuffled);

    std::string error;
    auto plug = vsthost::VstPlugin::load(lib + "/vstplug.so", vsthost::HostSettings(), &error);
    if (!plug) {
        std::fprintf(stderr, "vstplug: %s\n", error.c_str());
        std::filesystem::remove_all(home);
        return 1;
    }
    plug->resume();
    AEffect* e = plug->effect();
    std::vector<std::vector<float>> buffers(kOutputs, std::vector<float>(kFrames));
    std::vector<float*> outs(kOutputs);
    for (int c = 0; c < kOutputs; ++c) outs[c] = buffers[c].data();
    // The three lists take turns, so a busy moment of the machine falls on all.
    std::vector<double> front[3];
    List* lists[3] = {&inOrder, &inReverse, &inShuffle};
    for (int r = 0; r < rounds + 2; ++r) {
        for (int k = 0; k < 3; ++k) {
            auto t0 = Clock::now();
            e->dispatcher(e, effProcessEvents, 0, 0, lists[k]->vst(), 0.0f);
            const double t = since(t0);
            e->processReplacing(e, nullptr, outs.data(), kFrames);
            if (r >= 2) front[k].push_back(t);  // the first rounds make the room
        }
    }
    plug.reset();
    for (auto& f : front) std::sort(f.begin(), f.end());
    const double callOrdered = front[0][front[0].size() / 2];
    const double callReversed = front[1][front[1].size() / 2];
    const double callShuffled = front[2][front[2].size() / 2];

    // The sort alone on the shuffled events.
    std::vector<MIDIEvent> source(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        source[i] = MIDIEvent{};
        source[i].frameOffset = shuffled[i];
        source[i].data1 = static_cast<uint8_t>(i % 128);
    }
    std::vector<MIDIEvent> work(kEvents);
    auto timed = [&](auto&& sort) {
        return medianMicroseconds(rounds, [&] {
            work = source;
            auto t0 = Clock::now();
            sort(work.data(), work.size());
            return since(t0);
        });
    };
    const double ours = timed([](MIDIEvent* p, size_t n) { sortByFrameOffset(p, n); });
    const double stable = timed([](MIDIEvent* p, size_t n) { std::stable_sort(p, p + n, byOffset); });
    const double insertion = timed(insertionSort);

    std::printf("effProcessEvents of %d events through vstplug (%d-frame block; median of %d rounds)\n", kEvents,
                kFrames, rounds);
    std::printf("                                   us/call   x in order\n");
    std::printf("  listed in frame order         %10.1f       1.00\n", callOrdered);
    std::printf("  listed in reverse             %10.1f   %8.2f\n", callReversed, callReversed / callOrdered);
    std::printf("  shuffled                      %10.1f   %8.2f\n", callShuffled, callShuffled / callOrdered);
    std::printf("sort of %d shuffled events alone (median of %d rounds)\n", kEvents, rounds);
    std::printf("                                   us/sort   x front end\n");
    std::printf("  the front end's sort          %10.1f       1.00   (no allocation)\n", ours);
    std::printf("  std::stable_sort              %10.1f   %8.2f   (takes a buffer from the heap)\n", stable,
                stable / ours);
    std::printf("  insertion sort                %10.1f   %8.2f\n", insertion, insertion / ours);
    std::printf("  goal: any order of %d events under 1000 us a call (a %d-frame block at 48 kHz lasts 10667 us)\n",
                kEvents, kFrames);
    std::filesystem::remove_all(home);
    return 0;
}
