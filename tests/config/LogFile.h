/*
 * Splits the text of a log into lines and judges each line by its form, since thread numbers,
 * times and addresses change from run to run. A caller cuts off the end mark, calls lines, and
 * passes a line to textOf, which checks the level and the two number fields and hands back the
 * rest. That rest goes to the header, footer or address checks, or is compared directly by isLine.
 * The functions share no state and report a mismatch as false.
 */
#pragma once
// Helpers for reading log files in the tests.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace logfile {

// A line end at the end of the text adds no empty line: "a\nb\n" and "a\nb" both give two lines.
// Carriage returns stay in the line.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline bool allDigits(const std::string& s, size_t from, size_t count) {
    // An empty range is refused, so textOf rejects a line with an empty field such as "I::2:x".
    if (from + count > s.size() || count == 0) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The text of a log line "<level>:<thread>:<time>:<text>", or false when the
// line is not one.
inline bool textOf(const std::string& line, char level, std::string& text) {
    if (line.size() < 2 || line[0] != level || line[1] != ':') return false;
    size_t pos = 2;
    // Only the thread and time fields are consumed, so the text may hold colons itself:
    // "E:1:2:a:b" gives "a:b". On failure the caller's string is left as it was.
    for (int field = 0; field < 2; ++field) {
        size_t colon = line.find(':', pos);
        if (colon == std::string::npos || !allDigits(line, pos, colon - pos)) return false;
        pos = colon + 1;
    }
    text = line.substr(pos);
    return true;
}

inline bool isLine(const std::string& line, char level, const std::string& expectedText) {
    std::string text;
    return textOf(line, level, text) && text == expectedText;
}

inline bool oneOf(const std::string& s, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (s == n) return true;
    return false;
}

inline bool isMonth(const std::string& s) {
    return oneOf(s, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
}

// asctime's text, "Thu Aug  5 09:03:07 2010", with sep between the time's fields.
inline bool isStamp(const std::string& s, char sep) {
    // The length is tested first, which keeps the fixed positions after it in range. A day below
    // 10 has a blank at position 8.
    return s.size() == 24 && oneOf(s.substr(0, 3), {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) &&
           s[3] == ' ' && isMonth(s.substr(4, 3)) && s[7] == ' ' && (s[8] == ' ' || allDigits(s, 8, 1)) &&
           allDigits(s, 9, 1) && s[10] == ' ' && allDigits(s, 11, 2) && s[13] == sep && allDigits(s, 14, 2) &&
           s[16] == sep && allDigits(s, 17, 2) && s[19] == ' ' && allDigits(s, 20, 4);
}

// The compiler's date, "Aug  3 2010".
inline bool isBuildDate(const std::string& s) {
    return s.size() == 11 && isMonth(s.substr(0, 3)) && s[3] == ' ' && (s[4] == ' ' || allDigits(s, 4, 1)) &&
           allDigits(s, 5, 1) && s[6] == ' ' && allDigits(s, 7, 4);
}

// "<path> opened on: <stamp with '_'> BUILD:<date>"
inline bool isHeader(const std::string& text, const std::string& path) {
    const std::string head = path + " opened on: ";
    // After the path come a stamp of 24 characters, " BUILD:" with 7 and a date of 11, so the date
    // starts 31 past the head.
    return text.size() == head.size() + 24 + 7 + 11 && text.compare(0, head.size(), head) == 0 &&
           isStamp(text.substr(head.size(), 24), '_') && text.compare(head.size() + 24, 7, " BUILD:") == 0 &&
           isBuildDate(text.substr(head.size() + 31));
}

// "<path> closed on: <stamp with ':'>"
inline bool isFooter(const std::string& text, const std::string& path) {
    const std::string head = path + " closed on: ";
    return text.size() == head.size() + 24 && text.compare(0, head.size(), head) == 0 &&
           isStamp(text.substr(head.size()), ':');
}

// "0x<hex digits>" followed by rest.
inline bool isAddressThen(const std::string& text, const std::string& rest) {
    if (text.compare(0, 2, "0x") != 0) return false;
    size_t i = 2;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit must follow "0x". The loop takes every hex digit it meets, so rest must
    // not begin with one: " failed" works because of its leading blank.
    return i > 2 && text.substr(i) == rest;
}

}  // namespace logfile
