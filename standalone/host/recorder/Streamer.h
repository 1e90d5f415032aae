#pragma once
// The disk writer: one thread that writes recorded audio so that the audio
// thread never touches a file.
//
// The audio thread fills 2-second buffers (AudioFile.h) and hands each full
// one over as a write request; closing a file is a close request on the same
// queue, so a file closes only after everything handed in before it was
// written. Requests come from two process-wide pools (write requests with
// their buffers, close requests) and go back to them once processed.
//
// Threads and locks:
// - the audio thread never takes a lock here: it takes its next request from
//   its file's spare requests (SpareRequests, refilled by the writer) and
//   hands full ones in through the writer's inbox (RequestInbox), whose
//   wake-up is a semaphore post. The spares are sized by time: they hold
//   StreamedAudioFileWrite::kWriterStallSeconds of audio, allocated when the
//   file opens, so a writer stalled that long loses nothing. With no spare
//   ready (a longer stall) it drops the block and counts it, never allocates
//   and never waits;
// - other threads hand requests in the same way;
// - the writer holds "StreamerReqs" while it works;
// - the pools are guarded by "IOReq.write" and "IOReq.close", taken only by
//   the main thread and the writer. The queues are linked through the
//   requests themselves, so handing over and taking a pooled request never
//   allocate.
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "Threads.h"

namespace vantor {

class AudioFile;
class StreamedAudioFileWrite;

enum IOOperation { IO_WRITE = 0, IO_CLOSE = 1 };

class IORequest;

// A first-in first-out list of requests, linked through the requests.
class RequestQueue {
public:
    RequestQueue() = default;
    // Deletes the requests still queued.
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    bool empty() const { return _head == nullptr; }
    size_t size() const { return _size; }
    IORequest* front() const { return _head; }
    void push_back(IORequest* request);
    IORequest* pop_front();
    // Moves every request of other to the end of this queue.
    void splice(RequestQueue& other);
    // Unlinks the write requests of file; answers them as a queue.
    void extractFile(const AudioFile* file, RequestQueue& out);
    // Deletes every request.
    void deleteAll();

private:
    IORequest* _head = nullptr;
    IORequest* _tail = nullptr;
    size_t _size = 0;
};

class IORequest {
public:
    IORequest() = default;
    virtual ~IORequest();

    IORequest(const IORequest&) = delete;
    IORequest& operator=(const IORequest&) = delete;

    virtual IOOperation getIOOperation() const { return _operation; }
    virtual AudioFile* getAudioFile() const { return _audioFile; }

    // A pooled (or new) write request for file with room for samples
    // samples; null for a file that is closing. It may allocate: the main
    // thread and the writer call it, the audio thread takes spares.
    static IORequest* getWriteRequest(StreamedAudioFileWrite* file, long long samples);
    // A close request for file; marks the file as closing.
    static IORequest* createCloseRequest(AudioFile* file);
    // Makes sure the write pool holds at least count requests whose buffers
    // take samples samples, and none with a smaller buffer (main thread, when
    // a file opens).
    static void prefillWritePool(int count, long long samples);
    // Frees both pools.
    static void close();
    // Pool sizes (for diagnostics and tests).
    static size_t pooledWriteRequests();
    static size_t pooledCloseRequests();
    // Pooled write requests whose buffers take at least samples samples.
    static size_t pooledWriteRequestsHolding(long long samples);
    // A pooled write request for file, its buffer grown to samples samples
    // when smaller; null when the pool is empty (main or writer thread).
    static IORequest* takePooledWriteRequest(StreamedAudioFileWrite* file, long long samples);

    // Back to its pool; false when the pool is full (the caller deletes it).
    bool release();
    void reset(IOOperation operation, int flags, long long dataSize, AudioFile* file);

    float* getData() const { return _data; }
    long long getDataSize() const { return _dataSize; }
    void setDataSize(long long samples) { _dataSize = samples; }
    long long getAllocated() const { return _allocated; }

