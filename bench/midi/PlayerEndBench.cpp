// The MIDI file player's work per block at the end of a file whose last tick
// holds N note-offs (default 250000), against its work per block in the
// middle of the same file, measured in the same run. The blocks after the end
// must cost as little as the ordinary ones, however large the pile: the
// player never looks at what it has handed out again. Also shows the largest
// number of events any block handed out (at most the reserved 1024).
//
// Usage: midi_player_end_bench [note-offs on the last tick]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Context.h"
#include "MIDIFilePlayer.h"

#include "BenchArgs.h"

using namespace vantor;
using Steady = std::chrono::steady_clock;

namespace {

// Division 96, 4/4 by default: a note on beat 0, the pile of note-offs on
// beat 8 (a bar line), the end of the track with them.
void writeFile(const std::string& path, unsigned noteOffs) {
    std::vector<unsigned char> track = {0x00, 0x90, 60, 100, 0x86, 0x00, 0x80, 60, 0};  // delta 768
    for (unsigned i = 1; i < noteOffs; ++i) {
        const unsigned char offOf[] = {0x00, static_cast<unsigned char>(i % 128), 0};
        track.insert(track.end(), offOf, offOf + 3);
    }
    const unsigned char end[] = {0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), end, end + 4);
    std::ofstream out(path, std::ios::binary);
    const unsigned char header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>((track.size() >> shift) & 0xFF));
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: midi_player_end_bench [note-offs on the last tick, default 250000, 1 to 100000000]\n"
        "Times the MIDI file player's blocks in the middle of a file and after its end,\n"
        "where the last tick holds a pile of note-offs.\n";
    if (argc == 2 && bench::isHelp(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    long n = 250000;
    if (argc > 2) return bench::refuse("midi_player_end_bench", "one argument at most, got", argv[2], usage);
    if (argc == 2 && !bench::parseCount(argv[1], 1, 100000000, n))
        return bench::refuse("midi_player_end_bench", "the count must be a whole number from 1 to 100000000:",
                             argv[1], usage);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kelt-player-bench-" + std::to_string(getpid()) + ".mid")).string();
    writeFile(path, static_cast<unsigned>(n));

    // The host core logs to standard output: the table goes to the original
    // standard output, the log lines to /dev/null.
    std::fflush(stdout);
    FILE* table = fdopen(dup(1), "w");
    const int devNull = open("/dev/null", O_WRONLY);
    if (!table || devNull < 0 || dup2(devNull, 1) < 0) return 1;
    close(devNull);

    DSPInfo dsp(48000, 480);  // 10 ms blocks, 0.02 beats at 120 bpm
    MIDIFilePlayer player(1);
    player.init(nullptr, &dsp);
    const bool loaded = player.setMIDIFile(path.c_str());
    std::filesystem::remove(path);
    if (!loaded) {
        std::fprintf(stderr, "midi_player_end_bench: the file did not load\n");
        return 1;
    }

    player.Play();
    std::vector<MIDIEvent> events;
    events.reserve(MIDIFilePlayer::kReservedEvents);
    size_t most = 0;
    auto run = [&](int blocks) {
        const auto start = Steady::now();
        for (int i = 0; i < blocks; ++i) {
            player.fireSyncInfo();
            player.getMIDIEvents(events);
            most = std::max(most, events.size());
            events.clear();
        }
        return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / blocks;
    };
    const double middle = run(300);  // beats 0 to 6
    run(120);                        // through the pile and the end at beat 8
    const double pastEnd = run(1000);
    const double later = run(1000);

    std::fprintf(table, "%-34s %12s\n", "blocks (480 frames, 48 kHz)", "ns per block");
    std::fprintf(table, "%-34s %12.0f\n", "middle of the file", middle);
    std::fprintf(table, "%-34s %12.0f   ratio %.2f\n", "first 1000 after the end", pastEnd, pastEnd / middle);
    std::fprintf(table, "%-34s %12.0f   ratio %.2f\n", "next 1000 after the end", later, later / middle);
    std::fprintf(table, "note-offs on the last tick: %ld; most events in a block: %zu; at the end: %s\n", n, most,
                player.getNormalisedPos() == 1.0 ? "yes" : "no");
    return 0;
}
