#include "FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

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

namespace {

// Device and inode of every file put in place by this process.
std::set<std::pair<dev_t, ino_t>>& writtenFiles() {
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

// Device and inode of the files no output may replace.
std::set<std::pair<dev_t, ino_t>>& untouchableFiles() {
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

}  // namespace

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
        if (untouchableFiles().count({st.st_dev, st.st_ino}) != 0) {
            _error = "it is the module being converted; it is left alone";
            return false;
        }
    }
    if (!_replacing.createAt(folder, name)) {
        _error = std::strerror(errno);
        return false;
    }
    _file = _replacing.openStream();
    if (!_file) {
        _error = std::strerror(errno);
        _replacing.abandon();
        return false;
    }
    return true;
}

void OutputFile::keepUntouched(dev_t device, ino_t inode) { untouchableFiles().insert({device, inode}); }

bool OutputFile::writtenByThisRun(dev_t device, ino_t inode) {
    return writtenFiles().count({device, inode}) != 0;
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
    struct stat st;
    if (ok && fstat(_replacing.fd(), &st) != 0) {
        _error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        _replacing.abandon();
        return false;
    }
    if (!_replacing.commit()) {
        _error = std::strerror(errno);
        return false;
    }
    writtenFiles().insert({st.st_dev, st.st_ino});
    return true;
}

}  // namespace trackport
