// Fuzz target: any bytes through the MMCMP unpacker alone. A file it takes
// unpacks to exactly its declared size; a refusal says why and leaves
// nothing. The module chain target reaches the unpacker too, with the
// loaders behind it; this one spends all its time in the blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MMCMP.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> out;
    std::string why;
    switch (trackport::unpackMMCMP(data, size, out, why)) {
    case trackport::MMCMPResult::NotPacked:
        if (!out.empty() || !why.empty()) std::abort();
        break;
    case trackport::MMCMPResult::Unpacked: {
        const uint32_t declared = static_cast<uint32_t>(data[14]) | (static_cast<uint32_t>(data[15]) << 8) |
                                  (static_cast<uint32_t>(data[16]) << 16) | (static_cast<uint32_t>(data[17]) << 24);
        if (out.size() != declared || !why.empty()) std::abort();
        break;
    }
    case trackport::MMCMPResult::Broken:
        if (!out.empty() || why.empty()) std::abort();
        break;
    }
    return 0;
}
