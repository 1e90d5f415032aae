// Replaces the C allocation functions and operator new of the program that
// links this object, to count the allocations a thread makes while its
// counting flag is set. The real work goes to glibc's own entry points.
//
// Every function here may run on any thread, before main and inside
// plug-ins' audio callbacks: it keeps only thread-local plain data and
// never allocates itself.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "testhosts/AllocationCounter.h"

#ifdef KELT_ALLOC_COUNTER_DISABLED

extern "C" int kelt_alloc_counter_available(void) { return 0; }
extern "C" void kelt_alloc_counter_begin(void) {}
extern "C" std::size_t kelt_alloc_counter_end(void) { return 0; }

#else

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Initial-exec TLS: touching it never allocates (the program's own block).
__thread bool tCounting __attribute__((tls_model("initial-exec"))) = false;
__thread std::size_t tCount __attribute__((tls_model("initial-exec"))) = 0;

inline void note() {
    if (tCounting) ++tCount;
}

void* alignedNew(std::size_t size, std::size_t align) {
    note();
    if (size == 0) size = 1;
    void* p = __libc_memalign(align, size);
    if (!p) throw std::bad_alloc();
    return p;
}

void* plainNew(std::size_t size) {
    note();
    if (size == 0) size = 1;
    for (;;) {
        void* p = __libc_malloc(size);
        if (p) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}

}  // namespace

extern "C" {

int kelt_alloc_counter_available(void) { return 1; }

void kelt_alloc_counter_begin(void) {
    tCount = 0;
    tCounting = true;
}

std::size_t kelt_alloc_counter_end(void) {
    tCounting = false;
    return tCount;
}

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}

void free(void* p) { __libc_free(p); }

void* memalign(std::size_t align, std::size_t size) {
    note();
    return __libc_memalign(align, size);
}

void* aligned_alloc(std::size_t align, std::size_t size) {
    note();
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size) {
    note();
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
    void* p = __libc_memalign(align, size);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"

void* operator new(std::size_t size) { return plainNew(size); }
void* operator new[](std::size_t size) { return plainNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t a) { return alignedNew(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return alignedNew(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

#endif
