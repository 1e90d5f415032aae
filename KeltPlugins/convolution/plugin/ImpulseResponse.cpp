/*
 * Keeps each channel of a response twice, as loaded and as shaped, and derives the shaped copy
 * from the loaded one each time, so repeated changes do not add up. Modify builds its result in
 * fresh vectors and swaps them in last.
 */
#include "plugin/ImpulseResponse.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Common.h"

namespace raro {

namespace {
// trunc(factor x length) in single precision, 0 for a product below 0 or NaN.
unsigned long scaled(float factor, unsigned long length) {
    const float p = factor * static_cast<float>(length);
    // The negated test also catches NaN, which would be undefined to convert. 0.5 x 5 gives 2.5
    // and so 2 frames.
    if (!(p >= 1.0f)) return 0;
    if (p >= 4.0e9f) return 4000000000UL;
    return static_cast<unsigned long>(p);
}

// Allocation through the library's failure hook, so tests can fail it.
std::vector<float> frames(unsigned long n) {
    if (brinmoor::common::allocationShouldFail()) throw std::bad_alloc();
    return std::vector<float>(n, 0.0f);
}
}  // namespace

ImpulseResponse::ImpulseResponse(const float* const* channels, unsigned long channelCount, unsigned long length)
    : _sourceLength(length), _modifiedLength(length) {
    _sources.reserve(channelCount);
    _modified.reserve(channelCount);
    for (unsigned long c = 0; c < channelCount; ++c) {
        _sources.push_back(frames(length));
        _modified.push_back(frames(length));
        if (length) {
            std::memcpy(_sources.back().data(), channels[c], length * sizeof(float));
            std::memcpy(_modified.back().data(), channels[c], length * sizeof(float));
        }
    }
}

int ImpulseResponse::Modify(long preDelay, float lengthA, float lengthB) {
    const unsigned long lenA = scaled(lengthA, _sourceLength);
    const unsigned long lenB = scaled(lengthB, lenA);
    // With 1000 source frames, lengthA 0.5, lengthB 2 and preDelay 100, lenA is 500, lenB 1000 and
    // total 1100.
    const long total = preDelay + static_cast<long>(lenB);
    if (total < 1) return 1;
    std::vector<std::vector<float>> shaped;
    std::vector<float> a, b;
    try {
        shaped.reserve(_sources.size());
        for (size_t c = 0; c < _sources.size(); ++c) shaped.push_back(frames(static_cast<unsigned long>(total)));
        a = frames(lenA);
        b = frames(lenB);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    for (size_t c = 0; c < _sources.size(); ++c) {
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        // Where lenA exceeds the source, the rest of a stays zero, and those zeros are the
        // extension.
        std::copy_n(_sources[c].begin(), std::min(_sourceLength, lenA), a.begin());
        std::copy_n(a.begin(), std::min(lenA, lenB), b.begin());
        std::vector<float>& out = shaped[c];
        // total is at least 1 here, so a negative preDelay skips fewer than lenB frames: -10 with
        // lenB 50 copies frames 10 to 49.
        if (preDelay >= 0)
            std::copy(b.begin(), b.end(), out.begin() + preDelay);
        else
            std::copy(b.begin() - preDelay, b.end(), out.begin());
    }
    // The old vectors die with shaped on return, so pointers taken earlier from modified() end
    // here.
    _modified.swap(shaped);
    _modifiedLength = static_cast<unsigned long>(total);
    return 0;
}

}  // namespace raro
