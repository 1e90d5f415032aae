// Fuzz target: any bytes through the DW replayer's loader and ReadDW.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ModuleFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 16 MiB (1 << 24 bytes) are skipped, which bounds the cost of one run.
    if (size == 0 || size > (1u << 24)) return 0;
    auto module = std::make_unique<trackport::ModuleFile>();
    // Create gets neither data nor a file and its result is ignored; the input reaches the module
    // only through ReadDW.
    module->Create(nullptr, 0, nullptr, "dw");
    if (module->ReadDW(data, static_cast<unsigned>(size))) {
        volatile unsigned sink = 0;
        for (unsigned slot = 0; slot < module->m_nSamples && slot < MAX_SAMPLES; ++slot) {
            const MODINSTRUMENT& s = module->Ins[slot];
            // The last byte is at nLength - 1, which treats samples as one byte per frame.
            if (s.pSample && s.nLength) sink = sink + s.pSample[0] + s.pSample[s.nLength - 1];
        }
    }
    return 0;
}
