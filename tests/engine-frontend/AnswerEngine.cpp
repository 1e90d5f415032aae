// An engine that answers every request with the number in
// KELT_TEST_ENGINE_ANSWER (0 when unset) and appends each request's opcode,
// one a line, to the file KELT_TEST_ENGINE_CALLS names. Creation still
// hands out a handle, so a front end goes on with an instance whose every
// request fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EngineProtocol.h"

namespace {

int g_instance;  // the one handle this engine gives out

int32_t answer() {
    const char* v = std::getenv("KELT_TEST_ENGINE_ANSWER");
    return v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0;
}

void note(int32_t opcode) {
    const char* path = std::getenv("KELT_TEST_ENGINE_CALLS");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%d\n", static_cast<int>(opcode));
        std::fclose(f);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t keltOpcode(void*, int32_t opcode, void* p1, void* p2,
                                                                     void*, int32_t, int32_t, int32_t, float) {
    note(opcode);
    if (opcode == QSE_INSTANCE_CREATE && p2) *static_cast<void**>(p2) = &g_instance;
    if (opcode == QSE_VERSION_GET && p1) std::strcpy(static_cast<char*>(p1), "1026");
    return answer();
}
