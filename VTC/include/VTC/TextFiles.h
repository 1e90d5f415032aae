#pragma once
// Whole-file readers of the common library: lines with any line-end
// convention, key/value files, byte-order marks and whole binary files.
// No state, no locks, nothing throws or logs: failures are the results.
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

// The encoding a byte-order mark names; UNICODE_NONE when none was found.
enum UNICODE_ENCODING : uint32_t {
    UNICODE_UTF8 = 0,      // EF BB BF
    UNICODE_UTF16BE = 1,   // FE FF
    UNICODE_UTF16LE = 2,   // FF FE
    UNICODE_UTF32BE = 3,   // 00 00 FE FF
    UNICODE_UTF32LE = 4,   // FF FE 00 00
    UNICODE_UTF7 = 5,      // 2B 2F 76
    UNICODE_UTF1 = 6,      // F7 64 4C
    UNICODE_UTFEBCDIC = 7, // DD 73 66 73
    UNICODE_SCSU = 8,      // 0E FE FF
    UNICODE_BOCU1 = 9,     // FB EE 28
    UNICODE_NONE = 10
};

// Reads one line ending in LF, CR LF or a lone CR; the line end is not
// stored. True when a line was read: a non-empty one, or an empty one that
// a line end closed. False (with an empty line) once nothing more can be
// read, at the end of the stream or on a stream that has failed.
bool getLine(std::istream& in, std::string& line);

// Appends every line of the file (empty ones included, a byte-order mark
// kept as it is). False, with nothing appended, when the file cannot be
// opened.
bool textInternalize(const std::string& path, std::vector<std::string>& lines);

// Reads "key<separator>value" lines into the map (added to, never cleared):
// the first separator splits, key and value are passed through trim, a later
// line replaces an earlier value, lines without the separator are skipped.
// False when the file cannot be opened.
bool createStringMap(const std::string& path, std::map<std::string, std::string>& map, char separator);

// Looks for a byte-order mark in the file's first four bytes (a file shorter
// than four bytes has none). On a mark: true, `encoding` and `markLength`
// set. Otherwise false with `encoding` = UNICODE_NONE and `markLength`
// untouched. FF FE 00 00 counts as UTF-32 little-endian.
bool getUnicodeEncoding(const std::string& path, UNICODE_ENCODING& encoding, uint64_t& markLength);

// Reads the whole regular file into a new buffer of size + `extra` bytes, the
// extra bytes zero (one makes the contents a terminated text). `size`
// receives the file's length (0 when it cannot be opened). Null on failure;
// release the buffer with binFileFree.
char* binFileInternalize(const std::string& path, uint64_t& size, uint64_t extra);
void binFileFree(char* buffer);

namespace vantor {
using ::binFileFree;
using ::binFileInternalize;
using ::createStringMap;
using ::getLine;
using ::getUnicodeEncoding;
using ::textInternalize;
}  // namespace vantor
