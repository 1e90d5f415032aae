/*
 * Finds ".log" files below a folder, copies them and later deletes an original if it has not
 * changed. listLogFiles steps down from the base folder one descriptor at a time and hands the
 * last one to walk, which recurses and gathers paths and problems in one LogListing. copyLogFile
 * notes the identity, size and time of the file it opened in a CopiedLog, and removeCopiedSource
 * compares that record with what stands at the path afterwards. The caller keeps the records in
 * between.
 */
#include "LogFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileIO.h"
#include "platform/ReplacingFile.h"

namespace vantor {
namespace {

constexpr size_t kCopyChunk = 256 * 1024;
// Folders below a log folder that are walked at most; deeper ones are
// reported and left alone.
constexpr size_t kMaxDepth = 64;

bool endsWithLog(const char* name) {
    size_t n = std::strlen(name);
    return n >= 4 && std::strcmp(name + n - 4, ".log") == 0;
}

// Why the folder `name` in `parent` could not be opened: a link is refused
// with ELOOP or ENOTDIR, depending on the file system.
std::string why(int parent, const char* name, int error) {
    struct stat st;
    if (error == ELOOP || (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
        return "a symbolic link, not followed";
    return std::strerror(error);
}

// Opens the folder `name` inside `parent` without following a link.
int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes ownership of folderFd: once fdopendir succeeds the stream owns it and closedir closes it,
// so the caller must not close it again.
void walk(int folderFd, const std::string& path, size_t depth, LogListing& out) {
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        out.problems.push_back("cannot read folder " + path + ": " + std::strerror(errno));
        return;
    }
    // Subfolders are noted during the reading and visited afterwards. The stream stays open
    // meanwhile, because children are opened relative to its descriptor, so a deep tree holds one
    // descriptor per level.
    std::vector<std::string> folders;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(name);
        else if (S_ISREG(st.st_mode) && endsWithLog(name))
            out.files.push_back(path + "/" + name);
        errno = 0;
    }
    if (errno != 0) out.problems.push_back("cannot read folder " + path + ": " + std::strerror(errno));
    for (const std::string& name : folders) {
        const std::string child = path + "/" + name;
        // The log folder itself has depth 0, so a folder at depth 64 is still read and its
        // subfolders are reported instead.
        if (depth >= kMaxDepth) {
            out.problems.push_back("cannot read folder " + child + ": nested too deep");
            continue;
        }
        int fd = openFolderAt(dirfd(dir), name.c_str());
        if (fd < 0) {
            out.problems.push_back("cannot read folder " + child + ": " + why(dirfd(dir), name.c_str(), errno));
            continue;
        }
        walk(fd, child, depth + 1, out);
    }
    closedir(dir);
}

// Copies at most `size` bytes; stops early at the end of the file.
bool copyBytes(int in, int out, uint64_t size) {
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
    while (size > 0) {
        ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(size, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!platform::writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

LogListing listLogFiles(const std::string& base, const std::vector<std::string>& below) {
    LogListing out;
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = base;
    if (folder < 0 && errno != ENOENT) out.problems.push_back("cannot read folder " + path + ": " + std::strerror(errno));
    // Each level is opened from the one above before that one is closed. A failed open leaves -1
    // in folder, which ends the loop and makes the function return without walking.
    for (size_t i = 0; folder >= 0 && i < below.size(); ++i) {
        path += "/" + below[i];
        int next = openFolderAt(folder, below[i].c_str());
        if (next < 0 && errno != ENOENT)
            out.problems.push_back("cannot read folder " + path + ": " + why(folder, below[i].c_str(), errno));
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return out;
    walk(folder, path, 0, out);
    std::sort(out.files.begin(), out.files.end());
    return out;
}

bool syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool copyLogFile(const std::string& source, const std::string& destination, CopiedLog& copied) {
    struct stat st;
    const int in = platform::openRegularFile(source, st, true);
    if (in < 0) return false;
    platform::ReplacingFile out;
    if (!out.create(destination)) {
        int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set after the bytes, since a later write would change the modification time
    // again, and before commit, so the file does not reach its final name without them.
    bool ok = copyBytes(in, out.fd(), size) && futimens(out.fd(), times) == 0 && out.commit();
    int error = errno;
    ::close(in);
    if (!ok) {
        out.abandon();
        errno = error;
        return false;
    }
    copied.source = source;
    // These values were taken when the source was opened, before any byte was read, so growth
    // during the copy shows up as a difference in removeCopiedSource.
    copied.device = st.st_dev;
    copied.inode = st.st_ino;
    copied.size = size;
    copied.mtimeSeconds = st.st_mtim.tv_sec;
    copied.mtimeNanoseconds = st.st_mtim.tv_nsec;
    return true;
}

bool removeCopiedSource(const CopiedLog& copied) {
    struct stat st;
    if (lstat(copied.source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Device and inode catch a new log created under the old name; size and time catch one that
    // was written to. A log copied at 1000 bytes that now has 1200 is kept.
    if (st.st_dev != copied.device || st.st_ino != copied.inode || static_cast<uint64_t>(st.st_size) != copied.size ||
        st.st_mtim.tv_sec != copied.mtimeSeconds || st.st_mtim.tv_nsec != copied.mtimeNanoseconds)
        return false;
    return ::unlink(copied.source.c_str()) == 0;
}

}  // namespace vantor
