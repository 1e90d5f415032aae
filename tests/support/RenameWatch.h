#pragma once
// Counts the files renamed into a folder under one name, with inotify: a
// save through a temporary file and a rename shows as one arrival, however
// many writes and fsyncs it took.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testenv {

class RenameWatch {
public:
    // Watches folder (which must exist) for files renamed into it as name.
    RenameWatch(const std::string& folder, std::string name) : _name(std::move(name)) {
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd >= 0) _watch = inotify_add_watch(_fd, folder.c_str(), IN_MOVED_TO);
    }
    ~RenameWatch() {
        if (_fd >= 0) ::close(_fd);
    }
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;

    bool ok() const { return _fd >= 0 && _watch >= 0; }

    // Arrivals under the name since the last call.
    int arrivals() {
        int count = 0;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_MOVED_TO) && e->len > 0 && _name == e->name) ++count;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return count;
    }

private:
    std::string _name;
    int _fd = -1;
    int _watch = -1;
};

}  // namespace testenv
