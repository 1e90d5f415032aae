// Fuzz target: any bytes as a chunk file, read chunk by chunk and whole.
#include <cstdint>
#include <cstdio>

#include "VTC/IFFTree.h"

namespace {

// Walks the tree depth first. The budget is shared by reference across the whole recursion, so it
// bounds the total number of chunks visited as well as the depth.
void touch(vantor::IFFTree& tree, const vantor::IFFTreeNode* node, int& budget) {
    for (const vantor::IFFTreeNode* child : node->children) {
        if (--budget < 0) return;
        const unsigned char* bytes = tree.GetChunkPtr(child, false);
        volatile unsigned char sink = 0;
        // Reading the first and last byte lets a sanitizer catch a chunk whose size exceeds its
        // memory; volatile keeps the reads from being optimised away.
        if (bytes && child->size) sink = sink + bytes[0] + bytes[child->size - 1];
        // Releases only on odd budgets, so both released and unreleased chunks are present when
        // the tree is destroyed.
        if (budget & 1) tree.ReleaseChunkPtr(bytes);
        touch(tree, child, budget);
    }
}

void parse(const uint8_t* data, size_t size, bool wholeFile) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    {
        // The inner scope destroys the tree before its stream is closed.
        vantor::IFFTree tree("dummy", f);
        if (tree.process()) {
            unsigned long bytes = 0;
            if (!wholeFile || tree.prepForAccess(vantor::IFF_LOAD_WHOLE_FILE, bytes)) {
                int budget = 4096;
                touch(tree, tree.getRoot(), budget);
            }
        }
    }
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's messages would drown the fuzzer's.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    parse(data, size, false);
    parse(data, size, true);
    return 0;
}
