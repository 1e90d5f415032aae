// An engine that does nothing: creates a handle and answers 0 to every
// request. With it the bench sees the wrapper's own cost alone.
#include <cstdint>

namespace {
int gInstance;
}

extern "C" __attribute__((visibility("default"))) int32_t keltOpcode(void* handle, int32_t opcode, void* p1, void* p2,
                                                                    void* p3, int32_t i1, int32_t i2, int32_t i3,
                                                                    float f) {
    (void)handle, (void)p1, (void)p3, (void)i1, (void)i2, (void)i3, (void)f;
    if (opcode == 9 && p2) *static_cast<void**>(p2) = &gInstance;
    return 0;
}
