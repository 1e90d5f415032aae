#pragma once
// Allocation hooks for the standalone's sample buffers: each takes an
// optional Allocator and falls back to the default allocation functions
// (whose alloc returns zero-filled memory). alloc_2d/free_2d manage a
// rows x columns buffer as one data block plus a row table.
#include <cstddef>

#include "VTC/DefaultAlloc.h"

namespace vantor {

class Allocator {
public:
    virtual ~Allocator() = default;
    virtual void* alloc(unsigned long size) = 0;
    virtual void* realloc(void* p, unsigned long size) = 0;
    virtual void free(void* p) = 0;
};

void* THEALLOC(unsigned long size, Allocator* a);
void* THEREALLOC(void* p, unsigned long size, Allocator* a);
void THEFREE(void* p, Allocator* a);

// Row i starts columns elements after row i - 1, all in one block. Needs at
// least one row: with rows == 0 (or a size that overflows) the answer is NULL.
template <typename T>
T** alloc_2d(unsigned long rows, unsigned long columns, Allocator* a) {
    if (rows == 0) return nullptr;
    if (rows > static_cast<unsigned long>(-1) / sizeof(T*)) return nullptr;
    if (columns != 0 && rows > static_cast<unsigned long>(-1) / columns / sizeof(T)) return nullptr;
    T** table = static_cast<T**>(THEALLOC(rows * sizeof(T*), a));
    if (!table) return nullptr;
    T* data = static_cast<T*>(THEALLOC(rows * columns * sizeof(T), a));
    if (!data) {
        THEFREE(table, a);
        return nullptr;
    }
    table[0] = data;
    for (unsigned long i = 1; i < rows; ++i) table[i] = table[i - 1] + columns;
    return table;
}

template <typename T>
void free_2d(T** buffer, Allocator* a) {
    if (!buffer) return;
    THEFREE(buffer[0], a);
    THEFREE(buffer, a);
}

}  // namespace vantor
