// An engine that keeps what a front end hands it, for the tests that must
// see a whole record: the transport record of the first process request
// after each instance creation. The tests read it back through
// keltCapturedSync after loading this object themselves.
#include <cstring>

#include "EngineProtocol.h"

namespace {

int g_instance;        // the one handle this engine gives out
QESyncInfo g_first{};  // the record of the first process request
int g_processCalls = 0;

void keep(const QESyncInfo* sync) {
    if (g_processCalls++ == 0 && sync) std::memcpy(&g_first, sync, sizeof g_first);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t keltOpcode(void*, int32_t opcode, void* p1, void* p2,
                                                                     void* p3, int32_t, int32_t, int32_t, float) {
    switch (opcode) {
        case QSE_INSTANCE_CREATE:
            if (p2) *static_cast<void**>(p2) = &g_instance;
            g_processCalls = 0;
            std::memset(&g_first, 0, sizeof g_first);
            return 0;
        case QSE_PROCESS:
            keep(static_cast<const QESyncInfo*>(p3));
            return 0;
        case QSE_PROCESS_RECORD:
            keep(p1 ? static_cast<const EngineProcessRecord*>(p1)->sync : nullptr);
            return 0;
        default:
            return 0;
    }
}

// Copies the first record since the last creation; answers the number of
// process requests since then (0: none yet, nothing copied).
extern "C" __attribute__((visibility("default"))) int keltCapturedSync(QESyncInfo* out) {
    if (g_processCalls > 0 && out) std::memcpy(out, &g_first, sizeof g_first);
    return g_processCalls;
}
