#include "plugin/ThreadDetached.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace vantor::KELTPluginSDK {

namespace {
void* startRoutine(void* arg) {
    long result = ThreadDetached::Entry(static_cast<ThreadDetached*>(arg));
    return reinterpret_cast<void*>(result);
}
}  // namespace

ThreadDetached::ThreadDetached(bool realTime) : _realTime(realTime) {}

ThreadDetached::~ThreadDetached() = default;

int ThreadDetached::schedulingValue(int minimum, int maximum, unsigned int percent) {
    uint32_t range = static_cast<uint32_t>(maximum) - static_cast<uint32_t>(minimum);
    return static_cast<int>(static_cast<uint32_t>(minimum) + range * percent / 100u);
}

bool ThreadDetached::run() {
    if (_started.exchange(true)) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        _started = false;
        return false;
    }
    bool ok = true;
    int policy = SCHED_OTHER;
    if (pthread_attr_getschedpolicy(&attr, &policy) != 0) ok = false;
    // The priority is placed in the range of the attributes' own policy;
    // a policy whose range is a single value keeps that value.
    if (ok) {
        int minimum = sched_get_priority_min(policy);
        int maximum = sched_get_priority_max(policy);
        if (minimum != -1 && maximum != -1 && minimum != maximum) {
            sched_param param{};
            param.sched_priority = schedulingValue(minimum, maximum, _priority);
            ok = pthread_attr_setschedparam(&attr, &param) == 0;
        }
    }
    // Then the real-time request. The attributes keep inheriting the
    // creator's scheduling, so the policy is a request: the thread starts
    // whether or not the process has the right to real-time scheduling.
    if (ok && _realTime) ok = pthread_attr_setschedpolicy(&attr, SCHED_RR) == 0;
    if (ok) ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    pthread_t thread;
    if (ok) ok = pthread_create(&thread, &attr, startRoutine, this) == 0;
    // The new thread may already have deleted this object: touch nothing
    // of it after a successful start.
    pthread_attr_destroy(&attr);
    if (!ok) _started = false;
    return ok;
}

long ThreadDetached::Entry(ThreadDetached* thread) {
    thread->_id.store(pthread_self(), std::memory_order_release);
    long result = thread->entry();
    thread->onExit();
    delete thread;
    return result;
}

void sleep(unsigned long milliseconds) {
    timespec t;
    t.tv_sec = static_cast<time_t>(milliseconds / 1000);
    t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

pthread_t ThreadGetCurrentId() { return pthread_self(); }

}  // namespace vantor::KELTPluginSDK
