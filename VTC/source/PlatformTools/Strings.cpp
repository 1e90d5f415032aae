// Text and number helpers: locale-independent number reading, number
// writing, case, trims, comment removal, splitting and replacing.
#include "VTC/StringTools.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks and control bytes skipped before a number; bytes from 0x80 up are
// never skipped.
bool isLeadingBlank(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 1 && u <= 32) || u == 127;
}

// One tenth step in extended precision, rounded back to double: the number
// reader's own rounding, which stored values were produced with.
double tenthOf(double v) { return static_cast<double>(static_cast<long double>(v) * 0.1L); }

}  // namespace

double PStrtod(const char* text, char** end) {
    if (end) *end = const_cast<char*>(text);
    if (!text) return 0.0;

    const char* p = text;
    while (*p && isLeadingBlank(*p)) ++p;

    double sign = 1.0;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        sign = -1.0;
        ++p;
    }

    bool anyDigit = false;
    double value = 0.0;
    while (isDigit(*p)) {
        value = value * 10.0 + (*p - '0');
        anyDigit = true;
        ++p;
    }
    if (*p == '.' || *p == ',') {
        ++p;
        double weight = 0.1;
        while (isDigit(*p)) {
            value += (*p - '0') * weight;
            weight = tenthOf(weight);
            anyDigit = true;
            ++p;
        }
    }
    if (!anyDigit) return 0.0;
    if (end) *end = const_cast<char*>(p);

    if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D') return sign * value;
    const char* q = p + 1;
    bool negativeExponent = false;
    if (*q == '+') {
        ++q;
    } else if (*q == '-') {
        negativeExponent = true;
        ++q;
    }
    if (!isDigit(*q)) return sign * value;

    // The exponent saturates instead of wrapping; scaling stops as soon as
    // the value leaves the range, so even a huge exponent costs a few
    // hundred steps at most.
    int32_t exponent = 0;
    while (isDigit(*q)) {
        int digit = *q - '0';
        if (exponent > (INT32_MAX - digit) / 10)
            exponent = INT32_MAX;
        else
            exponent = exponent * 10 + digit;
        ++q;
    }
    if (end) *end = const_cast<char*>(q);

    // Scaling cannot change a zero mantissa, nor one whose digits already
    // overflowed to infinity (tenths of infinity stay infinite): both skip
    // the loop, which a huge negative exponent would otherwise run for
    // billions of steps.
    if (value == 0.0 || std::isinf(value)) {
        if (std::isinf(value) && !negativeExponent && exponent > 0) {
            errno = ERANGE;
            return sign * 4294967295.0;
        }
        return sign * value;
    }
    if (!negativeExponent) {
        for (int32_t i = 0; i < exponent; ++i) {
            value *= 10.0;
            if (value > DBL_MAX) {
                errno = ERANGE;
                return sign * 4294967295.0;
            }
        }
    } else {
        for (int32_t i = 0; i < exponent; ++i) {
            value = tenthOf(value);
            if (value < DBL_MIN) {
                errno = ERANGE;
                return sign * 0.0;
            }
        }
    }
    return sign * value;
}

bool PStringToDouble(const char* text, double& value) {
    if (!text) return false;
    char* end = nullptr;
    value = PStrtod(text, &end);
    return end != text && *end == '\0';
}

void PDoubleToString(std::string& out, double value, bool forcePoint) {
    // Truncation toward zero to a 64-bit integer; values outside that range
    // (and NaN) take the integer minimum, as the hardware conversion does.
    int64_t truncated = INT64_MIN;
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
        truncated = static_cast<int64_t>(value);
    double fraction = std::fabs(static_cast<double>(truncated) - value);

    const char* format = "%f";
    if (fraction <= DBL_EPSILON)
        format = "%.1f";
    else if (std::fabs(value) >= 1e12 || std::fabs(value) <= 1e-6)
        format = "%.16e";

    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    std::string text;
    if (n >= static_cast<int>(sizeof buffer)) {
        text.resize(static_cast<size_t>(n) + 1);
        std::snprintf(text.data(), text.size(), format, value);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(buffer, static_cast<size_t>(n));
    }
    if (forcePoint)
        for (char& c : text)
            if (c == ',') c = '.';
    out = text;
}

std::string zeroPad(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

void uppercase(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void lowercase(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

namespace {

template <typename Blank>
void trimWith(const std::string& in, std::string& out, bool left, bool right, Blank isBlank) {
    out = in;
    if (left) {
        size_t first = 0;
        while (first < out.size() && isBlank(out[first])) ++first;
        out.erase(0, first);
    }
    if (right) {
        size_t last = out.size();
        while (last > 0 && isBlank(out[last - 1])) --last;
        out.erase(last);
    }
}

bool isSpace(char c) { return c == ' '; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isSignedBlank(char c) { return static_cast<signed char>(c) <= 32; }

}  // namespace

void trim_left(const std::string& in, std::string& out) { trimWith(in, out, true, false, isSpace); }
void trim_right(const std::string& in, std::string& out) { trimWith(in, out, false, true, isSpace); }
void trim_space_tabs(const std::string& in, std::string& out) { trimWith(in, out, true, true, isSpaceOrTab); }
void trim(const std::string& in, std::string& out) { trimWith(in, out, true, true, isSignedBlank); }

void removeComments(std::string& text, std::ostream* diagnostics) {
    // Each pass looks again from just before the last edit: nothing earlier
    // can have changed, and one byte back catches a mark that the edit joined.
    size_t from = 0;
    for (;;) {
        size_t open = text.find("/*", from);
        if (open == std::string::npos) break;
        from = open > 0 ? open - 1 : 0;
        if (open > 0 && text[open - 1] == '/') {
            // "//*" is a line comment: make it "///" and let the line pass
            // below remove it.
            text[open + 1] = '/';
            continue;
        }
        size_t close = text.find("*/", open);
        if (close != std::string::npos) {
            text.erase(open, close + 2 - open);
            continue;
        }
        if (diagnostics) *diagnostics << "removeComments /* comment not closed" << std::endl;
        text.erase(open);
    }
    from = 0;
    for (;;) {
        size_t start = text.find("//", from);
        if (start == std::string::npos) break;
        size_t lineEnd = text.find_first_of("\r\n", start + 2);
        if (lineEnd == std::string::npos) {
            text.erase(start);
        } else {
            text.erase(start, lineEnd - start);
            from = start;
        }
    }
}

void PSimpleStringTokenizer(const std::string& text, const std::string& separator,
                            std::vector<std::string>& pieces) {
    size_t found = separator.empty() ? std::string::npos : text.find(separator);
    if (found == std::string::npos) {
        if (pieces.empty()) pieces.push_back(text);
        return;
    }
    size_t start = 0;
    while (found != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
        found = text.find(separator, start);
    }
    pieces.push_back(text.substr(start));
}

void PStringReplacer(const std::string& text, std::string& out, const std::string& search,
                     const std::string& replacement) {
    std::vector<std::string> pieces;
    PSimpleStringTokenizer(text, search, pieces);
    if (pieces.size() == 1 && pieces[0] == text) {
        out = text;
        return;
    }
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += replacement;
        joined += pieces[i];
    }
    out = joined;
}

std::string PEscapeControlBytes(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}
