// Fuzz target: any bytes through the converter's whole loader chain, the
// library's loaders included, as the program offers a module: the data in
// memory and the same bytes behind the file handle. Every extension the
// chain treats apart is tried. Run it with -close_fd_mask=2: the chain's
// diagnostic lines go to standard error.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ModuleFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 24)) return 0;
    for (const char* extension : {"mod", "spl"}) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!f) return 0;
        auto module = std::make_unique<trackport::ModuleFile>();
        if (module->Create(data, static_cast<unsigned>(size), f, extension)) {
            volatile unsigned sink = 0;
            const unsigned first = module->firstSampleSlot();
            for (unsigned slot = first; slot < first + module->m_nSamples && slot < MAX_SAMPLES; ++slot) {
                const MODINSTRUMENT& s = module->Ins[slot];
                if (!s.pSample || !s.nLength) continue;
                const unsigned bytes = (s.uFlags & CHN_16BIT) ? 2 : 1;
                sink = sink + s.pSample[0] + s.pSample[s.nLength * bytes - 1] + module->m_szNames[slot][0];
            }
        }
        module.reset();
        fclose(f);
    }
    return 0;
}
