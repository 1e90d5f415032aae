#pragma once
// Pattern files: the code bytes a pattern generator plays, read once per
// instance from the file its init text names.
//
// The format follows the file name's extension (case-sensitive) and the
// instance's encoding:
//   "dmc"          delta-modulation bit stream, 8 codes (0..63) per byte
//   "bin", "brr"   raw bytes, one code per byte
//   other, delta   8-bit samples followed by a 6-bit up/down counter
//   other, plain   8-bit samples, each shifted down to its top `bits` bits
// No format has a header; the file is read whole. Called from the engine's
// control thread (plug-in init), never from the audio thread.
#include <cstdint>

namespace raro {

// Largest pattern file read. Real patterns are a few kilobytes (a sample of a
// few seconds at most); a delta-modulation file becomes eight codes per
// byte, so this bounds an instance's pattern at 64 MiB. Larger files are
// refused like unreadable ones: the instance's init fails.
constexpr unsigned long kMaxPatternFileBytes = 8ul * 1024 * 1024;

// How a pattern file of no known extension is decoded.
enum Encoding : int32_t {
    ENCODING_PLAIN = 0,  // top bits of each byte
    ENCODING_DELTA = 1,  // 6-bit counter following the samples
    ENCODING_BRR = 2,    // as plain; used by the BRR generator's own files
};

// Reads and decodes the pattern file at path. Returns a new array (release
// with delete[]) holding `length` codes, or null when the file cannot be
// opened, is not a regular file, is larger than kMaxPatternFileBytes, or
// reads short. On failure length is 0,
// except for a short read of a sample file, where it keeps the file size.
unsigned char* read_pulse_file(const char* path, unsigned long& length, unsigned char bits, Encoding encoding);

// Decoders, exposed for the generators that build patterns in memory.
// decodeDMC writes 8 * count codes into out.
void decodeDMC(const unsigned char* in, unsigned long count, unsigned char* out);
void decodeDelta(unsigned char* bytes, unsigned long count);
void decodeShift(unsigned char* bytes, unsigned long count, unsigned char bits);

}  // namespace raro
