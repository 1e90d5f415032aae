#pragma once
// Small file helpers shared by the readers and writers of the product.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace platform {

// Writes all of data to fd, going on after short writes and EINTR. False
// with errno set when a write fails.
bool writeAll(int fd, const void* data, size_t size);

// The first `bytes` bytes of `text`, less the start of a UTF-8 character
// that would be cut; all of it when it is no longer.
std::string cutUtf8(const std::string& text, size_t bytes);

// Opens a file for reading that must be a regular file. The open never
// blocks: a named pipe or a device answers at once and is refused. With
// noFollow a symbolic link is refused too (ELOOP). Answers the descriptor
// (close-on-exec, blocking reads) with info filled in, or -1 with errno set:
// the open's own error, EISDIR for a folder, ENODEV for any other file that
// is not a regular file.
int openRegularFile(const std::string& path, struct stat& info, bool noFollow = false);

// Creates a new file for writing beside path, in the same folder, under a
// hidden name of its own (".<name>.<pid>-<n>.tmp", O_EXCL | O_NOFOLLOW, mode
// 0666 less the umask), so that a finished file can be renamed over path.
// Only the first 160 bytes of <name> are used (cut at a character
// boundary), so the temporary's name fits the file system whenever path's
// does. Answers the descriptor (open for writing) with temporary
// set to its name, or -1 with errno set and temporary empty. A file that is
// to replace another one whole is better written with ReplacingFile.
int createTemporaryBeside(const std::string& path, std::string& temporary);

// The part of the file name `name` that the names of its temporaries carry
// (its first 160 bytes, cut at a character boundary): the target that a
// sweep of stale temporaries reads back from such a name.
std::string temporaryStem(const std::string& name);

// The same for `path` relative to the open folder `folder` (or AT_FDCWD),
// with `mode` less the umask; temporary is relative to `folder` too.
int createTemporaryAt(int folder, const std::string& path, std::string& temporary, mode_t mode);

}  // namespace platform
