// Working gzip and MD5 entry points over Crypto++ (library
// vtc_compress_cryptopp), linked by the support reporter in place of the
// common library's stand-ins. Files are streamed through a fixed buffer, so
// a file of any size takes the same memory. No Crypto++ exception leaves
// these functions: every failure is the documented answer.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/filters.h>
#include <crypto++/gzip.h>
#include <crypto++/hex.h>
#include <crypto++/md5.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "VTC/Compress.h"
#include "platform/FileIO.h"
#include "platform/ReplacingFile.h"

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor; false when close reports a failure.
    bool reset() {
        if (fd_ < 0) return true;
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }

private:
    int fd_;
};

// Reads up to `size` bytes; the count read (0 at the end), -1 on an error.
ssize_t readSome(int fd, unsigned char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The end of a Crypto++ filter chain: writes what arrives to a descriptor
// and remembers a failed write instead of throwing through the filter.
class DescriptorSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    size_t Put2(const CryptoPP::byte* data, size_t length, int, bool) override {
        if (ok_ && length > 0) ok_ = platform::writeAll(fd_, data, length);
        return 0;
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = true;
};

// Streams the source through the gzip filter into `out`; false on any
// failure.
bool gzipInto(int in, int out) {
    DescriptorSink* sink = new DescriptorSink(out);
    // Deflate level 9, a 2^15-byte window, incompressible input detected.
    CryptoPP::Gzip gzip(sink, 9, 15, true);
    std::vector<unsigned char> buffer(kChunkBytes);
    for (;;) {
        ssize_t n = readSome(in, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        gzip.Put(buffer.data(), static_cast<size_t>(n));
        if (!sink->ok()) return false;
    }
    gzip.MessageEnd();
    return sink->ok();
}

}  // namespace

unsigned long PcompressBound(unsigned long n) { return n + (n >> 12) + (n >> 14) + 11; }

// The archive is written under a temporary name in the destination's folder
// and renamed over the destination only once it is complete and on disk
// (platform::ReplacingFile), so a failure leaves an existing destination
// (and the source) as they were.
bool PGzipFile(const std::string& source, const std::string& destination) {
    try {
        struct stat info;
        Fd in(platform::openRegularFile(source, info));
        if (in.get() < 0) return false;
        platform::ReplacingFile out;
        if (!out.create(destination)) return false;
        return gzipInto(in.get(), out.fd()) && out.commit();
    } catch (...) {
        // The temporary file goes with `out`; nothing throws once it is
        // committed.
        return false;
    }
}

std::string PcalcMD5(const std::string& path) {
    try {
        struct stat info;
        Fd in(platform::openRegularFile(path, info));
        if (in.get() < 0) return std::string();
        CryptoPP::Weak::MD5 md5;
        std::vector<unsigned char> buffer(kChunkBytes);
        for (;;) {
            ssize_t n = readSome(in.get(), buffer.data(), buffer.size());
            if (n < 0) return std::string();
            if (n == 0) break;
            md5.Update(buffer.data(), static_cast<size_t>(n));
        }
        CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
        md5.Final(digest);
        std::string text;
        // HexEncoder writes upper-case digits without separators.
        CryptoPP::StringSource(digest, sizeof digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(text)));
        return text;
    } catch (...) {
        return std::string();
    }
}
