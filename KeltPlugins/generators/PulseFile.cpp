#include "PulseFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "VTC/FileTools.h"

namespace raro {

void decodeDMC(const unsigned char* in, unsigned long count, unsigned char* out) {
    unsigned char c = 31;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1) {
                if (c != 0) --c;
            } else {
                if (c != 63) ++c;
            }
            *out++ = c;
        }
    }
}

void decodeDelta(unsigned char* bytes, unsigned long count) {
    unsigned char c = 31;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char target = bytes[i] >> 2;
        if (target > c) {
            if (c != 63) ++c;
        } else {
            if (c != 0) --c;
        }
        bytes[i] = c;
    }
}

void decodeShift(unsigned char* bytes, unsigned long count, unsigned char bits) {
    for (unsigned long i = 0; i < count; ++i)
        bytes[i] = bits > 8 ? 0 : static_cast<unsigned char>(bytes[i] >> (8 - bits));
}

namespace {

// Reads up to size bytes; answers how many arrived.
unsigned long readAll(int fd, unsigned char* into, unsigned long size) {
    unsigned long got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<unsigned long>(n);
    }
    return got;
}

}  // namespace

unsigned char* read_pulse_file(const char* path, unsigned long& length, unsigned char bits, Encoding encoding) {
    length = 0;
    if (!path) return nullptr;
    const std::string name = VNGSConv(path);
    // Non-blocking, so that a named pipe given as a pattern file cannot stall
    // the caller; it is refused just below.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // Folders, pipes and devices are not pattern files.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const unsigned long size = static_cast<unsigned long>(st.st_size);
    const std::string ext = getFileExtension(name);

    unsigned char* bytes = new (std::nothrow) unsigned char[size]();
    if (!bytes) {
        ::close(fd);
        return nullptr;
    }
    length = size;
    const unsigned long got = readAll(fd, bytes, size);
    ::close(fd);

    if (ext == "dmc") {
        // Decoded from the whole array whatever arrived; missing bytes stay 0.
        if (size > static_cast<unsigned long>(-1) / 8) {
            delete[] bytes;
            length = 0;
            return nullptr;
        }
        unsigned char* codes = new (std::nothrow) unsigned char[size * 8];
        if (!codes) {
            delete[] bytes;
            length = 0;
            return nullptr;
        }
        decodeDMC(bytes, size, codes);
        delete[] bytes;
        length = size * 8;
        return codes;
    }
    if (ext == "bin" || ext == "brr") {
        if (got < size) {
            delete[] bytes;
            length = 0;
            return nullptr;
        }
        return bytes;
    }
    if (got < size) {
        delete[] bytes;
        return nullptr;
    }
    if (encoding == ENCODING_DELTA)
        decodeDelta(bytes, size);
    else
        decodeShift(bytes, size, bits);
    return bytes;
}

}  // namespace raro
