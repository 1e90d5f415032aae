#pragma once
// Compression and digest entry points. The versions in the common library
// are stand-ins that do nothing (library vtc_compress_stubs); a program
// that needs the real thing links its own functions of the same names
// instead. Callers must accept the stand-in answers wherever they are
// linked. The working versions (library vtc_compress_cryptopp) answer false
// and an empty text where the file cannot be read or written.
#include <string>

// Upper bound of the deflate output of n input bytes:
// n + (n >> 12) + (n >> 14) + 11.
unsigned long PcompressBound(unsigned long n);

// Gzips `source` into `destination`. Stand-in: touches nothing, answers false.
bool PGzipFile(const std::string& source, const std::string& destination);

// Digest of the file at `path` as text. Stand-in: answers "DUMMYMD5" for any
// path without reading it.
std::string PcalcMD5(const std::string& path);

namespace vantor {
using ::PcalcMD5;
using ::PcompressBound;
using ::PGzipFile;
}  // namespace vantor
