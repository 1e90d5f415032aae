#include "StateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantor::samplerapp {

StateRead readStateFile(std::string const& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return StateRead::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return StateRead::CannotOpen;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxStateBytes) {
        ::close(fd);
        return StateRead::TooLarge;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return done == 0 ? StateRead::Empty : StateRead::Ok;
}

StateWrite writeStateFile(std::string const& path, const unsigned char* data, size_t size) {
    if (data == nullptr && size != 0) return StateWrite::CannotWrite;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string scratch = folder + "/.kelt-save-XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return StateWrite::CannotCreate;
    ::fchmod(fd, 0644);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == size && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(scratch.c_str());
        return StateWrite::CannotWrite;
    }
    if (::rename(scratch.c_str(), path.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return StateWrite::CannotCreate;
    }
    return StateWrite::Ok;
}

}  // namespace vantor::samplerapp
