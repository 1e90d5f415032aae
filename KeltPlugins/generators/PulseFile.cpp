/*
 * Turns a pattern file into an array of codes that the caller owns. The path is converted, the
 * file opened and its size checked before any allocation; the extension then picks the decoder. A
 * "dmc" file is expanded in pieces into a second, eight times larger array, while the other
 * formats are read whole and decoded in place. The two counter decoders both start at 31 and clamp
 * to 0..63.
 */
#include "PulseFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "VTC/FileTools.h"
#include "platform/FileIO.h"

namespace raro {

namespace {

// The delta-modulation counter runs on from one piece of input to the next.
void decodeDMCPiece(const unsigned char* in, unsigned long count, unsigned char* out, unsigned char& c) {
    // Bits are taken lowest first, and a set bit counts down. From 31, the byte 0x01 gives 30,
    // then 31 up to 37.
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

}  // namespace

void decodeDMC(const unsigned char* in, unsigned long count, unsigned char* out) {
    unsigned char c = 31;
    decodeDMCPiece(in, count, out, c);
}

// The counter moves one step per sample towards the top six bits, and an equal target counts as
// down. A steady 128 (target 32) therefore gives 32, 31, 32, 31 and so on.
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

// With bits = 4, 0xB7 becomes 11. A width above 8 would make the shift count negative, which is
// undefined, so it yields 0.
void decodeShift(unsigned char* bytes, unsigned long count, unsigned char bits) {
    for (unsigned long i = 0; i < count; ++i)
        bytes[i] = bits > 8 ? 0 : static_cast<unsigned char>(bytes[i] >> (8 - bits));
}

namespace {

// Reads up to size bytes; answers how many arrived.
unsigned long readAll(int fd, unsigned char* into, unsigned long size) {
    unsigned long got = 0;
    // One read may deliver less than asked, so it repeats until size is reached, the file ends or
    // an error other than an interruption occurs.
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
    // Regular files only, opened without blocking: a named pipe or a device
    // is refused at once.
    struct stat st;
    const int fd = platform::openRegularFile(name, st);
    if (fd < 0) return nullptr;
    const unsigned long size = static_cast<unsigned long>(st.st_size);
    if (size > kMaxPatternFileBytes) {
        ::close(fd);
        return nullptr;
    }
    const std::string ext = getFileExtension(name);

    if (ext == "dmc") {
        // Decoded a piece at a time straight into the codes: missing bytes
        // of a short read decode as 0, as if the whole array had been read.
        unsigned char* codes = new (std::nothrow) unsigned char[size * 8];
        if (!codes) {
            ::close(fd);
            return nullptr;
        }
        unsigned char piece[4096];
        unsigned char counter = 31;
        unsigned long done = 0;
        while (done < size) {
            const unsigned long want = std::min<unsigned long>(sizeof piece, size - done);
            const unsigned long got = readAll(fd, piece, want);
            std::memset(piece + got, 0, want - got);
            decodeDMCPiece(piece, want, codes + done * 8, counter);
            // Advances by the bytes wanted, not those received, so the loop ends even when reads
            // fail.
            done += want;
        }
        ::close(fd);
        length = size * 8;
        return codes;
    }

    // An empty file gives a non-null array with length 0, so only null means failure.
    unsigned char* bytes = new (std::nothrow) unsigned char[size]();
    if (!bytes) {
        ::close(fd);
        return nullptr;
    }
    length = size;
    const unsigned long got = readAll(fd, bytes, size);
    ::close(fd);

    // These bytes are codes already; bits and encoding are ignored.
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
