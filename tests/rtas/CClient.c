/* A host written in C: loads an RTAS bundle, lists its types, renders one
 * block of a note through each and saves each type's first chunk, using
 * only the C table. Prints one line per step; exit status 0 when every step
 * answered RTAS_OK. */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/rtas/RTASPlugInTable.h"

/* Counts failed calls and silent renders, and decides between exit status 0 and 1. Status 2 is for
   a bundle that could not be used at all. */
static int failures = 0;

/* Only counts a failure, so the remaining steps still run and print. */
static void check(const char* what, int32_t status) {
    printf("%s %d\n", what, (int)status);
    if (status != RTAS_OK) ++failures;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: rtas_c_client BUNDLE\n");
        return 2;
    }
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    RTASNewMachOPlugInProc entry = (RTASNewMachOPlugInProc)dlsym(h, "NewMachOPlugIn");
    RTASCloseMachOPlugInProc close = (RTASCloseMachOPlugInProc)dlsym(h, "CloseMachOPlugIn");
    if (!entry || !close) return 2;
    const RTASPlugInTable* t = entry(NULL);
    /* A larger table is accepted, but the version must match exactly. */
    if (!t || t->size < sizeof(RTASPlugInTable) || t->version != RTAS_TABLE_VERSION) return 2;

    RTASGroupInfo g;
    memset(&g, 0, sizeof g);
    /* Each info structure is zeroed and given its own size before the call that fills it. */
    g.size = sizeof g;
    check("group", t->getGroupInfo(&g));
    printf("types %d names %s\n", (int)g.numTypes, g.plugInNames);

    for (int32_t i = 0; i < g.numTypes; ++i) {
        RTASTypeInfo ty;
        memset(&ty, 0, sizeof ty);
        ty.size = sizeof ty;
        check("type", t->getTypeInfo(i, &ty));
        RTASProcessSetup s = {sizeof(RTASProcessSetup), 48000, 256, 256, 0};
        RTASProcessID p = 0;
        check("create", t->createProcess(i, &s, &p));
        check("init", t->initProcess(p));
        RTASProcessInfo info;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        check("info", t->getProcessInfo(p, &info));

        /* One zeroed block holds all channels, inputs first. With 2 inputs and 2 outputs, outs[1]
           starts at float 768. */
        float* bufs = calloc((size_t)(info.numInputs + info.numOutputs) * 256, sizeof(float));
        float* ins[64];
        float* outs[64];
        for (int c = 0; c < info.numInputs; ++c) ins[c] = bufs + c * 256;
        for (int c = 0; c < info.numOutputs; ++c) outs[c] = bufs + (info.numInputs + c) * 256;
        RTASMIDIEvent on;
        memset(&on, 0, sizeof on);
        on.offset = 0;
        /* Note on, channel 1, note 69 (A at 440 Hz), velocity 100, queued before the render so
           that it sounds in this block. */
        on.bytes[0] = 0x90;
        on.bytes[1] = 69;
        on.bytes[2] = 100;
        check("midi", t->pushMIDI(p, &on, 1));
        check("render", t->render(p, ins, outs, 256));
        float peak = 0.0f;
        for (int f = 0; f < 256; ++f)
            if (fabsf(outs[0][f]) > peak) peak = fabsf(outs[0][f]);
        printf("type %d '%s' outputs %d peak %.3f\n", (int)i, ty.names, (int)info.numOutputs, peak);
        /* Silence fails even when every call answered RTAS_OK. */
        if (!(peak > 0.01f)) ++failures;
        free(bufs);

        RTASChunkInfo ci;
        memset(&ci, 0, sizeof ci);
        ci.size = sizeof ci;
        check("chunk info", t->getChunkInfo(p, 0, &ci));
        /* The size is asked first because the caller owns the buffer; the same bytes are then
           handed back to setChunk. */
        uint32_t size = 0;
        check("chunk size", t->getChunkSize(p, ci.chunkID, &size));
        unsigned char* rec = malloc(size);
        check("chunk", t->getChunk(p, ci.chunkID, rec, size));
        check("chunk back", t->setChunk(p, ci.chunkID, rec, size));
        free(rec);
        check("delete", t->deleteProcess(p));
    }
    /* Before dlclose, which may unmap the code and the table behind t. */
    close();
    dlclose(h);
    printf("failures %d\n", failures);
    return failures ? 1 : 0;
}
