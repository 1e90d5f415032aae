#include "FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIO.h"

namespace trackport {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a regular file";
}

}  // namespace

int openRegularInput(const std::string& path, uint64_t& size, std::string& reason) {
    size = 0;
    struct stat st;
    const int fd = platform::openRegularFile(path, st);
    if (fd < 0) {
        // A refused file was opened and examined: say what it is.
        reason = errno == EISDIR || errno == ENODEV ? std::string("it is ") + kindOf(st.st_mode) + ", not a regular file"
                                                    : std::strerror(errno);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxModuleBytes) {
        reason = "larger than " + std::to_string(kMaxModuleBytes) + " bytes";
        close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

int openOutputFolder(int atFolder, const std::string& path, std::string& reason) {
    const int fd = openat(atFolder, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    struct stat st;
    if ((errno == ELOOP || errno == ENOTDIR) && fstatat(atFolder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        reason = std::string("it is ") + kindOf(st.st_mode) + ", not a folder; nothing is written through it";
    else
        reason = std::strerror(errno);
    return -1;
}

OutputFile::~OutputFile() {
    if (_file) std::fclose(_file);
}

bool OutputFile::create(int folder, const std::string& name) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            _error = std::string("it is ") + kindOf(st.st_mode) + "; it is left alone and nothing is written through it";
            return false;
        }
        if (unlinkat(folder, name.c_str(), 0) != 0) {
            _error = std::strerror(errno);
            return false;
        }
    }
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        _error = errno == EEXIST ? "something appeared at the name while it was created; it is left alone"
                                 : std::strerror(errno);
        return false;
    }
    _created = true;
    _file = fdopen(fd, "wb");
    if (!_file) {
        _error = std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (!_file) return false;
    if (size && std::fwrite(data, 1, size, _file) != size) {
        if (_error.empty()) _error = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::finish() {
    if (!_file) return false;
    bool ok = std::fflush(_file) == 0 && !std::ferror(_file);
    if (!ok && _error.empty()) _error = std::strerror(errno);
    if (std::fclose(_file) != 0) {
        if (ok) _error = std::strerror(errno);
        ok = false;
    }
    _file = nullptr;
    return ok;
}

}  // namespace trackport
