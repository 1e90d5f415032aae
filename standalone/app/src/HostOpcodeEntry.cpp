/*
 * Sends engine calls through one replaceable function pointer, engineOpcode by default. Setting
 * null restores that default, and the setter returns the previous function for a later restore.
 */
#include "HostOpcodeEntry.h"

#include "EngineOpcodes.h"

namespace vantor::samplerapp {

namespace {
HostOpcodeFunction g_host = &engineOpcode;
}

int32_t hostOpcode(int32_t opcode, void* ptr1, void* ptr2, long long1, long long2, long long3, float fval) {
    return g_host(opcode, ptr1, ptr2, long1, long2, long3, fval);
}

HostOpcodeFunction setHostOpcodeFunction(HostOpcodeFunction f) {
    HostOpcodeFunction previous = g_host;
    g_host = f ? f : &engineOpcode;
    return previous;
}

}  // namespace vantor::samplerapp
