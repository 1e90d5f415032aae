#pragma once
// The plug-in SDK's allocation functions, also behind the standalone's
// buffer hooks. defaultAlloc returns zero-filled memory.
#include <cstddef>

namespace vantor {
void* defaultAlloc(size_t size);
void defaultFree(void* p);
void* defaultRealloc(void* p, size_t size);
}  // namespace vantor
