#pragma once
// Checks that guard the library's buffers against a caller's misuse (wrong
// lengths, stages or positions). They stay on in every build: a failed check
// prints its expression and stops the process, since going on would read or
// write outside the buffers.

namespace brinmoor::common {
[[noreturn]] void checkFailed(const char* expression, const char* file, int line);
}

#define BRINMOOR_CHECK(expr) \
    ((expr) ? static_cast<void>(0) : ::brinmoor::common::checkFailed(#expr, __FILE__, __LINE__))
