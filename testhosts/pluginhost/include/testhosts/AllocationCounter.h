#pragma once
// Counting heap allocations made by the calling thread, for the checks of
// the plug-in host. The counter is an object file (testhost_alloc_counter)
// that replaces malloc, calloc, realloc, the aligned forms and operator new
// in the program that links it: only the tests and kelt-host do. Elsewhere
// (and in sanitizer builds, whose runtime owns malloc) these functions are
// absent or answer "unavailable", and the host skips the check.
#include <cstddef>

extern "C" {
// 1 when counting works in this program.
int kelt_alloc_counter_available(void) __attribute__((weak));
// Starts counting the calling thread's allocations from 0.
void kelt_alloc_counter_begin(void) __attribute__((weak));
// Stops counting; answers the number of allocations since begin.
std::size_t kelt_alloc_counter_end(void) __attribute__((weak));
}

namespace platform {

inline bool allocationCounterAvailable() {
    return kelt_alloc_counter_available != nullptr && kelt_alloc_counter_available() != 0;
}

}  // namespace platform
