#pragma once
// The stand-in engine's call log: one line per keltOpcode call, appended to
// the file named by KELT_ENGINE_LOG, for tests that check what a front end
// sent. A line reads
//   <opcode> <null|instance|editor|unknown> rc=<result> key=value ...
//
// Lines are built in a caller-owned fixed buffer and written with a single
// write(2) on a file opened with O_APPEND, so the audio thread logs without
// allocating or locking, and lines of different threads never mix.
#include <cstddef>
#include <cstdint>
#include <string>

namespace keltengine {

class LineBuffer {
public:
    LineBuffer(char* storage, std::size_t capacity) : _buf(storage), _cap(capacity) {}

    LineBuffer& text(const char* s);
    LineBuffer& text(const std::string& s) { return text(s.c_str()); }
    LineBuffer& ch(char c);
    LineBuffer& num(long long v);
    LineBuffer& unum(unsigned long long v);
    LineBuffer& hex(unsigned v, int digits);
    LineBuffer& real(double v);
    // " key=" then the value.
    LineBuffer& key(const char* k);

    // Ends the line with '\n' (room for it is always kept).
    void terminate() { _buf[_len] = '\n'; }

    const char* data() const { return _buf; }
    std::size_t size() const { return _len; }
    bool truncated() const { return _truncated; }

private:
    char* _buf;
    std::size_t _cap;
    std::size_t _len = 0;
    bool _truncated = false;
};

namespace calllog {

// Main thread: opens (or switches to) the log file named by path; an empty
// path turns logging off.
void use(const std::string& path);
bool enabled();
// Any thread: appends the line and a line end.
void write(LineBuffer& line);

}  // namespace calllog

}  // namespace keltengine
