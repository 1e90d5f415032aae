#pragma once
// Checks a property-list file's bytes against the store's limits before the
// parser sees them: nesting depth and the number of values the parser would
// build. The parser copies every shared reference of a binary file and its
// own checks cost time in the square of the depth, so a small hostile file
// could otherwise take gigabytes or minutes.
#include <cstddef>
#include <string>

namespace platform {
namespace prefs {

// True when the bytes are within maxDepth and maxValues; otherwise false
// with the reason in why. A binary file whose structure cannot be followed
// (offsets outside the file, a container that holds itself) is refused as
// well, and so is an integer the parser would read as another number: one
// beyond 64 bits in either form, and in XML any text but a plain decimal or
// hexadecimal number (a leading 0, an exponent, trailing letters, nothing);
// an XML text is otherwise only scanned for its tags, the parser judges the
// rest. malformed tells the refusals of a file
// that cannot be read as it stands from those beyond the limits.
bool plistWithinLimits(const char* bytes, size_t size, int maxDepth, size_t maxValues, std::string& why,
                       bool& malformed);

}  // namespace prefs
}  // namespace platform
