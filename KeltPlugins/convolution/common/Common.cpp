/*
 * Supplies the convolution library with aligned memory, fixed processor answers, decibel
 * conversions and the handler for failed checks. AllocFloats builds on MallocAligned, which first
 * asks allocationShouldFail whether to simulate a failure; that hook shares three atomics with the
 * arming functions. Blocks must go back through FreeAligned, never free, because the pointer
 * malloc gave is stored just below them.
 */
#include "common/Common.h"

#include "common/Check.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace brinmoor::common {

void checkFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "convolution: check failed: %s (%s:%d)\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

namespace {
std::atomic<bool> gArmed{false};
std::atomic<uint64_t> gCount{0};
std::atomic<uint64_t> gFailAt{0};
}  // namespace

void ArmAllocationFailure(uint64_t failAt) {
    // The counter and target are set before the flag, so counting starts from fresh values.
    gCount = 0;
    gFailAt = failAt;
    gArmed = true;
}

void DisarmAllocationFailure() { gArmed = false; }

uint64_t AllocationsSinceArmed() { return gCount; }

bool allocationShouldFail() {
    if (!gArmed.load(std::memory_order_relaxed)) return false;
    const uint64_t c = ++gCount;
    // Equality makes exactly one allocation fail; counts start at 1, so a target of 0 never
    // matches.
    return c == gFailAt.load();
}

void* MallocAligned(size_t size, size_t alignment, size_t offset) {
    if (allocationShouldFail()) return nullptr;
    if (alignment == 0) alignment = 16;
    offset %= alignment;
    if (size > SIZE_MAX - alignment - 8) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + alignment + 8));
    if (!raw) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw) + 8;
    const uintptr_t r = base % alignment;
    // With alignment 16, offset 12 and base % 16 equal to 8, this gives base + 20, and the next
    // line brings it back to base + 4. The result stays below base + alignment, so the block fits.
    uintptr_t result = r == 0 ? base + offset : base + (alignment - r) + offset;
    if (result >= base + alignment) result -= alignment;
    void* rawCopy = raw;
    // Copied bytewise, since an odd offset leaves this slot unaligned.
    std::memcpy(reinterpret_cast<void*>(result - 8), &rawCopy, sizeof rawCopy);
    return reinterpret_cast<void*>(result);
}

void FreeAligned(void* p) {
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(p) - 8, sizeof raw);
    std::free(raw);
}

float* AllocFloats(size_t count, size_t alignment) {
    if (count > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
    void* p = MallocAligned(count * sizeof(float), alignment, 0);
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

int GetSIMDSupportLevel(uint64_t* level) {
    *level = 6;
    return 0;
}

int GetL2CacheInfo(int32_t* lineSize, int32_t* associativity, int32_t* sizeKB) {
    if (lineSize) *lineSize = 64;
    if (associativity) *associativity = 6;
    if (sizeKB) *sizeKB = 128;
    return 0;
}

double DBToEnergy(double dB) { return std::exp(std::log(10.0) * dB / 10.0); }
double EnergyToDB(double energy) { return 10.0 * std::log(energy) / std::log(10.0); }
// The constant is 10^(1/20), so 20 dB gives 10.
double DBToAmplitude(double dB) { return std::pow(1.1220184543019633, dB); }
double AmplitudeToDB(double amplitude) { return 20.0 * std::log(amplitude) / std::log(10.0); }

}  // namespace brinmoor::common
