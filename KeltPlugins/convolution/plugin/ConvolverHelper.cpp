/*
 * Turns one impulse response into sets of stereo convolvers and replaces the playing set without
 * making the audio thread build or free one. A set moves from _pending to _active to _retired: the
 * worker fills the first, process() shifts the pointers at the start of a block, and the worker
 * ends the last on a later poll. Both sides signal through atomic flags that are raised while
 * _mutex is held. The constructor builds the first set itself, so process() has convolvers to run
 * before the worker's first poll.
 */
#include "plugin/ConvolverHelper.h"

#include <cmath>
#include <new>

namespace raro {

namespace {
std::atomic<long> gBuilt{0};
std::atomic<long> gLive{0};

bool differs(float a, float b) { return !(a == b); }  // unordered counts as different
}  // namespace

long ConvolverHelper::mastersBuilt() { return gBuilt.load(); }
long ConvolverHelper::mastersLive() { return gLive.load(); }

ConvolverHelper::ConvolverHelper(unsigned long maxFrames, const float* const* channels, unsigned long channelCount,
                                 unsigned long frames, long preDelay, float lengthA, float lengthB)
    : ConvolverHelper(maxFrames, channels, channelCount, frames, preDelay, lengthA, lengthB, Options()) {}

// The channel count is tested inside the initializer of _response, so 0 or more than 32 throws
// before the response is copied.
ConvolverHelper::ConvolverHelper(unsigned long maxFrames, const float* const* channels, unsigned long channelCount,
                                 unsigned long frames, long preDelay, float lengthA, float lengthB,
                                 const Options& options)
    : vantor::KELTPluginSDK::ThreadDetached(false),
      _response((channelCount == 0 || channelCount > 2 * kMaxPairs) ? throw ConvolverHelper_init_error() : channels,
                channelCount, frames),
      _maxFrames(maxFrames),
      _options(options),
      _mutex("ConvolverHelper Wakeup Mutex") {
    construct(channels, channelCount, frames, preDelay, lengthA, lengthB);
}

void ConvolverHelper::construct(const float* const*, unsigned long channelCount, unsigned long, long preDelay,
                                float lengthA, float lengthB) {
    _preDelay = preDelay;
    _lengthA = lengthA;
    _lengthB = lengthB;
    // Rounds up so that an odd last channel gets its own pair: 5 channels give (5 + 1) / 2 = 3
    // pairs.
    _pairCount = (channelCount + 1) / 2;
    if (_response.Modify(preDelay, lengthA, lengthB) == 2) throw std::bad_alloc();
    _scratch.assign(_maxFrames, 0.0f);
    const int code = buildSet(_active);
    if (code == 2) throw std::bad_alloc();
    if (code != 0) throw ConvolverHelper_init_error();
    // The worker builds masters in the background: the bottom of the range.
    setPriority(0);
    // The worker starts last because entry() may run at once and uses the members set above. A
    // constructor that throws does not get its destructor run, so the set is ended by hand.
    if (_options.failRun || !run()) {
        endSet(_active);
        throw ConvolverHelper_init_error();
    }
}

ConvolverHelper::~ConvolverHelper() {
    endSet(_active);
    endSet(_pending);
    endSet(_retired);
}

// Ended slots become null and null slots are skipped, so a set can be ended twice: entry() ends
// all three before the destructor does so again.
void ConvolverHelper::endSet(ConvolverMaster** set) {
    for (unsigned long p = 0; p < kMaxPairs; ++p) {
        if (set[p]) {
            vuroEndConvolver(set[p]);
            gLive--;
        }
        set[p] = nullptr;
    }
}

// Expects an empty set, since slots are overwritten without being ended.
int ConvolverHelper::buildSet(ConvolverMaster** set) {
    const unsigned long channels = _response.channelCount();
    for (unsigned long p = 0; p < _pairCount; ++p) {
        const unsigned long c = 2 * p;
        const float* left = _response.modified(c);
        const float* right = c + 1 < channels ? _response.modified(c + 1) : left;
        ConvolverMaster* m = nullptr;
        const int code = vuroInitConvolverStereo(left, right, _response.modifiedLength(), _maxFrames, &m);
        if (code != 0) {
            // Leaves no partial set behind, so a swap moves either every pair or none.
            endSet(set);
            return code;
        }
        set[p] = m;
        gBuilt++;
        gLive++;
    }
    return 0;
}

void ConvolverHelper::process(float** outputs, const float* const* inputs, unsigned long channelCount,
                              unsigned long frames, long preDelay, float lengthA, float lengthB) {
    const bool changed = preDelay != _preDelay.load(std::memory_order_relaxed) ||
                         differs(lengthA, _lengthA.load(std::memory_order_relaxed)) ||
                         differs(lengthB, _lengthB.load(std::memory_order_relaxed));
    // A failed try-lock loses nothing: the flag stays up and the values still differ from the
    // stored ones, so the next block tries again. The acquire pairs with the worker's release,
    // which makes the new pointers visible.
    if ((_newReady.load(std::memory_order_acquire) || changed) && _mutex.tryLock()) {
        if (_newReady.load(std::memory_order_relaxed)) {
            // The _retired slots are empty here: after a swap the worker ends them before it can
            // build another set and raise _newReady.
            for (unsigned long p = 0; p < _pairCount; ++p) {
                _retired[p] = _active[p];
                _active[p] = _pending[p];
                _pending[p] = nullptr;
            }
            _newReady.store(false, std::memory_order_relaxed);
            _retireRequested.store(true, std::memory_order_relaxed);
        }
        // Changes between two polls collapse into one rebuild: pre-delays 10, 20 and 30 in
        // successive blocks build once, with 30.
        if (changed) {
            _preDelay.store(preDelay, std::memory_order_relaxed);
            _lengthA.store(lengthA, std::memory_order_relaxed);
            _lengthB.store(lengthB, std::memory_order_relaxed);
            _rebuildRequested.store(true, std::memory_order_relaxed);
        }
        _mutex.unlock();
    }
    for (unsigned long p = 0; p < _pairCount; ++p) {
        const unsigned long i = 2 * p;
        if (!_active[p]) continue;
        float* out2 = i + 1 < channelCount ? outputs[i + 1] : _scratch.data();
        const float* in2 = i + 1 < channelCount ? inputs[i + 1] : inputs[i];
        vuroCalculateCurrentOutputStereo(outputs[i], out2, inputs[i], in2, frames, _active[p]);
    }
}

void ConvolverHelper::reset() {
    for (unsigned long p = 0; p < _pairCount; ++p)
        if (_active[p]) vuroResetConvolver(_active[p]);
}

long ConvolverHelper::entry() {
    _mutex.lock();
    for (;;) {
        if (_dieRequested.load(std::memory_order_acquire)) {
            // Every convolver is ended before the waiter hears back.
            endSet(_active);
            endSet(_pending);
            endSet(_retired);
            std::atomic<int>* ack = _ackPtr;
            _mutex.unlock();
            // The last touch of anything the waiter owns; the waiter may
            // return at once.
            ack->store(1, std::memory_order_release);
            return 0;
        }
        // Sleeping unlocked gives process() its chance to take the mutex.
        _mutex.unlock();
        vantor::KELTPluginSDK::sleep(_options.pollMs);
        _mutex.lock();
        if (_retireRequested.load(std::memory_order_relaxed)) {
            endSet(_retired);
            _retireRequested.store(false, std::memory_order_relaxed);
        }
        if (_rebuildRequested.load(std::memory_order_relaxed)) {
            // A failed shape keeps the previous one, which is built again.
            _response.Modify(_preDelay.load(std::memory_order_relaxed), _lengthA.load(std::memory_order_relaxed),
                             _lengthB.load(std::memory_order_relaxed));
            // Cleared while the lock is still held, so process() cannot slip in a newer request
            // between the reads above and this store.
            _rebuildRequested.store(false, std::memory_order_relaxed);
            // A set built earlier and not yet swapped in gives way.
            if (_newReady.load(std::memory_order_relaxed)) {
                endSet(_pending);
                _newReady.store(false, std::memory_order_relaxed);
            }
            // If the build fails the flag stays down and process() goes on with the active set.
            if (buildSet(_pending) == 0) _newReady.store(true, std::memory_order_release);
        }
    }
}

void ConvolverHelper::die(std::atomic<int>* ack) {
    // Read before the request: the helper may be gone once ack turns 1.
    const unsigned long waitMs = _options.dieWaitMs;
    _mutex.lock();
    // Zeroed before the request goes out, so an old value in ack cannot end the wait early.
    ack->store(0, std::memory_order_relaxed);
    _ackPtr = ack;
    _dieRequested.store(true, std::memory_order_release);
    _mutex.unlock();
    while (ack->load(std::memory_order_acquire) == 0) vantor::KELTPluginSDK::sleep(waitMs);
}

void ConvolverHelper::kill(ConvolverHelper* helper) {
    if (!helper) return;
    // A stack variable is enough, as die() returns only after the worker's last write to it.
    std::atomic<int> ack{0};
    helper->die(&ack);
}

}  // namespace raro
