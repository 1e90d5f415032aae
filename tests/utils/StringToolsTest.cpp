// Strings and numbers: the number reader against glibc strtod, the number
// writer against Python's % formatting, and tables of the text helpers.
#include "VTC/StringTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

#include "TestEnv.h"

namespace {

// Distance in units in the last place between two finite doubles.
uint64_t ulpDistance(double a, double b) {
    // A set sign bit makes the raw integer negative and running the wrong way, so min - i flips
    // it: -0.0 becomes 0, the same as +0.0, and the smallest negative denormal becomes -1.
    // Neighbouring doubles then differ by one, even across zero.
    auto ordered = [](double d) {
        int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    // The gap between two values of opposite sign can exceed INT64_MAX, so the subtraction is done
    // in uint64_t, larger minus smaller, where it cannot overflow.
    int64_t x = ordered(a), y = ordered(b);
    return x > y ? static_cast<uint64_t>(x) - static_cast<uint64_t>(y)
                 : static_cast<uint64_t>(y) - static_cast<uint64_t>(x);
}

struct StrtodCase {
    const char* text;
    double value;
    size_t end;  // offset where reading stopped
    bool range;  // errno set to ERANGE
};

TEST(PStrtod, ReadsNumbersAndStopsWhereTheyEnd) {
    // 401 integer digits overflow to infinity before any exponent is read.
    static const std::string hugeDown = "1" + std::string(400, '0') + "e-99999999999";
    // The table below holds bare c_str() pointers, so both strings must outlive it. The two differ
    // only in their exponents, yet the negative one leaves infinity without a range error while
    // the positive one ends in the clamped value with ERANGE.
    static const std::string hugeUp = "1" + std::string(400, '0') + "e5";
    const double inf = std::numeric_limits<double>::infinity();
    // The expectations depart from strtod in several ways: a comma works as a decimal point, d and
    // D introduce an exponent, control bytes count as leading blanks, and overflow gives plus or
    // minus 4294967295 instead of HUGE_VAL. An exponent mark without digits is handed back, so
    // "1e+" ends at offset 1. If no digit is found, the end is the start of the text, before any
    // blanks or sign.
    const StrtodCase cases[] = {
        {"  -12.5e2xyz", -1250.0, 9, false},
        {"1,5", 1.5, 3, false},
        {"5.", 5.0, 2, false},
        {".5", 0.5, 2, false},
        {"12d3", 12000.0, 4, false},
        {"12D-1", 1.2, 5, false},
        {"1e", 1.0, 1, false},
        {"1e+", 1.0, 1, false},
        {"1E+2", 100.0, 4, false},
        {"+7", 7.0, 2, false},
        {"abc", 0.0, 0, false},
        {"-", 0.0, 0, false},
        {" .", 0.0, 0, false},
        {"", 0.0, 0, false},
        {"\x01\x7f\t\n 3", 3.0, 6, false},
        {"\xc2\xa0" "3", 0.0, 0, false},  // bytes from 0x80 up are not blanks
        {"1e400", 4294967295.0, 5, true},
        {"-1e400", -4294967295.0, 6, true},
        {"1e-400", 0.0, 6, true},
        {"0e-5", 0.0, 4, false},
        {"0e999999999", 0.0, 11, false},
        {"1e99999999999999999999", 4294967295.0, 22, true},
        {"1e-99999999999999999999", 0.0, 23, true},
        {"1e22", 1e22, 4, false},
        {"2.5e-1", 0.25, 6, false},
        {hugeDown.c_str(), inf, hugeDown.size(), false},
        {hugeUp.c_str(), 4294967295.0, hugeUp.size(), true},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the 400-digit texts do not flood a failure message.
        SCOPED_TRACE(std::string(c.text).substr(0, 40));
        char* end = nullptr;
        // Successful calls do not reset errno, so a range error from an earlier row would
        // otherwise show up in this one.
        errno = 0;
        double v = PStrtod(c.text, &end);
        EXPECT_EQ(errno == ERANGE, c.range);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
        // Zero is compared exactly, because within 2 ulp a tiny denormal would pass for it. The ==
        // also accepts -0.0.
        if (c.value == 0.0)
            EXPECT_EQ(v, 0.0);
        else
            EXPECT_LE(ulpDistance(v, c.value), 2u) << v;
    }
}

TEST(PStrtod, NullTextReadsNothing) {
    // A non-null starting value shows that the call really stores a null end instead of leaving
    // the pointer alone.
    char* end = reinterpret_cast<char*>(1);
    EXPECT_EQ(PStrtod(nullptr, &end), 0.0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(PStrtod("42"), 42.0);
}

// Generated decimal texts read by glibc strtod and by PStrtod. PStrtod
// rounds at every digit and every power of ten, so it may differ by a few
// ulp, a little more as the exponent grows.
TEST(PStrtod, AgreesWithStrtodOnGeneratedNumbers) {
    // The seed is fixed and mt19937's sequence is set by the standard, so each run reads the same
    // texts and a failure can be repeated.
    std::mt19937 rng(20261217);
    int compared = 0;
    for (int k = 0; k < 20000; ++k) {
        std::string s;
        int intDigits = static_cast<int>(rng() % 18), fracDigits = static_cast<int>(rng() % 18);
        // Both counts may come out as 0, which would leave a text without digits; one integer
        // digit is then forced.
        if (intDigits + fracDigits == 0) intDigits = 1;
        if (rng() % 2) s += '-';
        for (int i = 0; i < intDigits; ++i) s += static_cast<char>('0' + rng() % 10);
        if (fracDigits) {
            s += '.';
            for (int i = 0; i < fracDigits; ++i) s += static_cast<char>('0' + rng() % 10);
        }
        int exponent = 0;
        if (rng() % 4) {
            // The range is -120 to 120. With at most 17 digits on either side of the point, a
            // nonzero value stays roughly between 1e-137 and 1e137, well inside the range of a
            // double, so overflow clamping and denormals never enter this comparison.
            exponent = static_cast<int>(rng() % 241) - 120;
            s += (rng() % 2 ? 'e' : 'E') + std::to_string(exponent);
        }
        double expected = std::strtod(s.c_str(), nullptr);
        // Texts made of zeros only are left out and do not count as compared.
        if (expected == 0.0) continue;
        char* end = nullptr;
        double got = PStrtod(s.c_str(), &end);
        ASSERT_EQ(*end, '\0') << s;
        // Integer division: an exponent of 5 or less in size allows 12 ulp, and one of -120 allows
        // 12 + 20 = 32.
        uint64_t allowed = 12 + static_cast<uint64_t>(std::abs(exponent)) / 6;
        ASSERT_LE(ulpDistance(got, expected), allowed) << s << " gave " << got << ", strtod " << expected;
        ++compared;
    }
    // Keeps the test from passing on almost nothing should a change to the generator make most
    // texts zero.
    EXPECT_GT(compared, 15000);
}

// A false result still stores what was read: "3x" fails but leaves 3.0, and "" leaves 0.0. Leading
// blanks are accepted while a trailing one is not. Null text alone leaves the output as it was.
TEST(PStringToDouble, AcceptsOnlyTextsReadToTheEnd) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12", true, 12.0}, {" 12", true, 12.0}, {"12 ", false, 12.0}, {"", false, 0.0},
        {".", false, 0.0},  {"1e", false, 1.0},  {"-0,25", true, -0.25}, {"3x", false, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99.0;
        EXPECT_EQ(PStringToDouble(c.text, v), c.ok);
        EXPECT_EQ(v, c.value);
    }
    double untouched = 7.0;
    EXPECT_FALSE(PStringToDouble(nullptr, untouched));
    EXPECT_EQ(untouched, 7.0);
}

// Whole numbers that fit in an int64_t get one decimal, so 1e15 is written out in full, while 1e20
// is whole but too large and takes the exponent form. 1e12 + 0.5 has a fraction and is at least
// 1e12, so it takes that form too.
TEST(PDoubleToString, KnownValues) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},
        {-12.0, "-12.0"},
        {0.0, "0.0"},
        {0.5, "0.500000"},
        {1e15, "1000000000000000.0"},
        {1e20, "1.0000000000000000e+20"},
        {1e12 + 0.5, "1.0000000000005000e+12"},
        {1e-7, "9.9999999999999995e-08"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) {
        // Old content shows that the result replaces the string and is not appended to it.
        std::string out = "old";
        PDoubleToString(out, c.value, true);
        EXPECT_EQ(out, c.text);
    }
}

