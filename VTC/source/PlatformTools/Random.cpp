#include <cstdint>
#include <cstdlib>

#include "VTC/PlatformMessages.h"

// The C library's generator gives 0 .. 2147483647; the factors are the
// doubles nearest 1/2147483647 and 2/2147483647, so both ends are reached.
void Psrand(unsigned long seed) { std::srand(static_cast<unsigned>(static_cast<uint32_t>(seed))); }

double PUrand() { return static_cast<double>(std::rand()) * 4.656612875245797e-10; }

double PBrand() { return static_cast<double>(std::rand()) * 9.313225750491594e-10 - 1.0; }

float PUrandf() { return static_cast<float>(PUrand()); }

float PBrandf() { return static_cast<float>(PBrand()); }