    // A pool keeps at most this many requests.
    static constexpr size_t kMaxPooled = 21;

private:
    friend class RequestQueue;
    friend class RequestInbox;
    // Grows the buffer to bytes.
    bool reserveBytes(long long bytes);

    long long _dataSize = 0;
    long long _allocated = 0;
    AudioFile* _audioFile = nullptr;
    float* _data = nullptr;
    IOOperation _operation = IO_WRITE;
    IORequest* _next = nullptr;

    static RequestQueue _writeRequests;
    static MutexOLD _writeMutex;
    static RequestQueue _closeRequests;
    static MutexOLD _closeMutex;
    static std::atomic<uint64_t> _missed;

public:
    // Times the audio thread found no request ready and dropped a block
    // (process-wide, for diagnostics and tests).
    static uint64_t missedWriteRequests() { return _missed.load(std::memory_order_relaxed); }
    static void countMissed() { _missed.fetch_add(1, std::memory_order_relaxed); }
};

// The writer's inbox: any thread pushes a request, only the writer takes.
// push is one compare-and-swap on a list linked through the requests (it
// never waits for another thread) followed by a semaphore post; the writer
// takes the whole list at once and restores the order of the pushes.
class RequestInbox {
public:
    RequestInbox();
    ~RequestInbox();
    RequestInbox(const RequestInbox&) = delete;
    RequestInbox& operator=(const RequestInbox&) = delete;

    // Any thread; never blocks.
    void push(IORequest* request);
    // Writer: appends everything pushed so far, oldest first, to out.
    void takeAll(RequestQueue& out);
    // Writer: waits at most ms milliseconds for a push (or wake); true
    // when woken.
    bool wait(unsigned long ms);
    // Wakes the writer without a request (shutdown); never blocks.
    void wake();

private:
    std::atomic<IORequest*> _top{nullptr};
    sem_t _wake;
    bool _semOk = false;
};

// A file's spare write requests: a ring with one producer (the writer, or
// the opening thread before the file reaches the audio thread) and one
// consumer (the audio thread). Neither side waits.
class SpareRequests {
public:
    static constexpr size_t kSlots = 8;
    // Producer: false when the ring is full.
    bool put(IORequest* request);
    // Consumer: null when none is ready.
    IORequest* take();
    size_t size() const;

private:
    std::array<IORequest*, kSlots> _slots{};
    std::atomic<size_t> _written{0};
    std::atomic<size_t> _read{0};
};

class Streamer : public Singleton<Streamer>, public ThreadDetached {
public:
    // Starts the thread (priority 80).
    Streamer();
    ~Streamer() override;

    void onExit() override;
    void entry() override;

    static long long getDefaultBufferTime() { return 2; }

    // Creates a file for real-time or direct writing; an AudioFileException
    // of the open passes on.
    StreamedAudioFileWrite* openWrite(const std::string& path, unsigned format, unsigned waveExtensible,
                                      unsigned sampleRate, unsigned bits, unsigned channels, bool append);
    // Flushes the file and closes it: direct closes at once on the calling
    // thread, unless requests of the file already went to the writer, which
    // then closes it after them.
    void closeFile(AudioFile* file, bool direct);
    // Hands a request to the writer (any thread, never blocks).
    void addToRequestQueue(IORequest* request);
    // Mean busy fraction of the last four 2-second periods.
    float getDiskUsage() const;
    // Makes the thread finish every request handed in and end; returns once
    // it has (the object then deletes itself: forget the singleton).
    void die(int* done);

private:
    void processRequest(IORequest* request);
    // Closes and deletes the file; on the writer's thread its requests still
    // in the processing list are dropped first.
    void doCloseFile(AudioFile* file, bool onWriterThread);

    RequestQueue _processing;
    RequestInbox _inbox;
    MutexOLD _requestMutex;
    bool _threadStarted = false;
    std::atomic<int> _die{0};
    std::atomic<bool> _dieWoken{false};
    int* _done = nullptr;
    std::array<std::atomic<float>, 4> _usage;
    std::atomic<int> _usageSlots{4};
    int64_t _usageIndex = 0;
};

}  // namespace vantor
