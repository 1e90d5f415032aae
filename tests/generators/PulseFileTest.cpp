// Reading and decoding pattern files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PulseFile.h"
#include "TestEnv.h"

using raro::Encoding;
using raro::read_pulse_file;

namespace {

using Codes = std::vector<unsigned char>;

// Holds the outcome of one read_pulse_file call. ok and length are kept apart because an empty
// file is a success with length 0, while a failure returns a null pointer and also leaves length
// 0.
struct Read {
    bool ok;
    unsigned long length;
    Codes codes;
};

// Length starts at 12345, so a failed read shows length 0 only if read_pulse_file resets it
// itself. The unique_ptr takes ownership of the returned buffer and frees it with delete[], after
// the codes have been copied out.
Read readPattern(const std::string& path, unsigned char bits, Encoding enc) {
    unsigned long length = 12345;
    std::unique_ptr<unsigned char[]> data(read_pulse_file(path.c_str(), length, bits, enc));
    Read r{data != nullptr, length, {}};
    if (data) r.codes.assign(data.get(), data.get() + length);
    return r;
}

Codes bytes(const std::string& s) { return Codes(s.begin(), s.end()); }

// Expected codes for 64 zero bytes of delta modulation. The counter starts at 31 and each 0 bit
// lifts it by one, giving 32 to 63 for the first 32 bits; it then stays at 63 for the rest of the
// 64 * 8 = 512 codes.
Codes dmcClimb() {
    Codes c;
    for (int i = 0; i < 32; ++i) c.push_back(static_cast<unsigned char>(32 + i));
    c.resize(512, 63);
    return c;
}

Codes ramp() {
    Codes c;
    for (int i = 0; i < 256; ++i) c.push_back(static_cast<unsigned char>(i));
    return c;
}

// Built from iterators because the ramp begins with a zero byte, which would end a C string at
// once.
std::string rampText() {
    const Codes c = ramp();
    return std::string(c.begin(), c.end());
}

// The name does three jobs: its extension picks the file format, it is the file's name on disk,
// and it becomes the test's name.
struct FileCase {
    const char* name;
    std::string content;
    unsigned char bits;
    Encoding encoding;
    Codes expected;
};

// GoogleTest finds this overload through the namespace of FileCase and prints the file name on
// failure instead of a dump of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class PulseFileDecoding : public ::testing::TestWithParam<FileCase> {};

}  // namespace

TEST_P(PulseFileDecoding, GivesCodes) {
    const FileCase& c = GetParam();
    testenv::ScopedHome home;
    const std::string path = home / c.name;
    testenv::writeFile(path, c.content);
    const Read r = readPattern(path, c.bits, c.encoding);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.length, c.expected.size());
    EXPECT_EQ(r.codes, c.expected);
}

// Plain decoding keeps the top bits of each byte: 0xF3 is 243, which gives 15 at 4 bits, 30 at 5
// and 60 at 6. Delta decoding moves one step from 31 towards the sample and never rests, so a
// steady 0x80 (32 at 6 bits) gives 32, 31, 32. Strings with a zero byte carry an explicit length.
INSTANTIATE_TEST_SUITE_P(
    Formats, PulseFileDecoding,
    ::testing::Values(
        FileCase{"zero.dmc", std::string(1, '\0'), 4, raro::ENCODING_PLAIN, {32, 33, 34, 35, 36, 37, 38, 39}},
        FileCase{"ones.dmc", "\xFF", 6, raro::ENCODING_DELTA, {30, 29, 28, 27, 26, 25, 24, 23}},
        FileCase{"climb.dmc", std::string(64, '\0'), 6, raro::ENCODING_PLAIN, dmcClimb()},
        // The extension test is case-sensitive: "DMC" is an 8-bit sample file.
        FileCase{"upper.DMC", std::string(1, '\0'), 4, raro::ENCODING_PLAIN, {0}},
        FileCase{"steady.raw", "\x80\x80\x80", 6, raro::ENCODING_DELTA, {32, 31, 32}},
        FileCase{"top.raw", "\xF3", 4, raro::ENCODING_PLAIN, {15}},
        FileCase{"top5.raw", "\xF3", 5, raro::ENCODING_PLAIN, {30}},
        FileCase{"top6.raw", "\xF3", 6, raro::ENCODING_BRR, {60}},
        FileCase{"top8.raw", "\xF3", 8, raro::ENCODING_PLAIN, {243}},
        FileCase{"top1.raw", "\xF3", 1, raro::ENCODING_PLAIN, {1}},
        FileCase{"wide.raw", "\xF3\x01", 16, raro::ENCODING_PLAIN, {0, 0}},
        FileCase{"ramp.u8", rampText(), 8, raro::ENCODING_PLAIN, ramp()},
        FileCase{"stairs.txt", "0123456789ABCDEF", 4, raro::ENCODING_PLAIN,
                 {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4}},
        // Raw formats keep their bytes whatever the encoding.
        FileCase{"stairs.bin", "0123456789ABCDEF", 4, raro::ENCODING_DELTA, bytes("0123456789ABCDEF")},
        FileCase{"stairs.brr", std::string("\xF3\x00\x7F", 3), 16, raro::ENCODING_BRR, {0xF3, 0x00, 0x7F}},
        FileCase{"empty.bin", "", 4, raro::ENCODING_PLAIN, {}},
        FileCase{"noext", "\x40", 4, raro::ENCODING_PLAIN, {4}}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        std::string name = info.param.name;
        // Parameterised test names may hold only letters, digits and underscores, so zero.dmc
        // becomes zero_dmc. The cast matters because isalnum is undefined for negative char
        // values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PulseFile, UnreadablePathsGiveNothing) {
    testenv::ScopedHome home;
    std::filesystem::create_directories(home / "folder.bin");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that just opened the path would hang the test.
    ASSERT_EQ(mkfifo((home / "pipe.dmc").c_str(), 0600), 0);
    for (const std::string& path : {home / "missing.dmc", home / "folder.bin", home / "pipe.dmc", std::string()}) {
        const Read r = readPattern(path, 4, raro::ENCODING_PLAIN);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.length, 0u) << path;
    }
    // The null path is passed directly because readPattern takes a std::string, which cannot be
    // made from a null pointer.
    unsigned long length = 7;
    EXPECT_EQ(read_pulse_file(nullptr, length, 4, raro::ENCODING_PLAIN), nullptr);
    EXPECT_EQ(length, 0u);
}

