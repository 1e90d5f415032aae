/*
 * Writes a tar archive front to back: a header block per file, its data filled up to whole blocks,
 * and the end blocks on closing. TarHeader fills one block field by field, and its checksum must
 * come last because it sums the other fields. TarFile sends each block through write(), which
 * remembers the first failure; adding files then goes on without reporting it, and close() uses
 * that state to choose between committing the archive and abandoning it.
 */
#include "TarFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include "LogFiles.h"
#include "VTC/FileTools.h"
#include "platform/FileIO.h"

namespace vantor {
namespace {

constexpr size_t kNameOffset = 0, kNameSize = 100;
constexpr size_t kModeOffset = 100, kOwnerOffset = 108, kGroupOffset = 116, kIdWidth = 7;
constexpr size_t kSizeOffset = 124, kTimeOffset = 136, kOctalWidth = 11;
constexpr size_t kChecksumOffset = 148, kChecksumSize = 8, kChecksumWidth = 6;
constexpr size_t kTypeOffset = 156;
constexpr size_t kCopyChunk = 1 << 20;

// The mode and the ids are written with their decimal digits.
constexpr unsigned kFileMode = 644;
constexpr unsigned kOwnerId = 765;

// Keeps the lowest digits when there are too many: width 7 turns "644" into "0000644", but a
// longer number silently loses its leading digits, so callers must check the range first.
std::string padded(const std::string& digits, size_t width) {
    if (digits.size() >= width) return digits.substr(digits.size() - width);
    return std::string(width - digits.size(), '0') + digits;
}

}  // namespace

void TarHeader::init() { std::memset(block_, 0, sizeof block_); }

void TarHeader::setNumber(size_t offset, size_t width, const std::string& digits) {
    std::string text = padded(digits, width);
    std::memcpy(block_ + offset, text.data(), width);
}

// The field is cleared first so that a shorter name leaves no bytes of an earlier one behind.
void TarHeader::setFileName(const std::string& name) {
    std::memset(block_ + kNameOffset, 0, kNameSize);
    std::memcpy(block_ + kNameOffset, name.data(), std::min(name.size(), kNameSize));
}

void TarHeader::setFileMode(unsigned n) { setNumber(kModeOffset, kIdWidth, std::to_string(n)); }
void TarHeader::setOwnerUserId(unsigned n) { setNumber(kOwnerOffset, kIdWidth, std::to_string(n)); }
void TarHeader::setGroupUserId(unsigned n) { setNumber(kGroupOffset, kIdWidth, std::to_string(n)); }
void TarHeader::setFilSize(uint64_t n) { setNumber(kSizeOffset, kOctalWidth, toOctal(n)); }
void TarHeader::setLastModTime(uint64_t t) { setNumber(kTimeOffset, kOctalWidth, toOctal(t)); }
void TarHeader::setLinkIndicator(LinkIndicator c) { block_[kTypeOffset] = static_cast<unsigned char>(c); }
// Nothing to write: init() has zeroed the field, and a regular file has no link target.
void TarHeader::setLinkedFileName() {}

void TarHeader::setCheckSum() {
    uint64_t sum = 8 * ' ';
    for (size_t i = 0; i < kBlockSize; ++i)
        if (i < kChecksumOffset || i >= kChecksumOffset + kChecksumSize) sum += block_[i];
    std::memset(block_ + kChecksumOffset, 0, kChecksumSize);
    // Six digits are enough: 504 bytes of 255 plus 256 make 128776, octal 373410.
    setNumber(kChecksumOffset, kChecksumWidth, toOctal(sum));
    block_[kChecksumOffset + kChecksumWidth] = 0;
    block_[kChecksumOffset + kChecksumWidth + 1] = ' ';
}

// Takes the lowest three bits each round and puts their digit in front: 501 gives 5, then 6, then
// 7, so "765". Testing at the end of the loop yields "0" for 0.
std::string TarHeader::toOctal(uint64_t n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (n & 7)));
        n >>= 3;
    } while (n);
    return digits;
}

// An archive still open is completed and put in place here; a caller that wants it dropped must
// call abandon() before.
TarFile::~TarFile() { close(); }

FILE* TarFile::open(const std::string& path) {
    close();
    failed_ = false;
    error_ = 0;
    if (!archive_.create(path)) return nullptr;
    file_ = archive_.openStream();
    if (!file_) archive_.abandon();
    return file_;
}

