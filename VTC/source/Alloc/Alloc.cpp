/*
 * Routes allocation calls to the given Allocator, or to the default heap when null; free blocks by
 * the same route.
 */
#include "VTC/Alloc.h"

namespace vantor {

void* THEALLOC(unsigned long size, Allocator* a) { return a ? a->alloc(size) : defaultAlloc(size); }

void* THEREALLOC(void* p, unsigned long size, Allocator* a) {
    return a ? a->realloc(p, size) : defaultRealloc(p, size);
}

void THEFREE(void* p, Allocator* a) {
    if (a)
        a->free(p);
    else
        defaultFree(p);
}

}  // namespace vantor
