/*
 * Wraps a POSIX mutex and remembers whether its initialisation succeeded; after a failure the lock
 * calls answer false and the destructor leaves the mutex alone.
 */
#include "plugin/Mutex.h"

namespace vantor::KELTPluginSDK {

Mutex::Mutex(const std::string& name) : _name(name) { _ok = pthread_mutex_init(&_mutex, nullptr) == 0; }

Mutex::~Mutex() {
    if (_ok) pthread_mutex_destroy(&_mutex);
}

bool Mutex::isOk() { return _ok; }
bool Mutex::lock() { return _ok && pthread_mutex_lock(&_mutex) == 0; }
bool Mutex::tryLock() { return _ok && pthread_mutex_trylock(&_mutex) == 0; }
bool Mutex::unlock() { return _ok && pthread_mutex_unlock(&_mutex) == 0; }

}  // namespace vantor::KELTPluginSDK
