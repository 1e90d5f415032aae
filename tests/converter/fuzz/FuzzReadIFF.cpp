// Fuzz target: any bytes through the 8SVX loader, as an ".8svx" file and as
// a ".spl" file (whose non-IFF data becomes a raw sample).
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
    for (const char* extension : {"8svx", "spl"}) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!f) return 0;
        auto module = std::make_unique<trackport::ModuleFile>();
        module->Create(nullptr, 0, f, extension);
        if (module->ReadIFF(data, static_cast<unsigned>(size))) {
            volatile unsigned sink = 0;
            for (unsigned slot = 0; slot < module->m_nSamples && slot < MAX_SAMPLES; ++slot) {
                const MODINSTRUMENT& s = module->Ins[slot];
                if (s.pSample && s.nLength) sink = sink + s.pSample[0] + s.pSample[s.nLength - 1];
            }
        }
        module.reset();
        fclose(f);
    }
    return 0;
}
