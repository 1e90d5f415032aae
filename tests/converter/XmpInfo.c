/* The independent view of a module for the converter's tests: libxmp's
 * sample table, and optionally each sample's data as it decodes it.
 *   xmpinfo <module> [dump-folder]
 * Prints "type", "samples" and one line per sample; writes <i>.raw (the
 * sample's frames, signed, native order) into the dump folder. */
#include <stdio.h>
#include <string.h>
#include <xmp.h>

static void usage(FILE* to) {
    fprintf(to, "usage: xmpinfo <module> [dump-folder]\n"
                "libxmp's sample table of the module; with a dump folder, each sample's\n"
                "frames as <index>.raw. Exit code 1 when libxmp refuses the module.\n");
}

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        usage(stderr);
        return 2;
    }
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, argv[1]) != 0) {
        printf("refused\n");
        return 1;
    }
    struct xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    struct xmp_module* m = info.mod;
    printf("type %s\nsamples %d\n", m->type, m->smp);
    for (int i = 0; i < m->smp; ++i) {
        struct xmp_sample* s = &m->xxs[i];
        int wide = (s->flg & XMP_SAMPLE_16BIT) != 0;
        printf("sample %d len %d lps %d lpe %d loop %d 16bit %d\n", i, s->len, s->lps, s->lpe,
               (s->flg & XMP_SAMPLE_LOOP) != 0, wide);
        if (argc > 2 && s->data && s->len > 0) {
            char path[4096];
            snprintf(path, sizeof path, "%s/%d.raw", argv[2], i);
            FILE* f = fopen(path, "wb");
            if (f) {
                fwrite(s->data, wide ? 2 : 1, (size_t)s->len, f);
                fclose(f);
            }
        }
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return 0;
}
