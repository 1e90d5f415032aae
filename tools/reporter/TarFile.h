#pragma once
// The support archive's tar writer: Unix V7 headers without the ustar
// extension, each file's bytes padded to 512-byte blocks, two zero blocks at
// the end. Single-threaded; nothing throws. Problems with one file (not a
// regular file, too large for the header) are written to standard error and
// the file is left out; the archive goes on.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ReplacingFile.h"

namespace vantor {

// One 512-byte V7 header block. Number fields hold ASCII digits left-padded
// with '0' and end before a NUL of the zeroed block.
//
// offset size field
//      0  100 name (file name only, cut at 100 bytes, no terminator needed)
//    100    8 mode      decimal digits of the number, 7 wide ("0000644")
//    108    8 owner id  decimal digits, 7 wide ("0000765": read as octal, 501)
//    116    8 group id  the same
//    124   12 size      octal, 11 wide
//    136   12 mtime     octal, 11 wide (seconds since 1970)
//    148    8 checksum  octal, 6 wide, NUL, blank
//    156    1 type      '0': regular file
//    157  100 link name empty
//    257  255 zeros (no ustar magic, no names, no device numbers, no prefix)
class TarHeader {
public:
    static constexpr size_t kBlockSize = 512;
    // Largest number that 11 octal digits hold (8 GiB - 1).
    static constexpr uint64_t kMaxOctal11 = 077777777777ULL;

    enum LinkIndicator : char { kRegularFile = '0' };

    TarHeader() { init(); }

    void init();
    void setFileName(const std::string& name);
    void setFileMode(unsigned n);
    void setOwnerUserId(unsigned n);
    void setGroupUserId(unsigned n);
    void setFilSize(uint64_t n);
    void setLastModTime(uint64_t t);
    void setLinkIndicator(LinkIndicator c);
    void setLinkedFileName();
    // 256 (the checksum field counted as blanks) plus every other byte as
    // unsigned. Set last.
    void setCheckSum();

    // Octal digits of n, no padding ("0" for 0).
    static std::string toOctal(uint64_t n);

    const unsigned char* bytes() const { return block_; }

private:
    void setNumber(size_t offset, size_t width, const std::string& digits);

    unsigned char block_[kBlockSize];
};

static_assert(sizeof(TarHeader) == TarHeader::kBlockSize, "a tar header is one block");

// An archive being written. Files are copied in bounded chunks. The
// archive is written under a temporary name beside its path (created with
// O_EXCL | O_NOFOLLOW, so nothing is written through a link) and renamed
// into place by close() once it is complete and synced, the folder synced
// after it (platform::ReplacingFile).
class TarFile {
public:
    TarFile() = default;
    virtual ~TarFile();
    TarFile(const TarFile&) = delete;
    TarFile& operator=(const TarFile&) = delete;

    // Largest member name the header holds, in bytes.
    static constexpr size_t kMaxNameBytes = 100;

    // Closes an open archive first, then starts a new one that will replace
    // `path`. Null when it cannot be created.
    FILE* open(const std::string& path);

    // Appends one file under the part of `path` after its last '/'. Does
    // nothing without an open archive. A file that exists but cannot be read
    // gets its header with size 0; bytes the file does not deliver are
    // written as zeros. Folders, devices, sockets and files of 8 GiB or more
    // are left out.
    void addFile(const std::string& path);
    // The same under the member name `member` (cut at kMaxNameBytes).
    void addFile(const std::string& path, const std::string& member);

    // Member names for files of the given names, in the same order, each
    // unique within kMaxNameBytes: a name that fits is kept; a longer one is
    // cut (at a character boundary) and given "~1", "~2", ... before its
    // ".log" ending, the first number that no other member has.
    static std::vector<std::string> uniqueMemberNames(const std::vector<std::string>& names);

    // Writes the two closing zero blocks, syncs and closes the archive and
    // renames it into place; 0 once renamed, whether or not the folder's
    // sync after the rename succeeded, or EOF with errno telling why when
    // any write, the sync, the close or the rename failed (the temporary
    // file is then removed and an older file, or a folder, at the path stays
    // as it was). 0 without an archive.
    int close();

    // Drops an open archive: the temporary file is removed, the path left
    // as it was.
    void abandon();

private:
    bool write(const void* data, size_t size);

    FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;  // why the first write failed
    platform::ReplacingFile archive_;
};

}  // namespace vantor
