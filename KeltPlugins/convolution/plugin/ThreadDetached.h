#pragma once
// A detached POSIX thread that owns itself: a subclass implements entry();
// run() starts the thread, which runs entry(), then onExit(), then deletes
// the object. Once run() has succeeded the object belongs to its thread:
// its creator must not touch it after telling it to finish (the convolver
// worker's die hand-shake shows how).
//
// Scheduling: the priority is a percentage 0..100 of the thread policy's
// range of the thread attributes' policy (default 0, the bottom of the
// range; set it before run()); a policy whose range is one value keeps it.
// The real-time flag then asks for SCHED_RR in the attributes. The
// attributes keep inheriting the creator's scheduling, so run() does not
// depend on the right to real-time scheduling: the thread starts with its
// creator's policy and priority either way. Every failure of run() leaves
// no thread and the object with its creator.
#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace vantor::KELTPluginSDK {

class ThreadDetached {
public:
    explicit ThreadDetached(bool realTime);
    virtual ~ThreadDetached();
    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    virtual void onExit() {}
    virtual long entry() = 0;

    // False when already started or when a thread call fails.
    bool run();
    void setPriority(unsigned int percent) { _priority = percent; }
    unsigned int getPriority() const { return _priority; }
    // The thread's id once it runs (set by the thread itself; 0 before).
    pthread_t getId() const { return _id.load(std::memory_order_acquire); }
    // Does nothing: the thread ends by returning from entry().
    void exit(void*) {}

    // The start routine: entry(), onExit(), then delete thread.
    static long Entry(ThreadDetached* thread);

    // The scheduling parameter for a percentage of the range min..max, in
    // unsigned 32-bit arithmetic.
    static int schedulingValue(int minimum, int maximum, unsigned int percent);

private:
    unsigned int _priority = 0;
    bool _realTime;
    std::atomic<bool> _started{false};
    std::atomic<pthread_t> _id{0};
};

// Suspends the calling thread for milliseconds.
void sleep(unsigned long milliseconds);
// The calling thread's POSIX id.
pthread_t ThreadGetCurrentId();

}  // namespace vantor::KELTPluginSDK
