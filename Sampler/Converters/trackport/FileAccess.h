#pragma once
// How the converter opens what it reads and creates what it writes.
//
// Input: regular files only, opened without blocking and checked with
// fstat, so a FIFO, a device or a folder given as the module is refused with
// its reason instead of hanging or being read as a module.
//
// Output: every file is created anew. A regular file left at the name (by an
// earlier conversion) is removed first; then the name is created with
// O_CREAT | O_EXCL | O_NOFOLLOW, so a link planted at the name, or anything
// that appears there in between, is refused rather than followed. Names are
// taken relative to an open folder, and the output folders themselves are
// opened with O_NOFOLLOW, so nothing is written through a link.
#include <cstdint>
#include <cstdio>
#include <string>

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
// whether all bytes reached the file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `name` in `folder` (a descriptor, or AT_FDCWD). False with
    // error() set when a link or a non-regular file is in the way or the
    // file cannot be created.
    bool create(int folder, const std::string& name);
    FILE* file() const { return _file; }
    // True once create() made the file, also after finish().
    bool created() const { return _created; }
    bool write(const void* data, size_t size);
    // Flushes and closes; true only when nothing failed since create().
    bool finish();
    const std::string& error() const { return _error; }

private:
    FILE* _file = nullptr;
    bool _created = false;
    std::string _error;
};

}  // namespace trackport
