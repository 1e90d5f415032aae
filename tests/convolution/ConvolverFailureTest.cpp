// A master whose construction fails at any of its allocations frees all it
// built (LeakSanitizer reports the rest when the program ends) and the
// exported init function answers 2, leaving the handle alone.
#include "MasterHarness.h"

#include "common/Common.h"
#include "convolution/ConvolverAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// This program's operator new takes part in the failure hook, so the
// library's ordinary allocations (pieces made with new) fail too.
void* operator new(std::size_t size) {
    if (brinmoor::common::allocationShouldFail()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (brinmoor::common::allocationShouldFail()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace brinmoor::common;
using namespace convtest;

TEST(convolver_failure, EveryAllocationOfABuildMayFail) {
    struct Row {
        const char* name;
        unsigned long length;
        bool vardecay;
    };
    const Row rows[] = {{"blocks of 4", 12, false}, {"blocks of 8", 50, false}, {"short", 300, false},
                        {"mid-short", 3000, false}, {"long", 6000, false},     {"long, buffered", 17000, false},
                        {"variable decay", 2000, true}};
    for (const Row& r : rows) {
        const auto h = decayingNoise(r.length, 3);
        auto build = [&](void** handle) {
            if (r.vardecay)
                return vuroInitConvolverVariableDecayStereo(
                    h.data(), h.data(), r.length, 512,
                    reinterpret_cast<brinmoor::convolution::ConvolverMasterVardecay**>(handle));
            return vuroInitConvolverStereo(h.data(), h.data(), r.length, 512,
                                           reinterpret_cast<brinmoor::convolution::ConvolverMaster**>(handle));
        };
        auto end = [&](void* handle) {
            if (r.vardecay)
                vuroEndConvolverVariableDecay(static_cast<brinmoor::convolution::ConvolverMasterVardecay*>(handle));
            else
                vuroEndConvolver(static_cast<brinmoor::convolution::ConvolverMaster*>(handle));
        };
        // Count the allocations of one build.
        void* handle = nullptr;
        ArmAllocationFailure(0);
        ASSERT_EQ(build(&handle), 0) << r.name;
        const uint64_t count = AllocationsSinceArmed();
        DisarmAllocationFailure();
        end(handle);
        ASSERT_GT(count, 0u);
        std::printf("  %-16s %llu allocations\n", r.name, (unsigned long long)count);
        for (uint64_t n = 1; n <= count; ++n) {
            void* sentinel = reinterpret_cast<void*>(0x1234);
            ArmAllocationFailure(n);
            const int code = build(&sentinel);
            DisarmAllocationFailure();
            EXPECT_EQ(code, 2) << r.name << ", allocation " << n;
            EXPECT_EQ(sentinel, reinterpret_cast<void*>(0x1234)) << r.name << ", allocation " << n;
            if (code == 0) end(sentinel);
        }
    }
}