std::vector<std::string> TarFile::uniqueMemberNames(const std::vector<std::string>& names) {
    std::vector<std::string> members(names.size());
    std::set<std::string> taken;
    // Names that fit are reserved in a first pass, so a shortened name cannot take one that a
    // later file already has. A repeated name is left for the second pass: two "a.log" become
    // "a.log" and "a~1.log".
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].size() <= kMaxNameBytes && taken.insert(names[i]).second) members[i] = names[i];
    for (size_t i = 0; i < names.size(); ++i) {
        if (!members[i].empty() || names[i].empty()) continue;
        const std::string& name = names[i];
        const bool log = name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0;
        const std::string ending = log ? ".log" : "";
        const std::string stem = name.substr(0, name.size() - ending.size());
        for (unsigned long n = 1;; ++n) {
            const std::string suffix = "~" + std::to_string(n) + ending;
            // The stem gives way to the suffix: "~1.log" leaves it 94 bytes, "~10.log" 93.
            std::string candidate = platform::cutUtf8(stem, kMaxNameBytes - suffix.size()) + suffix;
            if (taken.insert(candidate).second) {
                members[i] = candidate;
                break;
            }
        }
    }
    return members;
}

bool TarFile::write(const void* data, size_t size) {
    // Only the first failure stores errno, since later ones may just be its consequences.
    if (size > 0 && std::fwrite(data, 1, size, file_) != size && !failed_) {
        failed_ = true;
        error_ = errno;
    }
    return !failed_;
}

void TarFile::addFile(const std::string& path) { addFile(path, getFileFromPath(path)); }

void TarFile::addFile(const std::string& path, const std::string& name) {
    if (!file_) return;

    // What the file is comes from the open descriptor, so it cannot change
    // between the check and the copy. A file that cannot be opened still
    // gets a header (size 0) when it exists as a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    struct stat st {};
    // O_NOFOLLOW makes opening a symbolic link fail; lstat then sees the link itself, which the
    // next check leaves out. O_NONBLOCK keeps a FIFO from blocking the open.
    bool known = fd >= 0 ? fstat(fd, &st) == 0 : ::lstat(path.c_str(), &st) == 0;
    if (known && !S_ISREG(st.st_mode)) {
        std::cerr << "tar: " << path << " is not a regular file, left out" << std::endl;
        if (fd >= 0) ::close(fd);
        return;
    }
    uint64_t size = fd >= 0 && known ? static_cast<uint64_t>(st.st_size) : 0;
    // 8 GiB needs twelve octal digits, and padded() would cut it to eleven zeros. A size above 0
    // implies an open descriptor, so it can be closed unchecked.
    if (size > TarHeader::kMaxOctal11) {
        std::cerr << "tar: " << path << " is too large for the archive (" << size << " bytes), left out"
                  << std::endl;
        ::close(fd);
        return;
    }
    // A time before 1970 becomes 0, as the unsigned cast would make it a huge number.
    uint64_t mtime = known && st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;

    TarHeader header;
    header.init();
    header.setFileName(name);
    header.setFileMode(kFileMode);
    header.setOwnerUserId(kOwnerId);
    header.setGroupUserId(kOwnerId);
    header.setFilSize(size);
    header.setLastModTime(mtime);
    header.setLinkIndicator(TarHeader::kRegularFile);
    header.setLinkedFileName();
    header.setCheckSum();
    write(header.bytes(), TarHeader::kBlockSize);

    // The data, padded with zeros to whole blocks; bytes the file does not
    // deliver (it shrank, a read failed) are zeros too.
    const uint64_t padded = (size + TarHeader::kBlockSize - 1) / TarHeader::kBlockSize * TarHeader::kBlockSize;
    // 1000 bytes give a padded length of 1024 and a buffer of that size; an empty file gives 0 and
    // skips the loop.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(padded, kCopyChunk)));
    uint64_t left = size;
    uint64_t written = 0;
    bool readable = fd >= 0;
    while (written < padded && !failed_) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(padded - written, buffer.size()));
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, chunk));
        size_t got = 0;
        // Short reads are continued until the chunk is filled; end of file or an error stops
        // reading for good. The header already promises the size, so the full padded length must
        // still follow or the next header would be misplaced.
        while (readable && got < wanted) {
            ssize_t n = ::read(fd, buffer.data() + got, wanted - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                readable = false;
            }
        }
        std::memset(buffer.data() + got, 0, chunk - got);
        write(buffer.data(), chunk);
        // Counts the bytes due, not those read, so zeros stand in for missing data.
        left -= wanted;
        written += chunk;
    }
    if (fd >= 0) ::close(fd);
}

int TarFile::close() {
    if (!file_) return 0;
    static const unsigned char zeros[2 * TarHeader::kBlockSize] = {};
    write(zeros, sizeof zeros);
    bool ok = !failed_ && std::fflush(file_) == 0;
    // Taken before fclose, which could overwrite errno.
    if (!ok && !error_) error_ = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    file_ = nullptr;
    if (ok) return archive_.commit() ? 0 : EOF;
    archive_.abandon();
    // Set after abandon(), whose own calls may change errno; EIO stands in when no cause was
    // recorded.
    errno = error_ ? error_ : EIO;
    return EOF;
}

void TarFile::abandon() {
    if (!file_) return;
    // The result is ignored because the temporary file is discarded anyway.
    std::fclose(file_);
    file_ = nullptr;
    archive_.abandon();
}

}  // namespace vantor
