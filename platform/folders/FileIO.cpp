#include "platform/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int openRegularFile(const std::string& path, struct stat& info, bool noFollow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // A socket (or a device without its driver) cannot be opened at all
        // (ENXIO, "No such device or address"): it is still a file that is
        // not a regular file.
        struct stat st;
        if (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) errno = ENODEV;
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Reads of a regular file do not block anyway; clear the flag so that
    // callers see ordinary reads.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

namespace {

// Bytes of the target's name that a temporary name carries at most: with
// the dot, the process id, the attempt number and ".tmp" the name stays far
// below the 255 bytes a file name may have.
constexpr size_t kMaxTemporaryStemBytes = 160;

}  // namespace

std::string cutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::string temporaryStem(const std::string& name) { return cutUtf8(name, kMaxTemporaryStemBytes); }

int createTemporaryAt(int folder, const std::string& path, std::string& temporary, mode_t mode) {
    const size_t slash = path.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string stem = prefix + "." + temporaryStem(name) + "." + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = stem + std::to_string(attempt) + ".tmp";
        const int fd =
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    temporary.clear();
    errno = error;
    return -1;
}

int createTemporaryBeside(const std::string& path, std::string& temporary) {
    return createTemporaryAt(AT_FDCWD, path, temporary, 0666);
}

}  // namespace platform
