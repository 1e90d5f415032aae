/*
 * Heap functions over the C library: new blocks arrive zeroed, bytes added by realloc don't.
 */
#include "VTC/DefaultAlloc.h"

#include <cstdlib>

namespace vantor {

void* defaultAlloc(size_t size) { return std::calloc(size, 1); }

void defaultFree(void* p) { std::free(p); }

void* defaultRealloc(void* p, size_t size) { return std::realloc(p, size); }

}  // namespace vantor
