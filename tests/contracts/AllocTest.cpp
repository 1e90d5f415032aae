/*
 * Exercises the allocation hooks and the two-dimensional buffer helpers against an allocator that
 * remembers each pointer still held. After a release or a refused request a test asks that set
 * whether anything is left over. Passing null for the allocator sends the same helpers down their
 * default path.
 */
#include <gtest/gtest.h>

#include <set>

#include "VTC/Alloc.h"

using namespace vantor;

namespace {

// Counts what it hands out; refuses the n-th allocation when asked to.
class CountingAllocator : public Allocator {
public:
    int refuseCall = -1;
    int calls = 0;
    std::set<void*> live;
    void* alloc(unsigned long size) override {
        // The index counts from zero and refused calls count too: 0 refuses the first request, 1
        // the second, and -1 matches none.
        if (calls++ == refuseCall) return nullptr;
        void* p = defaultAlloc(size);
        live.insert(p);
        return p;
    }
    void* realloc(void* p, unsigned long size) override {
        live.erase(p);
        void* q = defaultRealloc(p, size);
        live.insert(q);
        return q;
    }
    void free(void* p) override {
        live.erase(p);
        defaultFree(p);
    }
};

}  // namespace

TEST(Alloc, DefaultAllocIsZeroFilled) {
    unsigned char* p = static_cast<unsigned char*>(defaultAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    defaultFree(p);
}

TEST(Alloc, TwoDimensionalBufferIsOneZeroedBlock) {
    CountingAllocator a;
    float** b = alloc_2d<float>(2, 512, &a);
    ASSERT_NE(b, nullptr);
    // Rows lie back to back, so the loop below can reach both through b[0], up to index 1023.
    EXPECT_EQ(b[1] - b[0], 512);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(b[0][i], 0.0f);
    EXPECT_EQ(a.live.size(), 2u);
    free_2d(b, &a);
    EXPECT_TRUE(a.live.empty());

    float** d = alloc_2d<float>(3, 8, nullptr);  // default allocator
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[2] - d[0], 16);
    free_2d<float>(d, nullptr);
    free_2d<float>(nullptr, nullptr);
}

TEST(Alloc, RefusedPartsLeaveNothingBehind) {
    for (int refuse : {0, 1}) {  // row table, then data block
        CountingAllocator a;
        a.refuseCall = refuse;
        EXPECT_EQ(alloc_2d<float>(2, 512, &a), nullptr);
        EXPECT_TRUE(a.live.empty()) << "refusing allocation " << refuse;
    }
    EXPECT_EQ(alloc_2d<float>(0, 512, nullptr), nullptr);
    // With a 64-bit unsigned long the product 2^124 wraps to 0, so the size has to be rejected
    // before it is multiplied out.
    EXPECT_EQ(alloc_2d<float>(1ul << 62, 1ul << 62, nullptr), nullptr);
}

TEST(Alloc, HooksRouteThroughTheAllocator) {
    CountingAllocator a;
    void* p = THEALLOC(10, &a);
    p = THEREALLOC(p, 100, &a);
    EXPECT_EQ(a.live.count(p), 1u);
    THEFREE(p, &a);
    EXPECT_TRUE(a.live.empty());
    // Reallocating null must act as a plain allocation.
    void* q = THEREALLOC(nullptr, 8, nullptr);
    ASSERT_NE(q, nullptr);
    THEFREE(q, nullptr);
}
