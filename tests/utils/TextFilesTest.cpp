// Text files and string maps: line ends, key/value files, byte-order marks
// and whole binary files.
#include "VTC/TextFiles.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestEnv.h"

using testenv::writeFile;

namespace {

std::vector<std::string> linesOf(const std::string& bytes) {
    std::istringstream in(bytes);
    std::vector<std::string> lines;
    std::string line;
    while (getLine(in, line)) lines.push_back(line);
    // The read that finds no more lines must clear the string, not leave the last line in it.
    EXPECT_EQ(line, "");
    return lines;
}

// \r\n counts as one line end while \r and \n each count alone, so "\r\r\n\n" splits into \r, \r\n
// and \n: three empty lines. A final line end starts no further line, a last line without one
// still counts, and NUL bytes are ordinary content.
TEST(GetLine, AllLineEnds) {
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        V lines;
    } cases[] = {
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"\r\r\n\n", {"", "", ""}},
        {"", {}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(linesOf(c.bytes), c.lines);
    }
}

TEST(GetLine, FailedStreamGivesNoLine) {
    std::istringstream in("abc\n");
    // The stream still holds a full line, but its failed state must stop the read and clear the
    // old text.
    in.setstate(std::ios::failbit);
    std::string line = "old";
    EXPECT_FALSE(getLine(in, line));
    EXPECT_EQ(line, "");
}

// Lines are added behind existing entries, and a byte-order mark stays as part of the first line.
// A missing file returns false and leaves the vector alone.
TEST(TextInternalize, AppendsLinesAsTheyAre) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "t.txt", "\xef\xbb\xbf" "a\n\nb\n");
    std::vector<std::string> lines{"kept"};
    EXPECT_TRUE(textInternalize(tmp / "t.txt", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "\xef\xbb\xbf" "a", "", "b"}));
    EXPECT_FALSE(textInternalize(tmp / "missing", lines));
    EXPECT_EQ(lines.size(), 4u);
}

// The first separator splits the line, so "a=b=c" maps a to "b=c". Blanks around key and value go,
// a repeated key takes the later value, and a line without a separator is skipped. An empty key is
// allowed, and # has no special meaning.
TEST(CreateStringMap, KeysAndValues) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "m.txt", " key = some value \r\nnoseparator\na=b=c\nkey=2\n=x\n# note = kept\n");
    std::map<std::string, std::string> map{{"old", "1"}};
    EXPECT_TRUE(createStringMap(tmp / "m.txt", map, '='));
    EXPECT_EQ(map, (std::map<std::string, std::string>{
                       {"old", "1"}, {"key", "2"}, {"a", "b=c"}, {"", "x"}, {"# note", "kept"}}));
    EXPECT_FALSE(createStringMap(tmp / "missing", map, '='));
}

// The UTF-32LE mark begins with the UTF-16LE one, so the longer must be tried first. A file
// holding just the three UTF-8 mark bytes is not recognised; the recognised samples all have at
// least four bytes.
TEST(GetUnicodeEncoding, Marks) {
    testenv::ScopedHome tmp;
    struct Case {
        std::string bytes;
        bool found;
        UNICODE_ENCODING encoding;
        uint64_t length;
    } cases[] = {
        {"\xef\xbb\xbf" "A", true, UNICODE_UTF8, 3},
        {"\xef\xbb\xbf", false, UNICODE_NONE, 99},
        {std::string("\xfe\xff\0A", 4), true, UNICODE_UTF16BE, 2},
        {"\xff\xfe" "A\x01", true, UNICODE_UTF16LE, 2},
        {std::string("\0\0\xfe\xff", 4), true, UNICODE_UTF32BE, 4},
        {std::string("\xff\xfe\0\0", 4), true, UNICODE_UTF32LE, 4},
        {"+/v8", true, UNICODE_UTF7, 3},
        {"\xf7\x64\x4c" "x", true, UNICODE_UTF1, 3},
        {"\xdd\x73\x66\x73", true, UNICODE_UTFEBCDIC, 4},
        {"\x0e\xfe\xff" "x", true, UNICODE_SCSU, 3},
        {"\xfb\xee\x28" "x", true, UNICODE_BOCU1, 3},
        {"plain text", false, UNICODE_NONE, 99},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        std::string path = tmp / ("f" + std::to_string(n++));
        writeFile(path, c.bytes);
        // Starting from a real encoding and a length of 99 shows that a failed lookup resets the
        // encoding to UNICODE_NONE but does not touch the length.
        UNICODE_ENCODING encoding = UNICODE_UTF7;
        uint64_t length = 99;
        EXPECT_EQ(getUnicodeEncoding(path, encoding, length), c.found);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(length, c.length);
    }
    UNICODE_ENCODING encoding = UNICODE_UTF8;
    uint64_t length = 0;
    EXPECT_FALSE(getUnicodeEncoding(tmp / "missing", encoding, length));
    EXPECT_EQ(encoding, UNICODE_NONE);
}

// The size reports file bytes without the extra ones. With extra at its maximum, 5 + extra would
// wrap around to 4, so the call must return null, though it still reports 5. An empty file with
// one extra byte gives a valid buffer; a folder is refused with size 0.
TEST(BinFileInternalize, WholeFileWithZeroedExtra) {
    testenv::ScopedHome tmp;
    writeFile(tmp / "five", std::string("ab\0de", 5));
    writeFile(tmp / "empty", "");
    struct Case {
        std::string path;
        uint64_t extra;
        bool ok;
        uint64_t size;
    } cases[] = {
        {tmp / "five", 2, true, 5},
        {tmp / "five", 0, true, 5},
        {tmp / "empty", 1, true, 0},
        {tmp / "missing", 1, false, 0},
        {tmp.path(), 1, false, 0},
        {tmp / "five", ~uint64_t{0}, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " +" + std::to_string(c.extra));
        uint64_t size = 77;
        char* buffer = binFileInternalize(c.path, size, c.extra);
        EXPECT_EQ(buffer != nullptr, c.ok);
        EXPECT_EQ(size, c.size);
        if (buffer) {
            std::string expected = c.size ? std::string("ab\0de", 5) : std::string();
            EXPECT_EQ(std::string(buffer, c.size), expected);
            for (uint64_t i = 0; i < c.extra; ++i) EXPECT_EQ(buffer[c.size + i], '\0');
        }
        // The caller owns the buffer and hands it back here. Null is accepted, so refused rows
        // need no branch.
        binFileFree(buffer);
    }
    binFileFree(nullptr);
}

}  // namespace
