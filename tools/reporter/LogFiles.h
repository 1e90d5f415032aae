#pragma once
// The log files the reporter gathers: finding them, copying them into the
// reporter's folder and, once an archive holding them is safely on disk,
// removing them from where they came from.
//
// Nothing here follows a symbolic link or reads anything but a regular
// file, and nothing waits on a FIFO or a device: folders are opened one
// level at a time with O_NOFOLLOW | O_DIRECTORY, files with O_NOFOLLOW |
// O_NONBLOCK and checked with fstat. Single-threaded.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// What a walk of a log folder found.
struct LogListing {
    // Regular files whose name ends in ".log", at any depth, sorted by path.
    std::vector<std::string> files;
    // One text per folder that could not be read (or was a link, and so not
    // followed), naming it and saying why.
    std::vector<std::string> problems;
};

// Walks base/below[0]/below[1]/... and every real folder under it. `base`
// (the user's data folder) is taken as it is; none of the `below` levels
// nor anything found under them may be a symbolic link. A log folder that
// does not exist lists nothing and is no problem.
LogListing listLogFiles(const std::string& base, const std::vector<std::string>& below);

// The source file as it was copied.
struct CopiedLog {
    std::string source;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
};

// Copies the regular file `source` to `destination` (replacing a file or a
// link of that name, never writing through it): at most the size fstat
// gave when the copy began, so a log that keeps growing is copied as it
// was then. Written under a temporary name, synced and renamed into place,
// with the source's modification time. False, errno set and nothing left
// behind, on any failure.
bool copyLogFile(const std::string& source, const std::string& destination, CopiedLog& copied);

// Removes the source of a copy, only when it is still the same file with
// the same size and time (a log that grew since keeps what it gained).
// False when it was kept.
bool removeCopiedSource(const CopiedLog& copied);

// Flushes a folder's entries (a rename done in it) to disk.
bool syncFolder(const std::string& folder);

}  // namespace vantor
