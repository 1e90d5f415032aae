/*
 * Carries recorded audio from the threads that fill requests to a single thread that writes them
 * to disk. A producer pushes a request into the inbox; the writer's loop moves the inbox into its
 * processing list, applies each request to its file and then returns the request to a shared pool,
 * or deletes it when the pool is full. Closing a file travels the same path as its writes, so it
 * is reached after whatever was pushed before it. At shutdown the loop drains what is left, and
 * die() waits for that through a done flag.
 */
#include "Streamer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <vector>

#include "AudioFile.h"
#include "CoreLog.h"
#include "VTC/Alloc.h"

namespace vantor {

// ---------------------------------------------------------------------------
// Request queue

RequestQueue::~RequestQueue() { deleteAll(); }

// The link lives inside the request, so a request can be in only one list at a time. Clearing it
// first keeps a stale link from an earlier list out of this one.
void RequestQueue::push_back(IORequest* request) {
    request->_next = nullptr;
    if (_tail)
        _tail->_next = request;
    else
        _head = request;
    _tail = request;
    ++_size;
}

IORequest* RequestQueue::pop_front() {
    IORequest* r = _head;
    if (!r) return nullptr;
    _head = r->_next;
    // Taking the last request must also clear the tail, or the next push_back would link behind a
    // request that has already left.
    if (!_head) _tail = nullptr;
    r->_next = nullptr;
    --_size;
    return r;
}

// Joins the two chains by relinking their ends, so the cost does not grow with the length. The
// other queue ends up empty and must not be this same queue.
void RequestQueue::splice(RequestQueue& other) {
    if (other.empty()) return;
    if (_tail)
        _tail->_next = other._head;
    else
        _head = other._head;
    _tail = other._tail;
    _size += other._size;
    other._head = other._tail = nullptr;
    other._size = 0;
}

// Pops every request once and sorts it into out or keep, so both keep their original order. Close
// requests stay queued, even those of the same file.
void RequestQueue::extractFile(const AudioFile* file, RequestQueue& out) {
    RequestQueue keep;
    while (IORequest* r = pop_front()) {
        if (r->getIOOperation() == IO_WRITE && r->getAudioFile() == file)
            out.push_back(r);
        else
            keep.push_back(r);
    }
    splice(keep);
}

void RequestQueue::deleteAll() {
    while (IORequest* r = pop_front()) delete r;
}

// ---------------------------------------------------------------------------
// Requests and their pools

RequestQueue IORequest::_writeRequests;
MutexOLD IORequest::_writeMutex("IOReq.write");
RequestQueue IORequest::_closeRequests;
MutexOLD IORequest::_closeMutex("IOReq.close");
std::atomic<uint64_t> IORequest::_missed{0};

IORequest::~IORequest() { THEFREE(_data, nullptr); }

// The buffer only ever grows. On failure neither _data nor _allocated changes, so the two still
// belong together.
bool IORequest::reserveBytes(long long bytes) {
    if (_data && _allocated >= bytes) return true;
    void* grown = _data ? THEREALLOC(_data, (unsigned long)bytes, nullptr) : THEALLOC((unsigned long)bytes, nullptr);
    if (!grown) return false;
    _data = static_cast<float*>(grown);
    _allocated = bytes;
    return true;
}

// Describes the new job but leaves the buffer alone, which lets a pooled request be reused without
// allocating. dataSize counts samples, while _allocated counts bytes.
void IORequest::reset(IOOperation operation, int, long long dataSize, AudioFile* file) {
    _operation = operation;
    _dataSize = dataSize;
    _audioFile = file;
}

// The lock covers only the pop; any growing happens once the request belongs to this caller alone.
// A buffer that cannot be grown costs the request itself: it is deleted and the caller gets null.
IORequest* IORequest::getWriteRequest(StreamedAudioFileWrite* file, long long samples) {
    if (file->isClosing()) return nullptr;
    bool locked = _writeMutex.lock();
    if (!locked) corelog::error("IORequest::getWriteRequest PxMutexLocker FAILED!");
    IORequest* r = _writeRequests.pop_front();
    if (locked) _writeMutex.unlock();
    // Only with an empty pool or a smaller buffer does this allocate; a file's
    // open fills the pool so that the audio thread does not.
    if (!r) r = new IORequest;
    if (!r->reserveBytes(samples * (long long)file->getIOSampleSize())) {
        delete r;
        return nullptr;
    }
    r->reset(IO_WRITE, 0, samples, file);
    return r;
}

// Unlike getWriteRequest this neither checks for a closing file nor creates a request. Null can
// also mean that the buffer could not be grown, in which case the pool has one request fewer.
IORequest* IORequest::takePooledWriteRequest(StreamedAudioFileWrite* file, long long samples) {
    bool locked = _writeMutex.lock();
    if (!locked) corelog::error("IORequest::takePooledWriteRequest _writeMutex.Lock FAILED!");
    IORequest* r = _writeRequests.pop_front();
    if (locked) _writeMutex.unlock();
    if (!r) return nullptr;
    if (!r->reserveBytes(samples * (long long)file->getIOSampleSize())) {
        delete r;
        return nullptr;
    }
    r->reset(IO_WRITE, 0, samples, file);
    return r;
}

void IORequest::prefillWritePool(int count, long long samples) {
    const long long bytes = samples * (long long)sizeof(float);
    // Every pooled request may reach the audio thread, so none may be too
    // small for this file: take them all out, keep those large enough, grow
    // small ones while fewer than count are ready and drop the rest; grow or
    // add outside the lock, then put the ready ones in front of any that
    // came back to the pool meanwhile.
    RequestQueue taken;
    // If the lock is not obtained, taken stays empty and all the ready requests are newly built
    // below.
    if (_writeMutex.lock()) {
        taken.splice(_writeRequests);
        _writeMutex.unlock();
    }
    std::vector<IORequest*> ready;
    std::vector<IORequest*> small;
    while (IORequest* r = taken.pop_front()) {
        if (r->_data && r->_allocated >= bytes)
            ready.push_back(r);
        else
            small.push_back(r);
    }
    // With count 4, three large requests and two small ones, the first small one is grown and the
    // second is deleted, so the loop after this one adds nothing.
    for (IORequest* r : small) {
        if (int(ready.size()) < count && r->reserveBytes(bytes)) {
            std::memset(r->_data, 0, size_t(bytes));  // touch the pages now, not on the audio thread
            ready.push_back(r);
        } else {
            delete r;
        }
    }
    // A failed allocation ends the filling early, so the pool may then hold fewer than count.
    while (int(ready.size()) < count) {
        auto* r = new IORequest;
        if (!r->reserveBytes(bytes)) {
            delete r;
            break;
        }
        std::memset(r->_data, 0, size_t(bytes));
        ready.push_back(r);
    }
    // With 15 ready and 8 returned meanwhile the total would be 23, so two of the returned ones
    // are deleted to get down to 21.
    bool locked = _writeMutex.lock();
    // The pool keeps its bound: requests returned meanwhile go first.
    while (!_writeRequests.empty() && _writeRequests.size() + ready.size() > kMaxPooled)
        delete _writeRequests.pop_front();
    RequestQueue front;
    for (IORequest* r : ready) front.push_back(r);
    // Appends the returned requests behind the ready ones, which empties the pool; the next line
    // moves the joined list back in.
    front.splice(_writeRequests);
    _writeRequests.splice(front);
    if (locked) _writeMutex.unlock();
}

// The file is marked first, so from here on getWriteRequest answers null for it. The request
// carries no samples and needs no buffer.
IORequest* IORequest::createCloseRequest(AudioFile* file) {
    file->setClosing();
    bool locked = _closeMutex.lock();
    if (!locked) corelog::error("IORequest::createCloseRequest MutexLocker FAILED!");
    IORequest* r = _closeRequests.pop_front();
    if (locked) _closeMutex.unlock();
    if (!r) r = new IORequest;
    r->reset(IO_CLOSE, 0, 0, file);
    return r;
}

// The operation selects the pool. After true the request belongs to the pool and another thread
// may take it at once, so the caller must not touch it again; after false the caller still owns
// it.
bool IORequest::release() {
    RequestQueue* pool;
    MutexOLD* mutex;
    if (_operation == IO_WRITE) {
        pool = &_writeRequests;
        mutex = &_writeMutex;
    } else if (_operation == IO_CLOSE) {
        pool = &_closeRequests;
        mutex = &_closeMutex;
    } else {
        return true;
    }
    bool locked = mutex->lock();
    if (!locked)
        corelog::error(_operation == IO_WRITE ? "IORequest::release _writeMutex.Lock FAILED!"
                                              : "IORequest::release _closeMutex.Lock FAILED!");
    bool kept = false;
    if (pool->size() < kMaxPooled) {
        // A pooled request must not keep pointing at a file that may be deleted while it waits.
        _audioFile = nullptr;
        _dataSize = 0;
        pool->push_back(this);
        kept = true;
    }
    if (locked) mutex->unlock();
    return kept;
}

void IORequest::close() {
    if (_writeMutex.lock()) {
        _writeRequests.deleteAll();
        _writeMutex.unlock();
    }
    if (_closeMutex.lock()) {
        _closeRequests.deleteAll();
        _closeMutex.unlock();
    }
}

size_t IORequest::pooledWriteRequests() {
    _writeMutex.lock();
    size_t n = _writeRequests.size();
    _writeMutex.unlock();
    return n;
}

// The walk follows the links inside the requests, so the lock is held throughout: a pop elsewhere
// would cut the chain under it.
size_t IORequest::pooledWriteRequestsHolding(long long samples) {
    const long long bytes = samples * (long long)sizeof(float);
    _writeMutex.lock();
    size_t n = 0;
    for (IORequest* r = _writeRequests.front(); r; r = r->_next)
        if (r->_data && r->_allocated >= bytes) ++n;
    _writeMutex.unlock();
    return n;
}

size_t IORequest::pooledCloseRequests() {
    _closeMutex.lock();
    size_t n = _closeRequests.size();
    _closeMutex.unlock();
    return n;
}

// ---------------------------------------------------------------------------
// The writer's inbox

RequestInbox::RequestInbox() {
    // The count starts at zero, so the first wait sleeps until something is pushed or wake() is
    // called.
    _semOk = sem_init(&_wake, 0, 0) == 0;
    if (!_semOk) corelog::error("StreamerWake: sem_init failed, the disk writer polls");
}

RequestInbox::~RequestInbox() {
    if (_semOk) sem_destroy(&_wake);
}

// A failed exchange reloads top, so the link is rewritten on each try. The release order makes the
// request's contents visible to the writer's acquire in takeAll. Once the exchange succeeds the
// writer owns the request, and nothing here may touch it.
void RequestInbox::push(IORequest* request) {
    IORequest* top = _top.load(std::memory_order_relaxed);
    do {
        request->_next = top;
    } while (!_top.compare_exchange_weak(top, request, std::memory_order_release, std::memory_order_relaxed));
    // Posting only after the request is linked means that a writer woken by this post finds it in
    // the list.
    wake();
}

// The exchange detaches the whole list in one step, and later pushes start a new one. Pushing A,
// B, C leaves C, B, A; the first loop turns that back into A, B, C.
void RequestInbox::takeAll(RequestQueue& out) {
    IORequest* newestFirst = _top.exchange(nullptr, std::memory_order_acquire);
    IORequest* oldestFirst = nullptr;
    while (newestFirst) {
        IORequest* next = newestFirst->_next;
        newestFirst->_next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    while (oldestFirst) {
        // The link is read before push_back, which clears it.
        IORequest* next = oldestFirst->_next;
        out.push_back(oldestFirst);
        oldestFirst = next;
    }
}

// Posts add up while the writer is busy, so true may refer to a request that an earlier takeAll
// already fetched. The caller must cope with an empty inbox.
bool RequestInbox::wait(unsigned long ms) {
    if (!_semOk) {
        // Without a semaphore the writer looks at the inbox every 10 ms.
        usleep(useconds_t(std::min<unsigned long>(ms, 10) * 1000));
        return _top.load(std::memory_order_acquire) != nullptr;
    }
    // The deadline is absolute, so trying again after a signal does not lengthen the wait.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += time_t(ms / 1000);
    until.tv_nsec += long(ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second. With 700,000,000 ns on the clock and ms at 1500,
    // the sum is 1,200,000,000 ns, which becomes one more second and 200,000,000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&_wake, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno == ETIMEDOUT) return false;
        if (errno != EINTR) {
            corelog::error("StreamerWake: sem_clockwait failed");
            return false;
        }
    }
}

// Without a semaphore there is nothing to post; the polling in wait() finds pushed requests by
// itself.
void RequestInbox::wake() {
    if (_semOk) sem_post(&_wake);
}

// ---------------------------------------------------------------------------
// A file's spare requests

bool SpareRequests::put(IORequest* request) {
    // Both counters only count up, and the slot is the counter modulo kSlots. With 10 written and
    // 7 taken, three requests are ready and the next one goes into slot 2.
    const size_t w = _written.load(std::memory_order_relaxed);
    // The acquire pairs with the release in take(), so a slot is reused only after the consumer
    // has read it.
    if (w - _read.load(std::memory_order_acquire) >= kSlots) return false;
    _slots[w % kSlots] = request;
    // The slot is filled before the counter is published, so the consumer cannot see the count
    // without the pointer.
    _written.store(w + 1, std::memory_order_release);
    return true;
}

// Mirrors put(): the pointer is read out before the advanced counter gives the slot back to the
// producer. The caller then owns the request.
IORequest* SpareRequests::take() {
    const size_t r = _read.load(std::memory_order_relaxed);
    if (r == _written.load(std::memory_order_acquire)) return nullptr;
    IORequest* request = _slots[r % kSlots];
    _read.store(r + 1, std::memory_order_release);
    return request;
}

// For the producer the answer can only be too high by the time it is used, since the consumer
// alone changes it meanwhile. A top-up based on it therefore does not overfill the ring.
size_t SpareRequests::size() const {
    return _written.load(std::memory_order_acquire) - _read.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// The disk writer

namespace {
// Serves both as the longest idle wait and as the shortest span over which a busy fraction is
// taken.
constexpr double kPeriodMs = 2000.0;
}

Streamer::Streamer() : ThreadDetached(false), _requestMutex("StreamerReqs") {
    // Cleared before run(), because the new thread may store into these slots as soon as it
    // starts.
    for (auto& slot : _usage) slot.store(0.0f);
    corelog::info("Streamer::Streamer()");
    setPriority(80);
    _threadStarted = run();
    if (!_threadStarted) corelog::error("Streamer::Streamer() could not start the disk writer thread");
}

Streamer::~Streamer() { corelog::info("Streamer::~Streamer()"); }

void Streamer::onExit() {
    corelog::info("Streamer::onExit() in");
    corelog::info("Streamer::onExit() out");
}

StreamedAudioFileWrite* Streamer::openWrite(const std::string& path, unsigned format, unsigned waveExtensible,
                                            unsigned sampleRate, unsigned bits, unsigned channels, bool append) {
    return new StreamedAudioFileWrite(path, format, waveExtensible, sampleRate, bits, channels,
                                      getDefaultBufferTime(), append);
}

void Streamer::addToRequestQueue(IORequest* request) { _inbox.push(request); }

// Takes the file over: it is deleted here or later on the writer's thread, so the caller must not
// use it afterwards.
void Streamer::closeFile(AudioFile* file, bool direct) {
    // From here on the audio thread adds nothing: what flush hands over is
    // the file's last request.
    file->setClosing();
    file->flush();
    if (auto* streamed = dynamic_cast<StreamedAudioFileWrite*>(file)) {
        // Counted on the audio thread, told here, once per recording.
        if (uint64_t dropped = streamed->droppedBlocks())
            corelog::error("Recording " + file->path() + ": " + std::to_string(dropped) +
                           " blocks dropped, the disk writer fell behind");
    }
    if (direct && !file->wasStreamed()) {
        // The false keeps this thread away from the processing list, which belongs to the writer.
        doCloseFile(file, false);
        return;
    }
    // Requests of this file are queued (or may be): it closes after them.
    addToRequestQueue(IORequest::createCloseRequest(file));
}

void Streamer::doCloseFile(AudioFile* file, bool onWriterThread) {
    corelog::info("Streamer::doCloseFile:" + file->path());
    if (onWriterThread) {
        // Requests of the file still waiting are not written any more.
        RequestQueue dropped;
        _processing.extractFile(file, dropped);
        while (IORequest* r = dropped.pop_front())
            if (!r->release()) delete r;
    }

    // The mutex is part of the file, so it has to be unlocked again before the delete below.
    bool locked = file->getMutex().lock();
    if (!locked) corelog::error("Streamer::doCloseFile af->getMutex().lock() FAILED!");
    file->doClose();
    if (locked) file->getMutex().unlock();
    delete file;
}

void Streamer::processRequest(IORequest* request) {
    if (request->getIOOperation() == IO_CLOSE) {
        // Read before release(), which clears the request's file pointer.
        AudioFile* file = request->getAudioFile();
        // The close request goes back to its pool before the file is gone.
        if (!request->release()) delete request;
        doCloseFile(file, true);
        return;
    }
    AudioFile* file = request->getAudioFile();
    file->applyIORequest(request);
    // Released before the top-up, so that the file can take this very buffer back as its next
    // spare.
    if (!request->release()) delete request;
    // The request just written makes room for the file's next spare.
    if (auto* streamed = dynamic_cast<StreamedAudioFileWrite*>(file); streamed && !file->isClosing())
        streamed->topUpSpares();
}

// Sleeps while there is nothing to do, works through requests until the list is empty, and repeats
// until die is set. If die is already set on entry, only the final drain runs.
void Streamer::entry() {
    corelog::info("Streamer::entry() in");
    double periodStart = getTimeMilli();
    double waited = 0;

    while (_die.load() == 0) {
        if (_processing.empty()) {
            double t0 = getTimeMilli();
            bool woken = false;
            while (_die.load() == 0) {
                double left = kPeriodMs - (getTimeMilli() - t0);
                if (left <= 0) break;
                // The cast cuts off fractions: with 0.4 ms left it would wait 0 ms and spin, so
                // one is added.
                if (_inbox.wait((unsigned long)left + 1)) {
                    woken = true;
                    break;
                }
            }
            if (_die.load() != 0) {
                corelog::info("Streamer::Entry() intercepted die signal");
                break;
            }
            double now = getTimeMilli();
            waited += now - t0;
            // A period is closed only after a wait, so a long stretch of work makes it longer than
            // 2000 ms. Dividing by its real length keeps the fraction right: 1500 ms waited out of
            // 2000 gives 0.25.
            if (now - periodStart >= kPeriodMs) {
                _usage[size_t(_usageIndex)].store(float(1.0 - waited / (now - periodStart)));
                _usageIndex = (_usageIndex + 1) % 4;
                periodStart = now;
                waited = 0;
            }
            // A timeout only updates the usage; there is nothing to process.
            if (!woken) continue;
        }

        bool locked = _requestMutex.lock();
        if (!locked) corelog::error("Streamer::Entry _requestMutex.Lock FAILED!");
        _inbox.takeAll(_processing);
        while (IORequest* r = _processing.pop_front()) {
            processRequest(r);
            // Fetching new arrivals after each request sends the loop back to waiting only once
            // list and inbox were both found empty.
            _inbox.takeAll(_processing);
        }
        if (locked) _requestMutex.unlock();
    }

    // Everything handed in before the end is still written and closed.
    bool locked = _requestMutex.lock();
    _inbox.takeAll(_processing);
    while (IORequest* r = _processing.pop_front()) {
        corelog::info("Streamer::Entry die set, finishing all requests NOW");
        processRequest(r);
        _inbox.takeAll(_processing);
    }
    if (locked) _requestMutex.unlock();

    // Comes after the last request, since processing puts requests back into these pools.
    IORequest::close();
    _usageSlots.store(0);
    // die() may still be inside its wake-up of the inbox: let it leave
    // before the done flag allows the object to go.
    while (!_dieWoken.load()) usleep(1000);
    corelog::info("Streamer::Entry() out");
    // The flag is a plain int owned by the caller of die(), so both sides reach it through an
    // atomic_ref. It must stay valid until this store.
    std::atomic_ref<int>(*_done).store(1);
}

// A plain mean of the slots: 0.25, 0.25, 0 and 0 give 0.125. Until four periods have passed, the
// unfilled slots count as idle.
float Streamer::getDiskUsage() const {
    int slots = _usageSlots.load();
    float sum = 0;
    for (int i = 0; i < slots; ++i) sum += _usage[size_t(i)].load();
    return sum / float(slots);
}

void Streamer::die(int* done) {
    corelog::info("Streamer::die() in");
    // Once die is set the thread may finish and delete the object at any
    // moment: read what is needed first.
    const bool threadStarted = _threadStarted;
    *done = 0;
    // Must be set before _die, because the thread writes through this pointer after it has seen
    // _die.
    _done = done;
    _die.store(1);
    // Cuts short a wait that could otherwise last up to 2 seconds.
    _inbox.wake();
    _dieWoken.store(true);
    // _die and _dieWoken are both set by now, so the call to entry() skips its loop, drains the
    // requests and does not hang on the wake-up check.
    if (!threadStarted) {
        // The thread never ran: finish the requests here and go as it would.
        entry();
        onExit();
        corelog::info("Streamer::die() out");
        delete this;
        return;
    }
    while (std::atomic_ref<int>(*done).load() != 1) usleep(10000);
    corelog::info("Streamer::die() out");
}

}  // namespace vantor