// Files past the documented size are refused without being read, sparse or
// not, in every format; a file of exactly that size is read.
TEST(PulseFile, SizeLimit) {
    testenv::ScopedHome home;
    // codes is the expected length after decoding: a .dmc file yields eight codes per byte, a .bin
    // file one, and a refused file none.
    const struct {
        const char* name;
        unsigned long size;
        bool ok;
        unsigned long codes;
    } cases[] = {
        {"huge.dmc", 1ul << 30, false, 0},
        {"over.dmc", raro::kMaxPatternFileBytes + 1, false, 0},
        {"over.bin", raro::kMaxPatternFileBytes + 1, false, 0},
        {"over.u8", raro::kMaxPatternFileBytes + 1, false, 0},
        {"limit.bin", raro::kMaxPatternFileBytes, true, raro::kMaxPatternFileBytes},
        {"limit.dmc", raro::kMaxPatternFileBytes, true, 8 * raro::kMaxPatternFileBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home / c.name;
        // resize_file needs an existing file, so the comma expression first creates an empty one
        // and then passes on its path.
        std::filesystem::resize_file((testenv::writeFile(path, ""), path), c.size);  // sparse
        unsigned long length = 12345;
        std::unique_ptr<unsigned char[]> data(read_pulse_file(path.c_str(), length, 4, raro::ENCODING_PLAIN));
        EXPECT_EQ(data != nullptr, c.ok);
        EXPECT_EQ(length, c.codes);
        std::filesystem::remove(path);
    }
}

// A delta-modulation file is decoded a piece at a time: the counter runs on
// across the pieces as in one pass over the whole file.
TEST(PulseFile, LongDMCMatchesOnePass) {
    testenv::ScopedHome home;
    Codes in(10000);
    // A fixed starting state gives the same bytes on every run. Unsigned overflow wraps by
    // definition, and the top eight bits are used because the low bits of such a generator repeat
    // after short periods.
    unsigned state = 1;
    for (auto& b : in) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 24);
    }
    for (size_t i = 3000; i < 5000; ++i) in[i] = 0x00;  // climbs to 63 across a piece boundary
    testenv::writeFile(home / "long.dmc", std::string(in.begin(), in.end()));
    Codes expected(in.size() * 8);
    // The reference comes from a single decodeDMC call over all 10000 bytes, so a counter
    // restarted at any piece boundary in read_pulse_file would show up as a mismatch.
    raro::decodeDMC(in.data(), in.size(), expected.data());
    const Read r = readPattern(home / "long.dmc", 4, raro::ENCODING_PLAIN);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.codes, expected);
}

// An 8-bit sine written by sox: the delta counter moves exactly one step per
// sample and stays inside 0..63; plain decoding at 8 bits keeps the bytes.
TEST(PulseFile, SoxAudioDecodes) {
    testenv::ScopedHome home;
    const std::string path = home / "tone.u8";
    // Error output is joined to standard output so that a failing sox run explains itself in the
    // assertion below. The test fails, rather than skips, where sox is not installed.
    const auto run = testenv::run("sox -n -r 8000 -b 8 -e unsigned-integer -c 1 -t raw '" + path +
                                  "' synth 0.02 sine 440 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string raw = testenv::readFile(path);
    // 0.02 seconds at 8000 one-byte samples per second is 160 bytes.
    ASSERT_EQ(raw.size(), 160u);

    const Read plain = readPattern(path, 8, raro::ENCODING_PLAIN);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.codes, bytes(raw));

    const Read delta = readPattern(path, 6, raro::ENCODING_DELTA);
    ASSERT_TRUE(delta.ok);
    ASSERT_EQ(delta.length, raw.size());
    // 31 is the counter's value before the first sample, so the first code has to be 30 or 32.
    int previous = 31;
    for (unsigned char code : delta.codes) {
        EXPECT_LE(code, 63);
        EXPECT_EQ(std::abs(code - previous), 1);
        previous = code;
    }
}
