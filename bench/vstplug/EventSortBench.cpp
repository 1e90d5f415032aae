// What putting a block's events in frame order costs the VST front end on
// the host's audio thread: one effProcessEvents call of 4096 events through
// vstplug in the test host, listed in frame order, in reverse and shuffled,
// against the same list in order (where nothing is sorted); and the sort
// alone against the standard library's stable sort (which takes a buffer
// from the heap) and against an insertion sort. Shuffles are fresh every
// round and the contenders take turns within each round.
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
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "EventOrder.h"
#include "VTC/Config.h"
#include "testhosts/VstHost.h"
#include "BenchArgs.h"
#include "Rounds.h"

namespace {

// Has to be a multiple of kFrames for an even spread, and never smaller: the offsets are made by
// dividing by kEvents / kFrames, which would then be 0.
constexpr int kEvents = 4096;
constexpr int kFrames = 512;
constexpr int kOutputs = 32;

using Clock = std::chrono::steady_clock;

// The buffer is static so that the returned pointer stays valid after the return; each call writes
// the same text into it again. snprintf would cut a text longer than 1023 characters, so a longer
// usage needs a larger buffer.
const char* usageText() {
    static char text[1024];
    std::snprintf(
        text, sizeof text,
        "usage: vstplug_event_sort_bench [rounds]   (default 201, 11 to 100000)\n"
        "\n"
        "Measures the time of one effProcessEvents call of %d MIDI events (eight a\n"
        "frame of a %d-frame block) through vstplug.so in the test host, with the\n"
        "events listed in frame order, in reverse and shuffled afresh every round;\n"
        "the block is then rendered outside the timing. Then the sort alone on %d\n"
        "events shuffled afresh every round, the same shuffle for each sort in the\n"
        "round: the front end's sort, std::stable_sort and an insertion sort. The\n"
        "contenders take turns within every round; prints the minimum, median and\n"
        "maximum over the rounds in microseconds and the median of each round's\n"
        "ratio to the in-order call (or to the front end's sort).\n",
        kEvents, kFrames, kEvents);
    return text;
}

// An event list as the VST call expects it: a header followed by one pointer per event. bytes
// holds that block and midi holds the events it points to, so midi must never be resized after
// construction. A copied List would still point at the events of the original.
struct List {
    std::vector<VstMidiEvent> midi;
    std::vector<char> bytes;
    explicit List(const std::vector<int>& offsets) : midi(offsets.size()) {
        // The size is counted from where the pointer array starts, plus one pointer per event;
        // with 8-byte pointers, 4096 events need 32768 bytes after the header.
        bytes.assign(offsetof(VstEvents, events) + offsets.size() * sizeof(VstEvent*), 0);
        reinterpret_cast<VstEvents*>(bytes.data())->numEvents = static_cast<VstInt32>(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            VstMidiEvent& e = midi[i];
            e.type = kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = offsets[i];
            e.midiData[0] = static_cast<char>(0x90);
            // Wraps at 128 because a MIDI data byte has only seven bits.
            e.midiData[1] = static_cast<char>(i % 128);
            e.midiData[2] = 1;
            VstEvent* p = reinterpret_cast<VstEvent*>(&e);
            // Pointer i is copied to its byte position, so the code does not depend on the array
            // length VstEvents declares.
            std::memcpy(bytes.data() + offsetof(VstEvents, events) + i * sizeof p, &p, sizeof p);
        }
    }
    VstEvents* vst() { return reinterpret_cast<VstEvents*>(bytes.data()); }
    // Only the frames change and the pointers in bytes stay valid, so a reshuffle needs no new
    // list. The vector must have at least as many entries as the list has events.
    void setOffsets(const std::vector<int>& offsets) {
        for (size_t i = 0; i < midi.size(); ++i) midi[i].deltaFrames = offsets[i];
    }
};

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// Moves each event left past those with a strictly later frame and stops at an equal one, so
// events of one frame keep their order: frames 5a 2a 5b 2b become 2a 2b 5a 5b. The work grows with
// the square of n when the order is far from sorted. Nothing is done for n of 0 or 1.
void insertionSort(MIDIEvent* e, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        MIDIEvent x = e[i];
        size_t j = i;
        for (; j > 0 && e[j - 1].frameOffset > x.frameOffset; --j) e[j] = e[j - 1];
        e[j] = x;
    }
}

