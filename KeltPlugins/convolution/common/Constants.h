#pragma once
// The convolution library's constants: block lengths and the limits that the
// pieces check.
#include <cstdint>

namespace brinmoor::convolution {

// Block length of the direct and first frequency-domain stages; smallest
// impulse response of the short master and of the head parser.
inline constexpr uint64_t BASE_BUFFER_SIZE = 32;
// Smallest impulse response of the mid-short pieces.
inline constexpr uint64_t MIDSHORT_BUFFER_SIZE = 128;
// Block length of the second (Karatsuba) stage.
inline constexpr uint64_t STAGE2_BUFFER_SIZE = 1024;
// The buffered 16-way convolver needs more than
// BUFFERED_PARTITIONS * STAGE2_BUFFER_SIZE samples of tail.
inline constexpr uint64_t BUFFERED_PARTITIONS = 4;
// Floats per vector.
inline constexpr uint64_t SIMD_VECTOR_ELEMENTS = 4;
// Levels of the nested filter hierarchy.
inline constexpr uint64_t MAX_FILTER_LEVELS = 16;
// Starting envelope levels of the variable-decay parsers: 2^-50 and 2^50.
inline constexpr double INPUT_ENV_START_LEVEL = 8.881784197001252e-16;
inline constexpr double OUTPUT_ENV_START_LEVEL = 1125899906842624.0;

}  // namespace brinmoor::convolution
