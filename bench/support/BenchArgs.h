// Command-line arguments of the benchmarks. Every bench refuses alike: an
// unknown option, a value that is not wholly a number in its range, or an
// argument too many prints the bench's usage on standard error and answers
// exit status 2 before anything is measured. Values are read whole
// ("12abc", "", "0x10" and "1e3" are not counts).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

inline bool isHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// A decimal whole number in [lo, hi].
inline bool parseCount(const char* text, long lo, long hi, long& out) {
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A plain decimal number (digits, at most one point) in [lo, hi].
inline bool parseNumber(const char* text, double lo, double hi, double& out) {
    if (!text || !*text) return false;
    int points = 0, digits = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '.')
            ++points;
        else if (*c >= '0' && *c <= '9')
            ++digits;
        else
            return false;
    }
    if (points > 1 || digits == 0) return false;
    const double v = std::strtod(text, nullptr);
    if (!(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// The refusal: what was wrong, then the usage, on standard error; the
// status to exit with.
inline int refuse(const char* program, const char* what, const char* arg, const char* usage) {
    std::fprintf(stderr, "%s: %s%s%s%s\n%s", program, what, arg ? " '" : "", arg ? arg : "", arg ? "'" : "", usage);
    return 2;
}

}  // namespace bench
