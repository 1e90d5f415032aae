/*
 * Keeps one duplicated descriptor per file system, told apart by device number, so that syncAll()
 * flushes each once however many files were added.
 */
#include "platform/FileSystemSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileSystemSync::~FileSystemSync() {
    for (const auto& fileSystem : fileSystems_) ::close(fileSystem.second);
}

bool FileSystemSync::add(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    for (const auto& fileSystem : fileSystems_)
        if (fileSystem.first == st.st_dev) return true;
    // The duplicate outlives the caller's fd; the destructor closes it.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    fileSystems_.emplace_back(st.st_dev, held);
    return true;
}

bool FileSystemSync::syncAll() {
    int error = 0;
    // A failure does not stop the loop; the first error is kept.
    for (const auto& fileSystem : fileSystems_)
        if (::syncfs(fileSystem.second) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

}  // namespace platform
