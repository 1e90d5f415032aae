/*
 * Writes a WAVE file front to back and fills in its sizes at the end. The constructor reserves
 * room for the header, extra chunks may follow, then prepareData opens the data chunk, writeData
 * appends samples and close goes back to write the sizes and the real header. The FILE must be
 * seekable and start at offset 0, where close puts the header. A failed write or seek sets
 * _failed, which close reports.
 */
#include "VTC/WaveFileWriter.h"

#include <cstring>

namespace vantor {

namespace {

void le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void le16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// 12 bytes of RIFF header plus a 24-byte fmt chunk.
constexpr size_t kHeaderBytes = 36;

}  // namespace

WaveFileWriter::WaveFileWriter(FILE* file) : _file(file) {
    unsigned char placeholder[kHeaderBytes] = {0};
    placeholder[0] = 0xFF;
    put(placeholder, sizeof placeholder);
}

WaveFileWriter::~WaveFileWriter() {
    // The result is lost here, so callers who need to know of failures must call close themselves.
    if (!_closed) close();
}

bool WaveFileWriter::put(const void* data, size_t bytes) {
    if (!_file || fwrite(data, 1, bytes, _file) != bytes) {
        _failed = true;
        return false;
    }
    return true;
}

bool WaveFileWriter::appendWAVE_smpl(unsigned unityNote, unsigned loopStart, unsigned loopEnd) {
    // Once the data chunk has begun, another chunk would land among the samples.
    if (_dataSizePos != 0) return false;
    unsigned char chunk[68] = {0};
    std::memcpy(chunk, "smpl", 4);
    // The size excludes the 8-byte chunk header: 68 - 8 = 60, made of 36 fixed bytes and one
    // 24-byte loop record.
    le32(chunk + 4, 60);
    le32(chunk + 20, unityNote);
    le32(chunk + 36, 1);  // one loop
    le32(chunk + 52, loopStart);
    le32(chunk + 56, loopEnd);
    return put(chunk, sizeof chunk);
}

bool WaveFileWriter::appendChunk(unsigned id, unsigned size, const void* data) {
    if (_dataSizePos != 0) return false;
    unsigned char header[8];
    // The id is copied in host byte order, so on a little-endian host its lowest byte comes first
    // in the file.
    std::memcpy(header, &id, 4);
    le32(header + 4, size);
    if (!put(header, sizeof header)) return false;
    return size == 0 || put(data, size);
}

void WaveFileWriter::prepareData(unsigned long rate, unsigned long channels, unsigned long bitsPerSample) {
    _sampleRate = static_cast<uint32_t>(rate);
    _channels = static_cast<uint32_t>(channels);
    _bitsPerSample = static_cast<uint32_t>(bitsPerSample);
    unsigned char header[8];
    std::memcpy(header, "data", 4);
    le32(header + 4, 0xFFFFFFFFu);
    // The tag and size are written separately so that ftell can catch the position of the size
    // field, which close overwrites.
    put(header, 4);
    long pos = _file ? ftell(_file) : -1;
    if (pos < 0) _failed = true;
    _dataSizePos = pos < 0 ? 0 : static_cast<uint32_t>(pos);
    put(header + 4, 4);
    _dataEnd = _dataSizePos;
}

unsigned long WaveFileWriter::writeData(const void* data, unsigned long bytes) {
    if (bytes == 0) return 0;
    unsigned long written = _file ? fwrite(data, 1, bytes, _file) : 0;
    if (written != bytes) _failed = true;
    // Counts what really reached the stream, so the sizes match the data even after a short write.
    _dataEnd += static_cast<uint32_t>(written);
    return written;
}

bool WaveFileWriter::close() {
    _closed = true;
    if (!_file) return false;
    // _dataEnd counts from the size field, which is 4 bytes itself: the
    // file is _dataEnd + 4 bytes long.
    unsigned char size[4];
    le32(size, _dataEnd - _dataSizePos);
    if (fseek(_file, _dataSizePos, SEEK_SET) != 0) _failed = true;
    put(size, 4);

    const uint32_t bytesPerSample = _bitsPerSample / 8;
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes. With no extra chunks the size field sits at 40;
    // after 1000 data bytes _dataEnd is 1040, the file has 1044 bytes and this field holds 1036.
    le32(header + 4, _dataEnd - 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    le32(header + 16, 16);
    // Format tag 3 is IEEE float and 1 is integer PCM, so 32-bit samples are always labelled as
    // float.
    le16(header + 20, _bitsPerSample == 32 ? 3 : 1);
    le16(header + 22, _channels);
    le32(header + 24, _sampleRate);
    // For 44100 Hz, 2 channels and 16 bits this is 44100 * 2 * 2 = 176400 bytes per second, with 4
    // bytes per frame below.
    le32(header + 28, _sampleRate * _channels * bytesPerSample);
    le16(header + 32, _channels * bytesPerSample);
    le16(header + 34, _bitsPerSample);
    if (fseek(_file, 0, SEEK_SET) != 0) _failed = true;
    put(header, sizeof header);
    if (fflush(_file) != 0) _failed = true;
    return !_failed;
}

}  // namespace vantor
