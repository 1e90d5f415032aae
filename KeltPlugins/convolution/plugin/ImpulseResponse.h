#pragma once
// The impulse response a convolver helper holds: every channel as loaded
// (sources) and as shaped by Modify (modified). Used by one thread at a
// time: the helper's constructor, then its worker under the helper's mutex.
#include <vector>

namespace raro {

class ImpulseResponse {
public:
    // Copies every channel twice (sources and modified). std::bad_alloc
    // passes with nothing left allocated.
    ImpulseResponse(const float* const* channels, unsigned long channelCount, unsigned long frames);
    virtual ~ImpulseResponse() = default;

    // Shapes the response: lengthA cuts (below 1) or zero-extends (above 1)
    // the source, lengthB does the same to that result, then preDelay zeros
    // go in front (a negative preDelay cuts that many frames from the
    // start). Each length is trunc(factor x length) in single precision.
    // 0 done; 1 nothing to do (the shaped length would be below 1); 2 out of
    // memory. The shape stays as it was in the last two cases.
    int Modify(long preDelay, float lengthA, float lengthB);

    unsigned long channelCount() const { return static_cast<unsigned long>(_sources.size()); }
    unsigned long sourceLength() const { return _sourceLength; }
    unsigned long modifiedLength() const { return _modifiedLength; }
    const float* modified(unsigned long channel) const { return _modified[channel].data(); }

private:
    unsigned long _sourceLength;
    unsigned long _modifiedLength;
    std::vector<std::vector<float>> _sources;
    std::vector<std::vector<float>> _modified;
};

}  // namespace raro
