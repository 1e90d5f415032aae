// Runs the DW replayer's loader over a file and prints what it found: the
// module's fields, the songs and every sample entry. Exit code 0 when the
// scan found samples, 1 when it refused the module.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "flod/DWPlayer.h"

// Reads a whole file into memory, hands it to DWPlayer's loader and prints the fields the loader
// left in the player. Nothing is replayed: the output is a plain dump for comparing what the scan
// found. Bad arguments and files that cannot be opened end the run before the loader is called.
static void usage(FILE* to) {
    std::fprintf(to, "usage: dwinfo <file>\n"
                     "What the DW replayer's loader finds in the file: its fields, songs and\n"
                     "samples. Exit code 1 when it refuses the module, 2 when the file cannot be read.\n");
}

int main(int argc, char** argv) {
    // Help that was asked for goes to standard output with exit code 0; a wrong number of
    // arguments prints the same text as an error with code 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "dwinfo: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::vector<unsigned char> data;
    // An int, because fgetc must be able to return EOF as well as the byte 0xFF; in a char the two
    // could look alike and end the reading early.
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    tessmark_flod_whittaker::DWPlayer player;
    // The buffer is declared before the player and so outlives it, which keeps the bytes valid for
    // as long as the player exists.
    player.loader(tessmark_flod_core::ByteArray(data.data(), data.size(), 0));
    // An empty sample list is the sign of refusal used here, so it is tested before any field is
    // printed.
    if (player.samples.empty()) {
        std::printf("refused\n");
        return 1;
    }
    // The casts to long long make the arguments match %lld whatever integer type the positions
    // have.
    std::printf("variant %d voices %d songs %zu master %d reader %d codes %d %d %d tables %lld %lld %lld\n",
                player.variant, player.voiceCount, player.songs.size(), player.masterVolume,
                player.trackReadLength, player.commandCodes[0], player.commandCodes[1], player.commandCodes[2],
                static_cast<long long>(player.tablePosA), static_cast<long long>(player.tablePosB),
                static_cast<long long>(player.tablePosC));
    std::printf("wave %d center %d range %d %d low %lld high %lld step %d flag %d count %d\n", player.waveSample,
                player.waveCenter, player.waveRangeA, player.waveRangeB, static_cast<long long>(player.waveLow),
                static_cast<long long>(player.waveHigh), player.waveStep, player.flagValue, player.countValue);
    for (const auto& song : player.songs) {
        std::printf("song speed %d delay %d tracks", song.speed, song.delay);
        for (long long t : song.tracks) std::printf(" %lld", t);
        std::printf("\n");
    }
    // Entries that were not filled are printed too, so the printed index stays the position in the
    // player's own list.
    for (size_t i = 0; i < player.samples.size(); ++i) {
        const auto& s = player.samples[i];
        std::printf("sample %zu filled %d length %u rate %d loopptr %d volume %d finetune %d data %lld\n", i,
                    s.filled ? 1 : 0, s.length, s.rate, s.loopPtr, s.volume, s.finetune,
                    static_cast<long long>(s.dataPos));
    }
    return 0;
}