// Strictly less, as std::stable_sort requires; with "less or equal" two events of the same frame
// would each come before the other.
bool byOffset(const MIDIEvent& a, const MIDIEvent& b) { return a.frameOffset < b.frameOffset; }

}  // namespace

int main(int argc, char** argv) {
    const char* program = "vstplug_event_sort_bench";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    long rounds = 201;
    if (argc > 2) return bench::refuse(program, "one argument at most, got", argv[2], usageText());
    // A refused argument ends the run before the temporary folder is made, so nothing is left to
    // clean up.
    if (argc == 2 && !bench::parseCount(argv[1], 11, 100000, rounds))
        return bench::refuse(program, "rounds must be a whole number from 11 to 100000:", argv[1], usageText());
    const std::string lib = KELT_LIB_DIR;

    // A temporary installation: the stand-in engine, its call log off.
    char home[] = "/tmp/kelt-sortbench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    // The XDG variables would take precedence over the HOME just set and lead away from the
    // temporary installation.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "KELT_ENGINE_LOG"}) unsetenv(v);
    setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    const std::string data = std::string(home) + "/data";
    std::filesystem::create_directories(data);
    vantor::writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", data,
                                   vantor::CONFIG_LEVEL_USER);
    vantor::writeConfigStringValue("com.vantor.kelt", "path", lib + "/keltengine.so", vantor::CONFIG_LEVEL_USER);

    std::vector<int> ordered(kEvents);
    // 4096 / 512 is 8, so events 0 to 7 fall on frame 0, 8 to 15 on frame 1, and the last eight on
    // frame 511.
    for (int i = 0; i < kEvents; ++i) ordered[i] = i / (kEvents / kFrames);
    std::vector<int> reversed(ordered.rbegin(), ordered.rend());
    std::vector<int> shuffled = ordered;
    // A fresh shuffle every round: the same order sorted back to back would
    // let the branch predictor learn it.
    std::mt19937 rng(1);
    // Shuffles the previous shuffle further, in place. The generator starts from a fixed seed, so
    // repeated runs of the same build see the same sequence of orders.
    auto reshuffle = [&] { std::shuffle(shuffled.begin(), shuffled.end(), rng); };
    reshuffle();
    List inOrder(ordered), inReverse(reversed), inShuffle(shuffled);

    std::string error;
    auto plug = vsthost::VstPlugin::load(lib + "/vstplug.so", vsthost::HostSettings(), &error);
    if (!plug) {
        std::fprintf(stderr, "vstplug: %s\n", error.c_str());
        std::filesystem::remove_all(home);
        return 1;
    }
    // The effect is resumed before it gets its first events. The pointer e belongs to plug and is
    // good only until plug is reset below.
    plug->resume();
    AEffect* e = plug->effect();
    std::vector<std::vector<float>> buffers(kOutputs, std::vector<float>(kFrames));
    std::vector<float*> outs(kOutputs);
    for (int c = 0; c < kOutputs; ++c) outs[c] = buffers[c].data();
    // The time is taken before the block is rendered, so only the hand-over of the events is
    // measured. The render is still needed: in VST 2 events are meant for the process call that
    // follows, and without it those of successive calls would have no block to go to.
    auto call = [&](List& list) {
        auto t0 = Clock::now();
        e->dispatcher(e, effProcessEvents, 0, 0, list.vst(), 0.0f);
        const double t = since(t0);
        e->processReplacing(e, nullptr, outs.data(), kFrames);
        return t;
    };
    // Shuffling and rewriting the offsets happen before call reads the clock, so neither counts.
    auto shuffledCall = [&] {
        reshuffle();
        inShuffle.setOffsets(shuffled);
        return call(inShuffle);
    };
    // The first rounds make the room and are not counted.
    bench::interleavedRounds(2, {[&] { return call(inOrder); }, [&] { return call(inReverse); }, shuffledCall});
    // front[0], front[1] and front[2] follow the order of this list; the rows printed at the end
    // rely on it.
    const auto front = bench::interleavedRounds(
        static_cast<int>(rounds), {[&] { return call(inOrder); }, [&] { return call(inReverse); }, shuffledCall});
    plug.reset();

    // The sort alone: every round a fresh shuffle, the three sorts in turn
    // on copies of it.
    std::vector<MIDIEvent> source(kEvents), work(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        source[i] = MIDIEvent{};
        source[i].data1 = static_cast<uint8_t>(i % 128);
    }
    // Wraps a sort as a contender that first restores the unsorted events, outside the timing;
    // otherwise the second sort of a round would receive the first one's sorted output. Both
    // vectors have the same size, so the assignment reuses the storage of work. The sort is
    // captured by value because the wrapper outlives the argument, while source and work are
    // shared by reference.
    auto timed = [&](auto&& sort) {
        return [&, sort] {
            work = source;
            auto t0 = Clock::now();
            sort(work.data(), work.size());
            return since(t0);
        };
    };
    std::vector<std::function<double()>> sorts = {
        timed([](MIDIEvent* p, size_t n) { sortByFrameOffset(p, n); }),
        timed([](MIDIEvent* p, size_t n) { std::stable_sort(p, p + n, byOffset); }),
        timed([](MIDIEvent* p, size_t n) { insertionSort(p, n); }),
    };
    std::vector<std::vector<double>> alone(sorts.size());
    // One round is run per pass so that the new shuffle can be put into source in between; all
    // three sorts then get the same order. Each inner result holds a single figure, hence the
    // index 0.
    for (long r = 0; r < rounds; ++r) {
        reshuffle();
        for (int i = 0; i < kEvents; ++i) source[i].frameOffset = shuffled[i];
        const auto one = bench::interleavedRounds(1, sorts);
        for (size_t k = 0; k < sorts.size(); ++k) alone[k].push_back(one[k][0]);
    }

    // The last column is the median of the per-round ratios, not the ratio of the medians. Times
    // 2, 9, 4 over a base of 1, 3, 4 give ratios 2, 3, 1 and print 2.00, though the medians 4 and
    // 3 would give 1.33. A slow moment that hits both contenders of a round thus largely cancels
    // out.
    auto row = [](const char* name, const std::vector<double>& t, const std::vector<double>& base, const char* note) {
        const bench::Spread s = bench::spreadOf(t);
        std::printf("  %-28s %9.1f %9.1f %9.1f   %8.2f%s\n", name, s.min, s.median, s.max,
                    bench::spreadOf(bench::ratios(t, base)).median, note);
    };
    std::printf("effProcessEvents of %d events through vstplug (%d-frame block; %ld interleaved rounds)\n", kEvents,
                kFrames, rounds);
    std::printf("                                 min us  median us    max us   x in order (median of rounds)\n");
    row("listed in frame order", front[0], front[0], "");
    row("listed in reverse", front[1], front[0], "");
    row("shuffled (fresh every round)", front[2], front[0], "");
    std::printf("sort of %d events alone, a fresh shuffle every round (%ld interleaved rounds)\n", kEvents, rounds);
    std::printf("                                 min us  median us    max us   x front end (median of rounds)\n");
    row("the front end's sort", alone[0], alone[0], "   (no allocation)");
    row("std::stable_sort", alone[1], alone[0], "   (takes a buffer from the heap)");
    row("insertion sort", alone[2], alone[0], "");
    // Only the calls through the plug-in count towards the goal, not the sorts alone. The verdict
    // is printed text; the exit status is 0 either way.
    const double worst = std::max({bench::spreadOf(front[0]).median, bench::spreadOf(front[1]).median,
                                   bench::spreadOf(front[2]).median});
    std::printf("  goal: any order of %d events under 1000 us a call (a %d-frame block at 48 kHz lasts 10667 us): "
                "%s (slowest median %.1f us)\n",
                kEvents, kFrames, worst < 1000 ? "met" : "NOT met", worst);
    std::filesystem::remove_all(home);
    return 0;
}
