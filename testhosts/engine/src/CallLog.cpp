#include "CallLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace keltengine {

LineBuffer& LineBuffer::text(const char* s) {
    if (s == nullptr) s = "(null)";
    for (; *s; ++s) ch(*s);
    return *this;
}

LineBuffer& LineBuffer::ch(char c) {
    // One byte stays free for the line end added by write.
    if (_len + 2 > _cap) {
        _truncated = true;
        return *this;
    }
    _buf[_len++] = c;
    return *this;
}

LineBuffer& LineBuffer::num(long long v) {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%lld", v);
    return text(tmp);
}

LineBuffer& LineBuffer::unum(unsigned long long v) {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%llu", v);
    return text(tmp);
}

LineBuffer& LineBuffer::hex(unsigned v, int digits) {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "0x%0*x", digits, v);
    return text(tmp);
}

LineBuffer& LineBuffer::real(double v) {
    char tmp[48];
    std::snprintf(tmp, sizeof tmp, "%.9g", v);
    return text(tmp);
}

LineBuffer& LineBuffer::key(const char* k) {
    ch(' ');
    text(k);
    return ch('=');
}

namespace calllog {

namespace {
std::atomic<int> g_fd{-1};
int g_retired = -1;  // main thread only: a descriptor no longer written to
}  // namespace

void use(const std::string& path) {
    // Reopened on every call, so a log file removed by a test is made anew.
    // The new file takes the old descriptor's number with dup3, which swaps
    // it atomically under a process call that may be writing on another
    // instance's audio thread.
    int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int current = g_fd.load();
    if (fd < 0) {
        // Logging off (or the file cannot be opened): keep the descriptor
        // open but stop using it, so no writer can hit a reused number.
        g_fd.store(-1);
        if (current >= 0) g_retired = current;
        return;
    }
    if (current < 0 && g_retired >= 0) current = g_retired;
    if (current >= 0 && dup3(fd, current, O_CLOEXEC) == current) {
        close(fd);
        g_retired = -1;
        g_fd.store(current);
    } else {
        g_fd.store(fd);
    }
}

bool enabled() { return g_fd.load() >= 0; }

void write(LineBuffer& line) {
    int fd = g_fd.load();
    if (fd < 0) return;
    line.terminate();
    ssize_t ignored = ::write(fd, line.data(), line.size() + 1);
    (void)ignored;
}

}  // namespace calllog

}  // namespace keltengine
