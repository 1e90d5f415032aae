#pragma once
// Text and number helpers of the common library. Texts are byte strings
// (UTF-8 in practice) handled byte by byte; nothing here decodes UTF-8.
// Functions taking an input and an output string copy the input first, so
// both may be the same string. Vectors passed in are appended to, never
// cleared. No state, no locks, nothing throws.
#include <ostream>
#include <string>
#include <vector>

// Reads a decimal number from the start of `text` without looking at the
// process locale: leading blanks and control bytes, an optional sign,
// digits, '.' or ',' as the separator, and an exponent introduced by e, E,
// d or D. `*end` (when given) receives where reading stopped: the start of
// the text when no digit was read. Exponent scaling that leaves the double
// range sets errno to ERANGE and gives +-4294967295.0 (overflow) or 0
// (underflow); other inputs leave errno alone.
double PStrtod(const char* text, char** end = nullptr);

// PStrtod over the whole text: true only when at least one character was
// taken and the text was read to its end. `value` receives the number in
// every case but a null text, which answers false and leaves it alone.
bool PStringToDouble(const char* text, double& value);

// Writes `value` as text: integral values as "%.1f", very large or very
// small ones as "%.16e", the rest as "%f". The current locale decides the
// decimal separator; `forcePoint` turns every ',' into '.'.
void PDoubleToString(std::string& out, double value, bool forcePoint);

// n as "%02d" ("07", "42", "123", "-5").
std::string zeroPad(int n);

// Byte-wise toupper/tolower of the C library (ASCII letters change).
void uppercase(const std::string& in, std::string& out);
void lowercase(const std::string& in, std::string& out);

// trim_left/trim_right: leading/trailing spaces. trim_space_tabs: leading,
// then trailing, spaces and tabs. trim: leading, then trailing, bytes that
// are at most 32 read as signed chars, which takes the control bytes, the
// space and every byte from 0x80 up (callers rely on that).
void trim_left(const std::string& in, std::string& out);
void trim_right(const std::string& in, std::string& out);
void trim_space_tabs(const std::string& in, std::string& out);
void trim(const std::string& in, std::string& out);

// Removes block comments, then line comments, in place. Quotes are not
// recognised. An unclosed block comment runs to the end of the text and
// writes "removeComments /* comment not closed" to `diagnostics` when given.
void removeComments(std::string& text, std::ostream* diagnostics);

// Appends the pieces of `text` between occurrences of `separator` (the whole
// string, left to right, no overlap), empty pieces included. Without an
// occurrence (an empty separator never occurs) the whole text is appended
// only when `pieces` is empty.
void PSimpleStringTokenizer(const std::string& text, const std::string& separator,
                            std::vector<std::string>& pieces);

// `out` = `text` with every non-overlapping occurrence of `search` replaced
// by `replacement`; an empty search text occurs nowhere.
void PStringReplacer(const std::string& text, std::string& out, const std::string& search,
                     const std::string& replacement);

// `text` with every control byte (0x00 to 0x1F and 0x7F) written as a
// two-character escape (a backslash and n, r or t) for a line feed, carriage
// return or tab, else as a backslash, 'x' and two lower-case hex digits; a
// backslash itself is doubled, so an escape never reads like text that held
// those characters. Log lines pass their text through it, so a name holding
// a line end can never split a line or forge one. Other bytes, UTF-8
// included, stay as they are.
std::string PEscapeControlBytes(const std::string& text);

namespace vantor {
using ::lowercase;
using ::PEscapeControlBytes;
using ::PDoubleToString;
using ::PSimpleStringTokenizer;
using ::PStringReplacer;
using ::PStringToDouble;
using ::PStrtod;
using ::removeComments;
using ::trim;
using ::trim_left;
using ::trim_right;
using ::trim_space_tabs;
using ::uppercase;
using ::zeroPad;
}  // namespace vantor
