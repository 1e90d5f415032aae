#pragma once
// How the converter opens what it reads and creates what it writes.
//
// Input: regular files only, opened without blocking and checked with
// fstat, so a FIFO, a device or a folder given as the module is refused with
// its reason instead of hanging or being read as a module.
//
// Output: every file is written whole under a temporary name beside its
// own (O_CREAT | O_EXCL | O_NOFOLLOW) and renamed over the name once it is
// complete (platform::ReplacingFile), so a failed write keeps a regular
// file left at the name by an earlier conversion. A conversion's files,
// which the module can make again, are synced together once at its end
// rather than one by one. A link or any
// other non-regular file at the name is refused rather than followed or
// replaced. Names are taken relative to an open folder, and the output
// folders themselves are opened with O_NOFOLLOW, so nothing is written
// through a link.
#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/FileSystemSync.h"
#include "platform/ReplacingFile.h"

namespace trackport {

// Modules above this size are not read (the converter holds the whole file
// in memory; the largest real modules are a few hundred MB).
constexpr uint64_t kMaxModuleBytes = uint64_t{1} << 30;

// Opens a regular file for reading. Answers the descriptor and its size, or
// -1 with `reason` saying why ("a FIFO", "a folder", the system's error).
int openRegularInput(const std::string& path, uint64_t& size, std::string& reason);

// Opens a folder for creating files in it; -1 with `reason` when it is a
// link, not a folder, or cannot be opened. `atFolder` is the folder the path
// is relative to (AT_FDCWD for the working folder).
int openOutputFolder(int atFolder, const std::string& path, std::string& reason);

// A file written in one pass; every failure is kept, so finish() tells
// whether all bytes reached the file. A file never finished is dropped and
// leaves the name as it was.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts `name` in `folder` (a descriptor, or AT_FDCWD). False with
    // error() set when a link or a non-regular file is in the way or the
    // file cannot be created. With `syncLater`, finish() puts the file in
    // place unsynced and leaves its sync to that batch (see FileSystemSync).
    bool create(int folder, const std::string& name, platform::FileSystemSync* syncLater = nullptr);
    FILE* file() const { return _file; }
    bool write(const void* data, size_t size);
    // Flushes the file and puts it in place of the name; true only when
    // nothing failed since create(). Otherwise the name keeps what it held.
    bool finish();
    const std::string& error() const { return _error; }

    // Whether the file at `path` is one an OutputFile of this process put
    // there: the same name in the same folder, and still the same file (a
    // file another process has since put at that name is not this run's,
    // even when it got an inode this run's file had). The converter writes
    // single-threaded.
    static bool writtenByThisRun(const std::string& path);
    // The module being converted: create() refuses to put any file in its
    // place, whatever name reaches it (a sample named like the module in
    // the module's own output folder, a hard link to it).
    static void keepUntouched(dev_t device, ino_t inode);

private:
    FILE* _file = nullptr;
    int _folder = AT_FDCWD;  // not owned; open until finish()
    std::string _name;
    platform::ReplacingFile _replacing;
    std::string _error;
};

}  // namespace trackport
