#pragma once
// Aligned memory, processor and cache queries and decibel conversions of the
// convolution library. Stateless; callable from any thread.
#include <cstddef>
#include <cstdint>

namespace brinmoor::common {

// A block of size bytes whose address is congruent to offset modulo
// alignment (0 means 16). The raw allocation pointer sits in the 8 bytes just
// below the returned address. Null when the system allocator fails.
void* MallocAligned(size_t size, size_t alignment, size_t offset);

// Frees a block from MallocAligned; null does nothing.
void FreeAligned(void* p);

// Stores the vector support bits (6: bits 1 and 2) and returns 0.
int GetSIMDSupportLevel(uint64_t* level);

// Stores the cache line size (64 bytes), 6 and 128 through the non-null
// pointers and returns 0.
int GetL2CacheInfo(int32_t* lineSize, int32_t* associativity, int32_t* sizeKB);

double DBToEnergy(double dB);
double EnergyToDB(double energy);
double DBToAmplitude(double dB);
double AmplitudeToDB(double amplitude);

// Owns one MallocAligned block.
struct AlignedDeleter {
    void operator()(void* p) const { FreeAligned(p); }
};

// MallocAligned of count floats (64-byte aligned unless told otherwise) that
// throws std::bad_alloc instead of returning null.
float* AllocFloats(size_t count, size_t alignment = 64);

// Test hook for the tests that fail a build at each of its allocations:
// once armed, every allocation of the library (MallocAligned, and whatever
// else a test routes through allocationShouldFail) is counted, and the
// failAt-th one (counting from 1; 0 for none) fails. Disarmed by default;
// production code never arms it.
void ArmAllocationFailure(uint64_t failAt);
void DisarmAllocationFailure();
uint64_t AllocationsSinceArmed();
bool allocationShouldFail();

}  // namespace brinmoor::common
