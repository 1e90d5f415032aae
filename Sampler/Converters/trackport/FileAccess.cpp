#include "FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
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

// A file by where it lies and what it is: the device and inode of its
// folder, its name there, and its own device and inode. The inode alone
// does not tell: another process that replaces a file of this run frees
// its inode, and the file system hands it to the next file made.
using Place = std::tuple<dev_t, ino_t, std::string, dev_t, ino_t>;

// The place of `name` (which may hold folders) in `folder`, as it is now;
// false when the file or its folder is not there.
bool placeOf(int folder, const std::string& name, Place& place) {
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    struct stat dir;
    struct stat file;
    if (base.empty() || fstatat(folder, parent.c_str(), &dir, 0) != 0 ||
        fstatat(folder, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    place = Place{dir.st_dev, dir.st_ino, base, file.st_dev, file.st_ino};
    return true;
}

// The place of every file put in place by this process.
std::set<Place>& writtenFiles() {
    static std::set<Place> files;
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

bool OutputFile::create(int folder, const std::string& name, platform::FileSystemSync* syncLater) {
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
    _folder = folder;
    _name = name;
    _replacing.syncLater(syncLater);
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

bool OutputFile::writtenByThisRun(const std::string& path) {
    Place place;
    return placeOf(AT_FDCWD, path, place) && writtenFiles().count(place) != 0;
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
        const int error = errno;
        struct stat old;
        // The file there stays as it is: another user's, which this run may
        // not give back to its owner.
        if (error == EPERM && fstatat(_folder, _name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
            _error = "it belongs to " + platform::ownerOf(old) + "; it is left as it is";
        else
            _error = std::strerror(error);
        return false;
    }
    // Where the file now lies, unless another process replaced it already
    // (then it is no longer this run's file).
    Place place;
    if (placeOf(_folder, _name, place) && std::get<3>(place) == st.st_dev && std::get<4>(place) == st.st_ino)
        writtenFiles().insert(place);
    return true;
}

}  // namespace trackport