// Python formats the same values with the same rule; its % formatting is
// the judge of the digits.
TEST(PDoubleToString, AgreesWithPythonFormatting) {
    testenv::ScopedHome home;
    std::mt19937_64 rng(99);
    // The fixed values sit on the edges of the rule: 1e12 and 1e-6 where the exponent form starts,
    // and the int64_t limits, where -2^63 still fits but 2^63 does not.
    std::vector<double> values = {0.0,  -0.0, 1.0, -1.0, 1e12, -1e12, 1e-6, -1e-6, 1e-6 * 1.0000001,
                                  0.1,  2.5,  123456.789, 999999999999.9, 9.2233720368547758e18,
                                  -9.2233720368547758e18, 1.8446744073709552e19, 1e300, -5e-324,
                                  std::numeric_limits<double>::infinity()};
    // Drawing the exponent instead of the value spreads the numbers evenly over the decades, so
    // both the 1e-6 and the 1e12 limits are crossed.
    std::uniform_real_distribution<double> exponent(-12.0, 20.0);
    for (int i = 0; i < 400; ++i) {
        double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? -1.0 : 1.0);
        values.push_back(v);
        // The truncated copy takes the whole-number path. Values below 1 in size become 0.0 or
        // -0.0, whose sign must survive as "-0.0".
        values.push_back(std::trunc(v));
    }
    std::string list;
    for (double v : values) {
        char hex[64];
        // Hexadecimal floats are exact, so Python gets the same double bit for bit and no decimal
        // rounding slips in between.
        std::snprintf(hex, sizeof hex, "%a\n", v);
        list += hex;
    }
    std::string listPath = home / "values.txt", script = home / "format.py";
    testenv::writeFile(listPath, list);
    // Values outside the int64_t range take -2**63 as their integer part, which leaves a huge
    // difference and rules out the one-decimal form. A value closer to an integer than 2.2e-16
    // counts as whole, so -5e-324 prints as "-0.0".
    testenv::writeFile(script,
                       "import math, sys\n"
                       "for line in open(sys.argv[1]):\n"
                       "    v = float.fromhex(line.strip())\n"
                       "    t = int(v) if (not math.isnan(v) and -2**63 <= v < 2**63) else -2**63\n"
                       "    f = abs(float(t) - v)\n"
                       "    if f <= 2.220446049250313e-16: print('%.1f' % v)\n"
                       "    elif abs(v) >= 1e12 or abs(v) <= 1e-6: print('%.16e' % v)\n"
                       "    else: print('%f' % v)\n");
    auto result = testenv::run(testenv::python() + " " + script + " " + listPath);
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream expected(result.output);
    // The script prints one line per value in list order, so both sequences advance together; a
    // missing line stops the test.
    for (double v : values) {
        std::string line, out;
        ASSERT_TRUE(std::getline(expected, line));
        PDoubleToString(out, v, true);
        EXPECT_EQ(out, line) << "value " << v;
    }
}

