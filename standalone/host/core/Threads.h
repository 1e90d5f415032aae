#pragma once
// Thread primitives of the standalone's host core over POSIX threads: a
// named mutex, a condition on it, a counting semaphore on that, a detached
// worker thread that deletes itself, and the lazily created singleton.
//
// Every primitive carries a name that goes into its "E:" log lines; a failing
// POSIX call is logged and answered with false, never thrown. The audio thread
// uses only the non-blocking operations (tryLock, post); lock and the waits
// block and belong to other threads.
#include <pthread.h>

#include <atomic>
#include <new>
#include <string>

namespace vantor {

// A plain (not recursive) mutex with a name for its log lines.
class MutexOLD {
public:
    explicit MutexOLD(const std::string& name);
    virtual ~MutexOLD();

    MutexOLD(const MutexOLD&) = delete;
    MutexOLD& operator=(const MutexOLD&) = delete;

    // True when the mutex was created.
    virtual bool isOk() const;
    // Blocks until held; true when locked.
    virtual bool lock();
    // True when locked; false at once (and no log line) when another thread
    // holds it.
    virtual bool tryLock();
    // True when released.
    virtual bool unlock();

    const std::string& name() const { return _name; }

protected:
    std::string _name;
    bool _ok = false;
    pthread_mutex_t _mutex;
};

// A condition used with the inherited mutex, which the waiter holds. Timed
// waits run on CLOCK_MONOTONIC, so a change of the wall clock neither cuts
// them short nor stretches them.
class Condition : public MutexOLD {
public:
    explicit Condition(const std::string& name);
    ~Condition() override;

    // Waits until signalled; true when woken.
    virtual bool wait();
    // Waits at most ms milliseconds (ms / 1000 s and (ms % 1000) * 1e6 ns);
    // true when woken, false on time-out or failure.
    virtual bool waitFor(unsigned long ms);
    virtual void signal();
    virtual void broadcast();

protected:
    bool _condOk = false;
    pthread_cond_t _cond;
};

// A counting semaphore. maximum 0 means no maximum.
class Semaphore : public Condition {
public:
    Semaphore(const std::string& name, unsigned long initialCount, unsigned long maximum);
    ~Semaphore() override;

    // As Condition::waitFor, with the semaphore's own failure text.
    bool waitFor(unsigned long ms) override;

    // Waits while the count is 0, then takes one unit; false when a wait
    // failed.
    virtual bool semaWait();
    // Takes one unit when there is one; never blocks.
    virtual bool tryWait();
    // Takes one unit, waiting at most ms milliseconds for it; every wake-up
    // without a unit starts a new full wait.
    virtual bool waitTimeout(unsigned long ms);
    // Adds one unit and wakes one waiter; false (count unchanged) when the
    // count already stands at a non-zero maximum.
    virtual bool post();

    // The current count (for diagnostics and tests).
    unsigned long count();

protected:
    unsigned long _count;
    unsigned long _maximum;
};

// A detached worker thread. The object lives on the heap; once started it
// belongs to its thread, which runs entry(), then onExit(), then deletes the
// object. Nobody else may delete a started thread object, and nothing may use
// it after entry() has returned.
class ThreadDetached {
public:
    explicit ThreadDetached(bool roundRobin);
    virtual ~ThreadDetached();

    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    virtual void onExit() {}
    virtual void entry() = 0;

    // Priority as a percentage of the scheduling policy's range; set it
    // before run().
    void setPriority(unsigned percent) { _priority = percent; }
    unsigned priority() const { return _priority; }

    // Starts the thread; false when it was started already or could not be
    // started (then the caller still owns the object).
    bool run();

    // The thread's id once it runs, 0 before.
    pthread_t threadId() const { return _thread.load(); }

    // lowest + ((highest - lowest) * percent) / 100 in 32-bit arithmetic
    // with an unsigned division: the priority run() asks for.
    static int scaledPriority(int lowest, int highest, unsigned percent);

private:
    static void* trampoline(void* self);

    unsigned _priority = 0;
    bool _roundRobin;
    std::atomic<bool> _started{false};
    std::atomic<pthread_t> _thread{0};
};

// Milliseconds since start-up, from the microsecond up-time counter.
double getTimeMilli();

// A process-wide object of T, created on first use. T derives from
// Singleton<T>. The first instance() call happens on the main thread during
// start-up; other threads then only read the pointer.
//
// Deletion is explicit: destroy() deletes the object and clears the statics,
// after which instance() would build a new one. forget() only clears the
// statics, for an object that deletes itself (a thread object).
template <class T>
class Singleton {
public:
    virtual ~Singleton() = default;

    static T* instance() {
        if (_instance.load() == nullptr && !_invoked.load()) {
            _invoked.store(true);
            T* made = new T();  // a throwing constructor frees the memory and passes on
            _instance.store(made);
            _created.store(true);
        }
        return _instance.load();
    }

    static void destroy() {
        T* old = _instance.exchange(nullptr);
        delete old;
        _created.store(false);
        _invoked.store(false);
    }

    static void forget() {
        _instance.store(nullptr);
        _created.store(false);
        _invoked.store(false);
    }

    static bool created() { return _created.load(); }
    static bool invoked() { return _invoked.load(); }

protected:
    Singleton() = default;

private:
    static inline std::atomic<T*> _instance{nullptr};
    static inline std::atomic<bool> _created{false};
    static inline std::atomic<bool> _invoked{false};
};

}  // namespace vantor
