#pragma once
// ConvolverHelper: one loaded impulse response, the stereo convolvers built
// from it (one per channel pair) and a detached worker thread that reshapes
// the response and builds new convolvers off the audio thread.
//
// Threads and hand-over
// - Audio thread: process() (and reset() under the plug-in's lock). It never
//   blocks: it try-locks `_mutex` only when it has something to hand over
//   (new shape values, or a new set to swap in) and otherwise reads the
//   active set, which only it changes.
// - Worker (entry()): holds `_mutex` except while sleeping between polls;
//   ends the retired set, and on a rebuild request reshapes the response
//   and builds the pending set, then raises `_newReady`.
// - Control thread: die(), under the plug-in's lock, so process() and die()
//   never overlap. die() blocks on `_mutex` (so it waits for a rebuild in
//   progress) and then for the worker's acknowledgement; after it returns
//   the helper has deleted itself on the worker thread.
// Flags, stored shape values and the acknowledgement are atomics (acquire
// and release) besides the mutex, so the audio thread's unlocked checks are
// well-defined.
//
// A change of the shape values swaps in a set with a silent history at a
// block boundary: the tail of the old set is cut.
#include <atomic>
#include <stdexcept>
#include <vector>

#include "convolution/ConvolverAPI.h"
#include "plugin/ImpulseResponse.h"
#include "plugin/Mutex.h"
#include "plugin/ThreadDetached.h"

namespace raro {

class ConvolverHelper_init_error : public std::runtime_error {
public:
    ConvolverHelper_init_error() : std::runtime_error("ConvolverHelper_init_error") {}
};

class ConvolverHelper : public vantor::KELTPluginSDK::ThreadDetached {
public:
    static constexpr unsigned long kMaxPairs = 16;

    // Timing of the worker and of die(); tests shorten the polls. failRun
    // makes run() fail (a test seam for a worker that cannot start).
    struct Options {
        unsigned long pollMs = 100;
        unsigned long dieWaitMs = 10;
        bool failRun = false;
    };

    // Copies and shapes the response, builds the active set and starts the
    // worker. Throws std::bad_alloc or ConvolverHelper_init_error (no
    // channel, a convolver that cannot be built, a worker that cannot
    // start) with nothing left behind. Channel counts above 32 are refused.
    ConvolverHelper(unsigned long maxFrames, const float* const* channels, unsigned long channelCount,
                    unsigned long frames, long preDelay, float lengthA, float lengthB);
    ConvolverHelper(unsigned long maxFrames, const float* const* channels, unsigned long channelCount,
                    unsigned long frames, long preDelay, float lengthA, float lengthB, const Options& options);

    // Audio thread: pair p convolves inputs[2p] and inputs[2p + 1] into
    // outputs[2p] and outputs[2p + 1]; when 2p + 1 equals channelCount the
    // second side takes inputs[2p] and writes a scratch buffer. frames at
    // most maxFrames.
    void process(float** outputs, const float* const* inputs, unsigned long channelCount, unsigned long frames,
                 long preDelay, float lengthA, float lengthB);
    // Clears the active set's history (under the plug-in's lock).
    void reset();
    // Stops the worker and waits for its acknowledgement; the helper is
    // gone afterwards.
    void die(std::atomic<int>* ack);
    // Ends the helper from its owner's side: die() with a local
    // acknowledgement. Null does nothing.
    static void kill(ConvolverHelper* helper);

    long entry() override;

    unsigned long pairCount() const { return _pairCount; }
    unsigned long maxFrames() const { return _maxFrames; }

    // Process-wide counts of the masters built and of those not yet ended
    // by every helper, for tests.
    static long mastersBuilt();
    static long mastersLive();

protected:
    ~ConvolverHelper() override;

private:
    void construct(const float* const* channels, unsigned long channelCount, unsigned long frames, long preDelay,
                   float lengthA, float lengthB);
    // Builds one convolver per pair from the shaped response into set;
    // 0 or the first failing code (what was built is ended then).
    int buildSet(ConvolverMaster** set);
    static void endSet(ConvolverMaster** set);

    ImpulseResponse _response;
    unsigned long _maxFrames;
    Options _options;
    std::atomic<int>* _ackPtr = nullptr;
    std::atomic<bool> _dieRequested{false};
    std::atomic<bool> _rebuildRequested{false};
    std::atomic<bool> _retireRequested{false};
    std::atomic<bool> _newReady{false};
    std::atomic<long> _preDelay{0};
    std::atomic<float> _lengthA{1.0f};
    std::atomic<float> _lengthB{1.0f};
    vantor::KELTPluginSDK::Mutex _mutex;
    std::vector<float> _scratch;
    unsigned long _pairCount = 0;
    ConvolverMaster* _pending[kMaxPairs] = {};
    ConvolverMaster* _retired[kMaxPairs] = {};
    ConvolverMaster* _active[kMaxPairs] = {};
};

}  // namespace raro
