#pragma once
// Helpers of the recording tests: the libsndfile binding and the disk writer
// set up and torn down per test, a stereo ramp, and reading a file back.
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "GatedFile.h"
#include "Sndfile.h"
#include "Streamer.h"

namespace recfix {

// Binds libsndfile for the test's lifetime.
struct BoundLibrary {
    BoundLibrary() { vantor::Sndfile::instance()->init(""); }
    ~BoundLibrary() { vantor::Sndfile::destroy(); }
};

// Starts the disk writer; stop() (or the destructor) lets it finish every
// request and end.
struct RunningWriter {
    RunningWriter() { writer = vantor::Streamer::instance(); }
    ~RunningWriter() { stop(); }
    void stop() {
        if (!writer) return;
        int done = 0;
        writer->die(&done);
        vantor::Streamer::forget();
        writer = nullptr;
    }
    vantor::Streamer* writer = nullptr;
};

// frames stereo frames of a ramp: left i / frames scaled into [-1, 1),
// right the negated left.
inline std::vector<float> ramp(long long frames) {
    std::vector<float> s(size_t(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
        float v = float(i % 65536) / 32768.0f - 1.0f;
        s[size_t(2 * i)] = v;
        s[size_t(2 * i + 1)] = -v;
    }
    return s;
}

struct ReadBack {
    bool ok = false;
    SF_INFO info{};
    std::vector<float> samples;
};

inline ReadBack readBack(const std::string& path) {
    ReadBack r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (!f) return r;
    r.samples.resize(size_t(r.info.frames * r.info.channels));
    sf_count_t got = sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    r.ok = got == r.info.frames;
    return r;
}

}  // namespace recfix