// The writer follows the locale's decimal separator unless told to force a
// point; the reader never looks at the locale. The locale is built for the
// test with localedef, so the machine needs none installed.
TEST(PDoubleToString, FollowsTheLocaleUnlessAPointIsForced) {
    testenv::ScopedHome tmp;
    std::string locales = tmp / "locales";
    std::filesystem::create_directories(locales);
    auto made = testenv::run("localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8");
    // The presence of the built file decides, not localedef's exit status.
    if (!std::filesystem::exists(locales + "/de_DE.UTF-8/LC_NUMERIC"))
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here: " << made.output;
    // glibc searches LOCPATH when it loads a locale, so this has to come before setlocale.
    setenv("LOCPATH", locales.c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 does not load";

    struct Case {
        double value;
        bool force;
        const char* text;
    } cases[] = {
        {0.5, false, "0,500000"}, {0.5, true, "0.500000"}, {3.0, false, "3,0"},
        {3.0, true, "3.0"},       {1e20, false, "1,0000000000000000e+20"},
    };
    for (const auto& c : cases) {
        std::string out;
        PDoubleToString(out, c.value, c.force);
        EXPECT_EQ(out, c.text);
    }
    // The comma locale is still active here, and the reader must take both separators all the
    // same.
    EXPECT_EQ(PStrtod("1.25"), 1.25);
    EXPECT_EQ(PStrtod("1,25"), 1.25);
    // Locale and environment belong to the whole process; left as they are, later tests in this
    // run would format with commas.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

TEST(ZeroPadAndCase, Tables) {
    // The width of two counts the minus sign, so -5 gets no zero.
    const std::pair<int, const char*> pads[] = {{7, "07"}, {42, "42"}, {123, "123"}, {-5, "-5"}, {0, "00"}};
    for (const auto& [n, text] : pads) EXPECT_EQ(zeroPad(n), text);

    std::string s = "Mixed Case \xc3\xa9 1-2";
    // Source and destination are the same string, which the function has to allow. Only ASCII
    // letters change: the two bytes of the accented letter come through untouched.
    uppercase(s, s);
    EXPECT_EQ(s, "MIXED CASE \xc3\xa9 1-2");
    std::string lower;
    lowercase(s, lower);
    EXPECT_EQ(lower, "mixed case \xc3\xa9 1-2");
}

// The one-sided functions remove spaces only and trim_space_tabs adds tabs, leaving line ends
// alone. trim also removes control bytes, NUL included, and the two bytes of the accented letter,
// but keeps 0x7f.
TEST(Trims, Table) {
    using Trim = void (*)(const std::string&, std::string&);
    struct Case {
        Trim fn;
        const char* name;
        std::string in, out;
    } cases[] = {
        {trim_left, "trim_left", "  a b  ", "a b  "},
        {trim_left, "trim_left", "\ta", "\ta"},
        {trim_right, "trim_right", "  a b  ", "  a b"},
        {trim_right, "trim_right", "a\t", "a\t"},
        {trim_space_tabs, "trim_space_tabs", " \t a\tb \t", "a\tb"},
        {trim_space_tabs, "trim_space_tabs", "\na\n", "\na\n"},
        {trim, "trim", "\r\n\t x y \x01", "x y"},
        {trim, "trim", "caf\xc3\xa9", "caf"},
        {trim, "trim", "\x7f" "a\x7f", "\x7f" "a\x7f"},
        {trim, "trim", std::string("\0a\0", 3), "a"},
        {trim, "trim", "   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on '" + c.in + "'");
        std::string out = "junk";
        c.fn(c.in, out);
        EXPECT_EQ(out, c.out);
        // The second call passes one string as both input and output, so a function must not clear
        // its output before it has read the input.
        std::string same = c.in;
        c.fn(same, same);
        EXPECT_EQ(same, c.out);
    }
}

TEST(RemoveComments, Table) {
    struct Case {
        std::string in, out;
        bool diagnostic;
    } cases[] = {
        {"a /* b */ c", "a  c", false},
        {"x // y\nz", "x \nz", false},
        {"x // y\r\nz", "x \r\nz", false},
        {"a */ b /* c */ d", "a */ b  d", false},
        {"p /* q", "p ", true},
        {"a //* b */ c\nd", "a \nd", false},
        {"// x /* y\n*/ z", "", false},
        {"/* 1 */ /* 2 */x", " x", false},
        {"/* a *//* b */x", "x", false},
        {"//* c */*x*/\nk", "\nk", false},
        {"no comments", "no comments", false},
        {"\"http://x\" y", "\"http:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        std::ostringstream diag;
        removeComments(text, &diag);
        EXPECT_EQ(text, c.out);
        EXPECT_EQ(diag.str(), c.diagnostic ? "removeComments /* comment not closed\n" : "");
        std::string again = c.in;
        // The diagnostic stream is optional; without one the text must come out the same, even
        // when a comment is not closed.
        removeComments(again, nullptr);
        EXPECT_EQ(again, c.out);
    }
}

// Pieces are appended to what the vector already holds. When the separator does not occur, or is
// empty, the whole text is added only if the vector was empty: "abc" gives {"abc"}, but {"x"}
// stays {"x"}. A trailing separator yields a final empty piece.
TEST(PSimpleStringTokenizer, Table) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text, separator;
        V before, after;
    } cases[] = {
        {"a,,b,", ",", {}, {"a", "", "b", ""}},
        {"abc", ",", {}, {"abc"}},
        {"abc", ",", {"x"}, {"x"}},
        {"", ",", {}, {""}},
        {"a::b", "::", {}, {"a", "b"}},
        {"a:::b", "::", {}, {"a", ":b"}},
        {"a,b", ",", {"x"}, {"x", "a", "b"}},
        {"abc", "", {}, {"abc"}},
        {"abc", "", {"x"}, {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.separator);
        V pieces = c.before;
        PSimpleStringTokenizer(c.text, c.separator, pieces);
        EXPECT_EQ(pieces, c.after);
    }
}

// Matches are taken from the left without overlap, so "aaa" with "aa" to "b" gives "ba". An empty
// search text changes nothing.
TEST(PStringReplacer, Table) {
    struct Case {
        std::string text, search, replacement, out;
    } cases[] = {
        {"a.b.c", ".", "--", "a--b--c"},
        {"abc", ".", "--", "abc"},
        {"aaa", "aa", "b", "ba"},
        {"12/31/26 10:00", "/", "-", "12-31-26 10:00"},
        {".x.", ".", "", "x"},
        {"abc", "", "-", "abc"},
        {"", "x", "y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.search);
        std::string out = "junk";
        PStringReplacer(c.text, out, c.search, c.replacement);
        EXPECT_EQ(out, c.out);
        std::string same = c.text;
        PStringReplacer(same, same, c.search, c.replacement);
        EXPECT_EQ(same, c.out);
    }
}

// Every control byte becomes printable text; everything else, UTF-8 and
// backslashes included, stays as it is.
TEST(PEscapeControlBytes, Table) {
    // The byte count in the NUL row is needed because a plain literal would end at the NUL.
    // Literals are split after \x07 since the e of "esc" would be read as another hex digit.
    // Backslashes come out doubled, which keeps a real newline, written \n, apart from a backslash
    // followed by n, written \\n.
    struct Case {
        std::string text, out;
    } cases[] = {
        {"plain name.log", "plain name.log"},
        {"evil\nE:1:2:forged.log", "evil\\nE:1:2:forged.log"},
        {"cr\rtab\tend", "cr\\rtab\\tend"},
        {std::string("nul\0bel\x07" "esc\x1b[31mdel\x7f", 3 + 1 + 3 + 1 + 3 + 1 + 4 + 3 + 1), "nul\\x00bel\\x07esc\\x1b[31mdel\\x7f"},
        {"\x1f \x20", "\\x1f  "},
        {"caf\xc3\xa9 \xe2\x80\xa8 back\\slash", "caf\xc3\xa9 \xe2\x80\xa8 back\\\\slash"},
        // Text that reads like an escape stays apart from the byte it names.
        {"name\\n.log", "name\\\\n.log"},
        {"name\n.log", "name\\n.log"},
        {"\\x07\x07", "\\\\x07\\x07"},
        {"\\", "\\\\"},
        {"\\\\\n", "\\\\\\\\\\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(PEscapeControlBytes(c.text), c.out);
    }
}

}  // namespace
