#pragma once
// Writes a RIFF WAVE file to an open C file handle in one pass: a
// placeholder header, optional extra chunks (a sampler chunk with one loop),
// then the "data" chunk; close() goes back and fills in the header and the
// data size. The caller opens and closes the handle, which must stand at
// the start of the file. Calling order: construct, appendWAVE_smpl /
// appendChunk, one prepareData, writeData, close (or destruction).
// No pad byte follows odd-sized data.
#include <cstdint>
#include <cstdio>

namespace vantor {

class WaveFileWriter {
public:
    explicit WaveFileWriter(FILE* file);
    virtual ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // The 68-byte "smpl" chunk with one forward, endless loop from
    // `loopStart` to `loopEnd` (frames, the end inclusive as the chunk
    // defines it). False after prepareData.
    bool appendWAVE_smpl(unsigned unityNote, unsigned loopStart, unsigned loopEnd);
    // A chunk of `size` bytes with the 4-byte id as stored in memory.
    // False after prepareData.
    bool appendChunk(unsigned id, unsigned size, const void* data);
    // Stores the format and starts the "data" chunk.
    void prepareData(unsigned long rate, unsigned long channels, unsigned long bitsPerSample);
    // Appends bytes to the data chunk; answers the count written.
    unsigned long writeData(const void* data, unsigned long bytes);
    // Fills in the data size and the header; false when any write or seek
    // of the file failed. Leaves the position at the end of the header.
    bool close();

private:
    bool put(const void* data, size_t bytes);

    FILE* _file;
    uint32_t _sampleRate = 0;
    uint32_t _channels = 0;
    uint32_t _bitsPerSample = 0;
    uint32_t _dataEnd = 0;
    uint32_t _dataSizePos = 0;
    bool _closed = false;
    bool _failed = false;
};

}  // namespace vantor
