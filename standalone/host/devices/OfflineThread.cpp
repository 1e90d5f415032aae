/*
 * Renders the graph block after block on its own thread and goes idle by itself once the MIDI file
 * has ended and its tail has been rendered. start, stop and die change the flags under the
 * condition's lock and wake entry, which copies what it needs for a block, renders with the lock
 * released, and takes it again to look at the flags. A thread that sees no work sets _idle, and
 * that is what stop waits for.
 */
#include "OfflineThread.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

#include "BlockRenderer.h"
#include "CoreLog.h"
#include "VTC/Alloc.h"

namespace vantor {

namespace {

// With a single processor a short sleep lets the main thread run; with
// more, a yield is enough.
bool singleProcessor() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A count below 1 means the query failed; sysconf gives -1 then. Assuming one processor picks
    // the sleep, which lets the main thread run in either case.
    if (n < 1) {
        corelog::error("hw.activecpu failed");
        return true;
    }
    return n == 1;
}

}  // namespace

OfflineThread::OfflineThread(BlockHooks& hooks)
    : ThreadDetached(false), _hooks(hooks), _ended(std::make_shared<std::atomic<bool>>(false)) {
    _usleepPause = singleProcessor();
    setPriority(60);
    _launched = run();
}

OfflineThread::~OfflineThread() {
    freeBuffers();
    _ended->store(true, std::memory_order_release);
}

void OfflineThread::freeBuffers() {
    if (_buffers != nullptr) free_2d(_buffers, nullptr);
    _buffers = nullptr;
    _bufferFrames = 0;
}

bool OfflineThread::start(const Context* context) {
    if (context == nullptr || context->getDSPInfo() == nullptr) return false;
    _condition.lock();
    setContext(context);
    const uint64_t frames = context->getDSPInfo()->blockSize;
    // The buffers are kept between starts while the block size stays the same.
    if (_buffers == nullptr || _bufferFrames != frames) {
        freeBuffers();
        _buffers = alloc_2d<float>(2, frames, nullptr);
        _bufferFrames = _buffers != nullptr ? frames : 0;
    }
    const bool ok = _buffers != nullptr;
    // Each start counts its tail afresh: the thread clears _framesAtEnd itself when it sees this
    // flag.
    _tailReset = true;
    _tailFrames = static_cast<uint64_t>(kTailSeconds * context->getDSPInfo()->sampleRate);
    _tailDone.store(false);
    if (ok) {
        _started.store(true);
        _condition.broadcast();
    }
    _condition.unlock();
    return ok;
}

bool OfflineThread::stop() {
    _condition.lock();
    _started.store(false);
    _condition.broadcast();
    // The thread finishes its block, sees the flag and reports idle.
    while (!_idle && _launched) _condition.waitFor(100);
    _condition.unlock();
    return true;
}

void OfflineThread::die() {
    // With no thread running there is nothing that would end and delete the object, so it is
    // deleted here.
    if (!_launched) {
        delete this;
        return;
    }
    // This copy keeps the flag alive after the object, whose own reference goes with it.
    std::shared_ptr<std::atomic<bool>> ended = _ended;
    _condition.lock();
    _started.store(false);
    _dying.store(true);
    _condition.broadcast();
    _condition.unlock();
    // From here on the object may be gone.
    while (!ended->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OfflineThread::onExit() { freeBuffers(); }

void OfflineThread::entry() {
    _condition.lock();
    while (!_dying.load()) {
        if (!_started.load() || _tailDone.load()) {
            if (!_idle) {
                _idle = true;
                _condition.broadcast();
            }
            _condition.waitFor(100);
            continue;
        }
        _idle = false;
        if (_tailReset) {
            _framesAtEnd = 0;
            _tailReset = false;
        }
        const Context* context = getContext();
        float** buffers = _buffers;
        const unsigned long frames = static_cast<unsigned long>(_bufferFrames);
        const uint64_t tailFrames = _tailFrames;
        _condition.unlock();

        BlockRenderer* graph = BlockRenderer::current();
        try {
            _hooks.preGraph(context);
            if (graph != nullptr) graph->runGraphStereo(buffers, frames);
            _hooks.postGraph(context);
        } catch (const std::exception& e) {
            corelog::error(e.what());
        }
        _blocks.fetch_add(1, std::memory_order_relaxed);
        // Counted after the block in which the player reached the end: the
        // tail is at least kTailSeconds and less than one block longer.
        if (graph != nullptr && graph->getMIDIFilePos() == 1.0)
            _framesAtEnd += frames;
        else
            _framesAtEnd = 0;
        // With a tail of 1000 frames and blocks of 512, the first block at the end gives 512 and
        // the second 1024, which ends it. A tail of 0 frames never ends the render.
        if (tailFrames > 0 && _framesAtEnd >= tailFrames) _tailDone.store(true);
        if (_usleepPause)
            usleep(50);
        else
            sched_yield();

        _condition.lock();
    }
    _idle = true;
    _condition.broadcast();
    _condition.unlock();
}

}  // namespace vantor
