// The host opcode entry, the application's one way into the host core. Every
// host opcode the application sends goes through hostOpcode, which calls
// engineOpcode unless a test has put a scripted host in its place.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace vantor::samplerapp {

using HostOpcodeFunction = int32_t (*)(int32_t opcode, void* ptr1, void* ptr2, long long1, long long2, long long3,
                                       float fval);

int32_t hostOpcode(int32_t opcode, void* ptr1 = nullptr, void* ptr2 = nullptr, long long1 = 0, long long2 = 0,
                   long long3 = 0, float fval = 0.0f);

// Replaces the host core (null puts engineOpcode back); answers the previous one.
HostOpcodeFunction setHostOpcodeFunction(HostOpcodeFunction f);

}  // namespace vantor::samplerapp
