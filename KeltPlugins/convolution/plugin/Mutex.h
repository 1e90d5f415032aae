#pragma once
// A named, non-recursive mutex over POSIX threads. The convolver plug-ins
// guard their convolver with one ("KeltEffectConvMut"): control calls take
// it with lock(), the audio thread only ever with tryLock(), which never
// blocks and fails only when another thread holds the mutex, so the audio
// thread falls back to the dry signal for that block and never waits.
#include <pthread.h>

#include <string>

namespace vantor::KELTPluginSDK {

class Mutex {
public:
    explicit Mutex(const std::string& name);
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Whether the POSIX mutex could be initialised.
    virtual bool isOk();
    // Each true when the POSIX call answers 0.
    virtual bool lock();
    virtual bool tryLock();
    virtual bool unlock();

    const std::string& name() const { return _name; }

private:
    std::string _name;
    bool _ok;
    pthread_mutex_t _mutex;
};

}  // namespace vantor::KELTPluginSDK
