/*
 * Wraps POSIX mutexes, conditions and threads so that failures come back as false and a log line
 * naming the object. The classes build on each other: a condition waits on the mutex it inherits,
 * and the semaphore guards its count with that mutex and sleeps on that condition. The _ok and
 * _condOk flags record whether creation succeeded, and the operations on a part that was never
 * created return early. A thread object passes from run() to trampoline(), which deletes it at the
 * end, so a caller gives it up once run() returns true.
 */
#include "Threads.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include "CoreLog.h"
#include "VTC/System.h"

namespace vantor {

namespace {

void logFailure(const char* what, int err, const std::string& name) {
    corelog::error(std::string(what) + std::to_string(err) + " for " + name);
}

// Absolute CLOCK_MONOTONIC time ms milliseconds from now.
timespec deadlineAfter(unsigned long ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec at = now;
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both parts are below one second, so a single carry is enough, and pthread_cond_timedwait
    // rejects a tv_nsec of 1000000000 or more. With ms = 1500 at 10 s 700000000 ns, the sums are
    // 11 s and 1200000000 ns, which become 12 s 200000000 ns.
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

}  // namespace

// ---------------------------------------------------------------- MutexOLD

MutexOLD::MutexOLD(const std::string& name) : _name(name) {
    int err = pthread_mutex_init(&_mutex, nullptr);
    _ok = (err == 0);
    if (!_ok) logFailure("pthread_mutex_init failed with ", err, _name);
}

MutexOLD::~MutexOLD() {
    // Destroying a mutex that was never initialised is undefined, hence the flag.
    if (_ok) pthread_mutex_destroy(&_mutex);
}

bool MutexOLD::isOk() const { return _ok; }

bool MutexOLD::lock() {
    if (!_ok) return false;
    int err = pthread_mutex_lock(&_mutex);
    if (err != 0) {
        logFailure("pthread_mutex_lock failed with ", err, _name);
        return false;
    }
    return true;
}

bool MutexOLD::tryLock() {
    if (!_ok) return false;
    int err = pthread_mutex_trylock(&_mutex);
    if (err == 0) return true;
    // EBUSY is the normal answer for a held mutex, so only other errors are logged.
    if (err != EBUSY) logFailure("pthread_mutex_trylock failed with ", err, _name);
    return false;
}

bool MutexOLD::unlock() {
    if (!_ok) return false;
    int err = pthread_mutex_unlock(&_mutex);
    if (err != 0) {
        logFailure("pthread_mutex_unlock failed with ", err, _name);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Condition

Condition::Condition(const std::string& name) : MutexOLD(name) {
    pthread_condattr_t attr;
    int err = pthread_condattr_init(&attr);
    if (err == 0) {
        // The clock must match the one deadlineAfter() reads; against the default realtime clock
        // its deadlines would be meaningless. err keeps the first failure of the three steps, and
        // the attributes can go once the condition exists.
        err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (err == 0) err = pthread_cond_init(&_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    _condOk = (err == 0);
    if (!_condOk) logFailure("pthread_cond_init failed with ", err, _name);
}

Condition::~Condition() {
    if (_condOk) pthread_cond_destroy(&_cond);
}

bool Condition::wait() {
    if (!_ok || !_condOk) return false;
    // Releases the mutex while sleeping and holds it again on return. POSIX allows wake-ups
    // without a signal, so a caller has to test its own state again, as semaWait() does.
    int err = pthread_cond_wait(&_cond, &_mutex);
    if (err != 0) {
        logFailure("pthread_cond_wait failed with ", err, _name);
        return false;
    }
    return true;
}

bool Condition::waitFor(unsigned long ms) {
    if (!_ok || !_condOk) return false;
    timespec at = deadlineAfter(ms);
    int err = pthread_cond_timedwait(&_cond, &_mutex, &at);
    if (err == 0) return true;
    if (err != ETIMEDOUT) logFailure("pthread_cond_timedwait_relative_np failed with ", err, _name);
    return false;
}

void Condition::signal() {
    if (!_condOk) return;
    // A signal is not remembered: with no thread waiting it has no effect. The state a waiter
    // tests must therefore change under the mutex, as _count does in post().
    int err = pthread_cond_signal(&_cond);
    if (err != 0) logFailure("pthread_cond_signal failed with ", err, _name);
}

void Condition::broadcast() {
    if (!_condOk) return;
    int err = pthread_cond_broadcast(&_cond);
    if (err != 0) logFailure("pthread_cond_broadcast failed with ", err, _name);
}

// ---------------------------------------------------------------- Semaphore

Semaphore::Semaphore(const std::string& name, unsigned long initialCount, unsigned long maximum)
    : Condition(name), _count(initialCount), _maximum(maximum) {}

Semaphore::~Semaphore() = default;

bool Semaphore::waitFor(unsigned long ms) {
    if (!_ok || !_condOk) return false;
    timespec at = deadlineAfter(ms);
    int err = pthread_cond_timedwait(&_cond, &_mutex, &at);
    if (err == 0) return true;
    if (err != ETIMEDOUT)
        logFailure("Semaphore - pthread_cond_timedwait_relative_np failed with ", err, _name);
    return false;
}

bool Semaphore::semaWait() {
    if (!lock()) return false;
    bool took = true;
    // A loop, since a wake-up does not reserve the unit: another thread may take it before this
    // one has the mutex back.
    while (_count == 0) {
        if (!wait()) {
            took = false;
            break;
        }
    }
    if (took) --_count;
    unlock();
    return took;
}

bool Semaphore::tryWait() {
    if (!lock()) return false;
    bool took = false;
    if (_count > 0) {
        --_count;
        took = true;
    }
    unlock();
    return took;
}

bool Semaphore::waitTimeout(unsigned long ms) {
    bool locked = lock();
    bool took = false;
    for (;;) {
        // Tested before any waiting, so a unit already there is taken at once, even with ms = 0.
        if (_count > 0) {
            --_count;
            took = true;
            break;
        }
        if (!locked || !waitFor(ms)) break;
    }
    if (locked) unlock();
    return took;
}

bool Semaphore::post() {
    if (!lock()) return false;
    bool added = false;
    // With a maximum of 1 and a count of 1, nothing is added, nobody is woken and the answer is
    // false.
    if (_maximum == 0 || _count != _maximum) {
        ++_count;
        added = true;
        // Sent with the mutex still held; the woken thread can go on only after the unlock below.
        signal();
    }
    unlock();
    return added;
}

unsigned long Semaphore::count() {
    bool locked = lock();
    unsigned long c = _count;
    if (locked) unlock();
    return c;
}

// ---------------------------------------------------------------- ThreadDetached

ThreadDetached::ThreadDetached(bool roundRobin) : _roundRobin(roundRobin) {}

ThreadDetached::~ThreadDetached() = default;

int ThreadDetached::scaledPriority(int lowest, int highest, unsigned percent) {
    unsigned span = static_cast<unsigned>(highest - lowest);
    // Multiplies before dividing, since percent / 100 alone would be 0 below 100. For a range of 1
    // to 99 and 50 percent: 98 * 50 / 100 = 49, giving 50.
    return lowest + static_cast<int>((span * percent) / 100u);
}

void* ThreadDetached::trampoline(void* self) {
    auto* t = static_cast<ThreadDetached*>(self);
    // Stored by the new thread itself, because run() may not touch the object after a successful
    // start.
    t->_thread.store(pthread_self());
    t->entry();
    t->onExit();
    delete t;
    return nullptr;
}

bool ThreadDetached::run() {
    // Claimed before the thread exists: once pthread_create returns, the
    // thread may already have finished and deleted this object, so nothing
    // here touches the object after a successful start.
    bool expected = false;
    if (!_started.compare_exchange_strong(expected, true)) return false;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        corelog::error("pthread_attr_init failed");
        // Each failure path gives the claim back, so the caller still owns the object and may call
        // run() again.
        _started.store(false);
        return false;
    }
    int policy = 0;
    if (pthread_attr_getschedpolicy(&attr, &policy) != 0) {
        corelog::error("pthread_attr_getschedpolicy failed");
        pthread_attr_destroy(&attr);
        _started.store(false);
        return false;
    }
    int highest = sched_get_priority_max(policy);
    int lowest = sched_get_priority_min(policy);
    // Skipped when the policy has just one priority or a query failed with -1; scaling needs a
    // real range. A failure inside is logged but does not prevent the start.
    if (highest != -1 && lowest != -1 && highest != lowest) {
        sched_param param{};
        if (pthread_attr_getschedparam(&attr, &param) != 0) corelog::error("pthread_attr_getschedparam failed");
        param.sched_priority = scaledPriority(lowest, highest, _priority);
        if (pthread_attr_setschedparam(&attr, &param) != 0) corelog::error("pthread_attr_setschedparam failed");
    }
    if (_roundRobin) pthread_attr_setschedpolicy(&attr, SCHED_RR);
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        corelog::error("pthread_attr_setdetachstate failed");
        pthread_attr_destroy(&attr);
        _started.store(false);
        return false;
    }
    pthread_t id;
    // From here on only locals are used on success, since the object may already be gone.
    int err = pthread_create(&id, &attr, &ThreadDetached::trampoline, this);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        corelog::error("pthread_create failed");
        _started.store(false);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- time

double getTimeMilli() {
    // Microseconds to seconds to milliseconds: 2500000 gives 2500.0.
    return static_cast<double>(uS()) * 0.000001 * 1000.0;
}

}  // namespace vantor
