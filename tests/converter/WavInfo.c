/* libsndfile's view of a WAV file for the converter's tests:
 *   wavinfo <file>  ->  "rate R channels C frames F format 0xX loop S E" (loop -1 -1 without one) */
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

static void usage(FILE* to) {
    fprintf(to, "usage: wavinfo <file>\n"
                "libsndfile's view of the file: \"rate R channels C frames F format 0xX loop S E\"\n"
                "(loop -1 -1 without one). Exit code 1 when libsndfile cannot read it.\n");
}

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        printf("unreadable %s\n", sf_strerror(NULL));
        return 1;
    }
    SF_INSTRUMENT inst;
    memset(&inst, 0, sizeof inst);
    long start = -1, end = -1;
    if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0) {
        start = (long)inst.loops[0].start;
        end = (long)inst.loops[0].end;
    }
    printf("rate %d channels %d frames %lld format 0x%x loop %ld %ld\n", info.samplerate, info.channels,
           (long long)info.frames, info.format, start, end);
    sf_close(f);
    return 0;
}
