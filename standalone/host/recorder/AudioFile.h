#pragma once
// A recording file written through the libsndfile binding (Sndfile.h).
//
// `AudioFile` opens the file in its format: WAV, WAVE-EXTENSIBLE or AIFF with
// 16-bit or 24-bit PCM or 32-bit float samples, from interleaved 32-bit float
// samples in [-1, 1]. `StreamedAudioFileWrite` collects the samples of the
// audio thread into 2-second write requests that the disk writer
// (Streamer.h) writes on its own thread; offline rendering writes directly.
//
// Threads: constructed and flushed on the main (or offline render) thread;
// writeSamples runs on the audio thread, where it only copies into a
// preallocated request, hands full ones over and takes the next from the
// file's spares (no file access, no allocation, no lock it could wait for,
// no logging; with no spare ready the block is dropped and counted);
// applyIORequest and the destructor run on the disk writer's thread, or on
// the closing thread for a file that was only ever written directly.
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "Threads.h"

namespace vantor {

class IORequest;
class SpareRequests;

// A failed open; what() is the message the user sees.
class AudioFileException : public std::exception {
public:
    explicit AudioFileException(const std::string& message) : _message(message) {}
    ~AudioFileException() override = default;
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

class AudioFile {
public:
    // format: 0 WAV (WAVE-EXTENSIBLE when waveExtensible is 1), 1 AIFF, any
    // other value WAV with an "E:" line. bits: 24 PCM_24, 32 FLOAT, any
    // other value PCM_16. append opens an existing file for read and write.
    // Only a regular file (or a new one) is opened, never waiting: a named
    // pipe, a device or a folder is refused. Throws AudioFileException when
    // the file cannot be opened.
    AudioFile(const std::string& path, unsigned format, unsigned waveExtensible, unsigned sampleRate,
              unsigned bits, unsigned channels, long long bufferSeconds, bool append);
    virtual ~AudioFile();

    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Writes one request's samples (disk writer thread).
    virtual void applyIORequest(IORequest* request) = 0;
    virtual void doClose() = 0;
    // Hands samples still collected to the disk writer.
    virtual void flush() = 0;

    unsigned getIOSampleSize() const { return _sampleSize; }
    bool isClosing() const { return _closing.load(std::memory_order_acquire); }
    void setClosing() { _closing.store(true, std::memory_order_release); }
    // True once a request of this file went to the disk writer: such a file
    // is closed through the writer's queue, never directly.
    bool wasStreamed() const { return _streamed.load(std::memory_order_acquire); }
    // The file's length in bytes as libsndfile reports it.
    int64_t getFileSize();

    long long capacity() const { return _capacity; }
    const std::string& path() const { return _path; }
    const SF_INFO& info() const { return _info; }
    MutexOLD& getMutex() { return _mutex; }

protected:
    // Writes count samples, logging a short or failed write.
    void writeFloats(const float* samples, long long count);

    int _fd = -1;  // the file libsndfile writes through; ours to close
    SNDFILE* _handle = nullptr;
    SF_INFO _info{};
    MutexOLD _mutex;
    unsigned _sampleSize = 4;
    std::string _path;
    long long _capacity = 0;
    std::atomic<bool> _closing{false};
    std::atomic<bool> _streamed{false};
};

class StreamedAudioFileWrite : public AudioFile {
public:
    // Opens the file (see AudioFile), makes sure the request pool holds
    // buffers for it and takes the first request. With append, writing
    // continues after the audio already in the file.
    StreamedAudioFileWrite(const std::string& path, unsigned format, unsigned waveExtensible,
                           unsigned sampleRate, unsigned bits, unsigned channels, long long bufferSeconds,
                           bool append);
    ~StreamedAudioFileWrite() override;

    // count samples (all channels together) of 32-bit floats. direct writes
    // at once on the calling thread; otherwise they are collected for the
    // disk writer (a call larger than one request is split).
    void writeSamples(const uint8_t* samples, long long count, bool direct);
    void flush() override;
    void applyIORequest(IORequest* request) override;
    void doClose() override {}

    // Requests the pool keeps ready, with buffers of this file's capacity,
    // when a file opens.
    static constexpr int kPrefilledRequests = 3;
    // How long the disk writer may stall (a slow USB disk, a network folder)
    // before blocks drop: besides the request being filled, the file keeps
    // this much audio ready in spare requests for the audio thread, taken
    // when it opens (that is, before recording starts) and refilled by the
    // writer. A longer stall drops blocks and counts them.
    static constexpr long long kWriterStallSeconds = 8;
    // The spare requests that hold kWriterStallSeconds of audio when each
    // holds bufferSeconds (at least one, at most what the ring takes).
    static int spareRequestsFor(long long bufferSeconds);
    // This file's figure.
    int spareTarget() const { return _spareTarget; }

    // Disk writer (or the opening thread): fills the file's spares from the
    // pool, growing a buffer that is too small.
    void topUpSpares();
    // Blocks dropped because no request was ready (the writer fell behind).
    uint64_t droppedBlocks() const { return _dropped.load(std::memory_order_relaxed); }
    size_t spareRequests() const;

private:
    void handOver();

    IORequest* _request = nullptr;
    long long _fill = 0;
    int _spareTarget = 1;
    std::unique_ptr<SpareRequests> _spares;
    std::atomic<uint64_t> _dropped{0};
};

}  // namespace vantor
