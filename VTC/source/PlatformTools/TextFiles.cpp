// Whole-file readers: lines, key/value maps, byte-order marks, binary files.
#include "VTC/TextFiles.h"

#include "VTC/StringTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

// A line ends at LF, CR or CR LF, so "a\r\nb\rc" yields a, b and c. A final line without an end is
// still returned, and "a\n" yields just one line, because the next call reads nothing and returns
// false.
bool getLine(std::istream& in, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        if (!in.get(c)) break;
        if (c == '\n') break;
        if (c == '\r') {
            char next;
            // A character after a lone CR belongs to the next line and goes back; the LF of a CR
            // LF pair is swallowed.
            if (in.get(next) && next != '\n') in.unget();
            break;
        }
        line += c;
    }
    // A line end just read leaves the stream good; a failed read does not.
    return !line.empty() || in.good();
}

bool textInternalize(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (getLine(in, line)) lines.push_back(line);
    return true;
}

bool createStringMap(const std::string& path, std::map<std::string, std::string>& map, char separator) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (getLine(in, line)) {
        // The first separator splits the line: with '=', "a=b=c" gives key "a" and value "b=c".
        // Lines without one are skipped.
        size_t at = line.find(separator);
        if (at == std::string::npos) continue;
        std::string key, value;
        trim(line.substr(0, at), key);
        trim(line.substr(at + 1), value);
        // A repeated key keeps its last value, and it also replaces an entry the caller's map
        // already held.
        map[key] = value;
    }
    return true;
}

namespace {

struct ByteOrderMark {
    UNICODE_ENCODING encoding;
    unsigned char bytes[4];
    // Number of leading bytes to compare. It tells padding zeros from the zeros that belong to the
    // UTF-32 marks.
    size_t length;
};

const ByteOrderMark kMarks[] = {
    {UNICODE_UTF8, {0xEF, 0xBB, 0xBF, 0}, 3},       {UNICODE_UTF16BE, {0xFE, 0xFF, 0, 0}, 2},
    {UNICODE_UTF16LE, {0xFF, 0xFE, 0, 0}, 2},       {UNICODE_UTF32BE, {0x00, 0x00, 0xFE, 0xFF}, 4},
    {UNICODE_UTF32LE, {0xFF, 0xFE, 0x00, 0x00}, 4}, {UNICODE_UTF7, {0x2B, 0x2F, 0x76, 0}, 3},
    {UNICODE_UTF1, {0xF7, 0x64, 0x4C, 0}, 3},       {UNICODE_UTFEBCDIC, {0xDD, 0x73, 0x66, 0x73}, 4},
    {UNICODE_SCSU, {0x0E, 0xFE, 0xFF, 0}, 3},       {UNICODE_BOCU1, {0xFB, 0xEE, 0x28, 0}, 3},
};

}  // namespace

bool getUnicodeEncoding(const std::string& path, UNICODE_ENCODING& encoding, uint64_t& markLength) {
    // Set before anything can fail, so a false return leaves UNICODE_NONE; markLength is written
    // on success only.
    encoding = UNICODE_NONE;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    // The first matching mark in table order, except that a longer mark
    // beats a shorter one it starts with: FF FE 00 00 is UTF-32, not UTF-16.
    const ByteOrderMark* found = nullptr;
    for (const ByteOrderMark& mark : kMarks) {
        if (std::memcmp(head, mark.bytes, mark.length) != 0) continue;
        if (!found || mark.length > found->length) found = &mark;
    }
    if (!found) return false;
    encoding = found->encoding;
    markLength = found->length;
    return true;
}

char* binFileInternalize(const std::string& path, uint64_t& size, uint64_t extra) {
    size = 0;
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the S_ISREG test
    // below then rejects it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    size = static_cast<uint64_t>(st.st_size);
    // Without this test size + extra could wrap round, and the read loop would run past a buffer
    // that is too small.
    if (extra > SIZE_MAX - size) {
        close(fd);
        return nullptr;
    }
    size_t total = static_cast<size_t>(size + extra);
    // Zero filling makes the extra bytes after the file's content zero. At least one byte is
    // requested, so an empty file with no extra still returns a non-null buffer.
    char* buffer = static_cast<char*>(std::calloc(total > 0 ? total : 1, 1));
    if (!buffer) {
        close(fd);
        return nullptr;
    }
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // End of file before size bytes means the file shrank after fstat; the partial buffer is
        // then freed and null returned. Callers must test the pointer, as size is already set by
        // then.
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    close(fd);
    if (done < size) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

// Releases a binFileInternalize buffer, which comes from calloc and so must not go to delete.
void binFileFree(char* buffer) { std::free(buffer); }
