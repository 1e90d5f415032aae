#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileIO.h"
#include "platform/FileSystemSync.h"
#include "platform/Temporaries.h"

namespace platform {

namespace {

// Gives the new file `fd` the owner and group of the regular file at `name`
// (relative to `folder`), so that a file rewritten by a privileged run stays
// its owner's. False with errno set (EPERM) when the writer may not: the
// file belongs to someone else and must not change hands.
bool keepOwner(int folder, const std::string& name, int fd) {
    struct stat old, made;
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return true;
    if (::fstat(fd, &made) != 0) return false;
    if (old.st_uid == made.st_uid && old.st_gid == made.st_gid) return true;
    // Changing hands clears no permission bit the file keeps: the mode was
    // taken without the set-id bits.
    return ::fchown(fd, old.st_uid == made.st_uid ? uid_t(-1) : old.st_uid,
                    old.st_gid == made.st_gid ? gid_t(-1) : old.st_gid) == 0;
}

}  // namespace

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::create(const std::string& path, mode_t newFileMode) {
    return createAt(AT_FDCWD, path, newFileMode);
}

bool ReplacingFile::createAt(int folder, const std::string& name, mode_t newFileMode) {
    abandon();
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        errno = EISDIR;
        return false;
    }
    const int fd = createAndRecordTemporary(folder, name, newFileMode);
    if (fd < 0) return false;
    // The permission bits of the file being replaced, not those a new file
    // would get: a private file stays private.
    struct stat old;
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 0777) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(folder, temporary_.c_str(), 0);
        dropRecord();
        temporary_.clear();
        errno = error;
        return false;
    }
    folder_ = folder;
    fd_ = fd;
    target_ = name;
    folderPart_ = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    return true;
}

FILE* ReplacingFile::openStream() {
    if (fd_ < 0) {
        errno = EBADF;
        return nullptr;
    }
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    folderSyncError_ = 0;
    if (!keepOwner(folder_, target_, fd_)) {
        abandon();
        return false;
    }
    // A deferred sync keeps the file system now, before anything is renamed.
    bool ok = syncLater_ ? syncLater_->add(fd_) : ::fsync(fd_) == 0;
    int error = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    if (ok && ::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
        dropRecord();
        temporary_.clear();
        errno = error;
        return false;
    }
    dropRecord();
    temporary_.clear();
    if (syncLater_) return true;
    // The new file is in place: whatever happens to the folder's sync, the
    // commit has replaced the target. The rename lives in the folder: sync
    // it too. A file system that cannot sync a folder (EINVAL) has nothing
    // to sync there; a folder we may not open for reading (mode 333) cannot
    // be synced by us.
    const int dir = ::openat(folder_, folderPart_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        folderSyncError_ = errno;
        return true;
    }
    if (::fsync(dir) != 0 && errno != EINVAL) folderSyncError_ = errno;
    ::close(dir);
    return true;
}

void ReplacingFile::abandon() {
    if (fd_ < 0) return;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(folder_, temporary_.c_str(), 0);
    dropRecord();
    temporary_.clear();
    errno = error;
}

int ReplacingFile::createAndRecordTemporary(int folder, const std::string& name, mode_t newFileMode) {
    // No termination signal between the file's creation and its record, so
    // a signal's removal never misses it.
    sigset_t termination, previous;
    sigemptyset(&termination);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&termination, s);
    pthread_sigmask(SIG_BLOCK, &termination, &previous);
    const int fd = createTemporaryAt(folder, name, temporary_, newFileMode);
    if (fd >= 0) record_ = recordTemporary(folder, temporary_);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void ReplacingFile::dropRecord() {
    forgetTemporary(record_);
    record_ = -1;
}

std::string ownerOf(const struct stat& st) {
    std::vector<char> buf(16384);
    std::string user = "user ", group = "group ";
    struct passwd pw, *pwFound = nullptr;
    if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &pwFound) == 0 && pwFound)
        user += std::string(pwFound->pw_name) + " ";
    user += "(" + std::to_string(st.st_uid) + ")";
    struct group gr, *grFound = nullptr;
    if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &grFound) == 0 && grFound)
        group += std::string(grFound->gr_name) + " ";
    group += "(" + std::to_string(st.st_gid) + ")";
    return user + " and " + group;
}

}  // namespace platform
