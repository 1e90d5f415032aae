#pragma once
// The render thread of offline mode: while started it runs block after
// block (preGraph, the graph, postGraph) as fast as it can, pausing only to
// let the main thread run; the recorder writes straight to its file.
//
// Hand-over with the main thread, all under the condition "Offline":
// - start() binds the context, prepares the render buffers and wakes the
//   thread;
// - stop() returns only once the thread has finished its current block and
//   is idle, so nothing renders after it;
// - die() makes the thread end and returns once it has ended; the object
//   deletes itself, so nothing may use it afterwards.
// The condition exists from construction, so a start is never lost.
#include <atomic>
#include <cstdint>
#include <memory>

#include "BlockHooks.h"
#include "Context.h"
#include "Module.h"
#include "Threads.h"

namespace vantor {

class OfflineThread : public ThreadDetached, public Contextual {
public:
    // Launches the thread at priority 60; it idles until started. Check
    // running(): a thread that could not be launched must be deleted by
    // its creator. hooks (the device manager) outlives the thread.
    explicit OfflineThread(BlockHooks& hooks);
    ~OfflineThread() override;

    bool running() const { return _launched; }

    bool start(const Context* context);
    bool stop();
    // Ends the thread and waits for it; the object is gone afterwards.
    void die();
    bool isStarted() const { return _started.load(); }
    // Blocks rendered since construction.
    uint64_t blocksRendered() const { return _blocks.load(); }

    void onExit() override;
    void entry() override;

private:
    void freeBuffers();

    BlockHooks& _hooks;
    std::atomic<bool> _started{false};
    std::atomic<bool> _dying{false};
    bool _idle = true;  // under _condition
    bool _launched = false;
    Condition _condition{"Offline"};
    float** _buffers = nullptr;
    uint64_t _bufferFrames = 0;
    std::atomic<uint64_t> _blocks{0};
    bool _usleepPause = false;
    // Set by the destructor, read by die(): shared so that it outlives the object.
    std::shared_ptr<std::atomic<bool>> _ended;
};

}  // namespace vantor
