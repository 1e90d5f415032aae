#pragma once
// Shared pieces of the lumbrel tests: seeded decaying-noise responses written
// as float WAV files, a double-precision direct convolution as the reference,
// the error of a result against it in dB, and the DSP settings and custom
// data blocks the engine sends.
#include <dlfcn.h>
#include <stdlib.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KeltPluginInterface.h"

namespace lumbreltest {

// channels x frames, channel-major.
using Channels = std::vector<std::vector<float>>;

inline Channels decayingNoise(int channels, int frames, uint32_t seed, double rate = 44100.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.3f);
    Channels c(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& ch : c)
        for (int i = 0; i < frames; ++i) ch[static_cast<size_t>(i)] = n(rng) * static_cast<float>(std::exp(-i / (0.02 * rate)));
    return c;
}

inline std::vector<float> noise(size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(frames);
    for (auto& x : v) x = u(rng);
    return v;
}

inline bool writeWav(const std::string& path, int rate, const Channels& c) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(c.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const size_t frames = c.empty() ? 0 : c[0].size();
    std::vector<float> inter(frames * c.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < c.size(); ++ch) inter[i * c.size() + ch] = c[ch][i];
    sf_writef_float(f, inter.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
    return true;
}

inline Channels readWav(const std::string& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> inter(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    Channels c(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
    for (size_t i = 0; i < static_cast<size_t>(info.frames); ++i)
        for (size_t ch = 0; ch < c.size(); ++ch) c[ch][i] = inter[i * c.size() + ch];
    return c;
}

// y[n] = sum h[k] x[n - k], for n below x's length, in double precision.
inline std::vector<double> convolve(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t k = 0; k < h.size(); ++k) {
        const double hk = h[k];
        if (hk == 0.0) continue;
        for (size_t n = k; n < x.size(); ++n) y[n] += hk * x[n - k];
    }
    return y;
}

// Error energy relative to the reference's, in dB (-300 for an exact match).
inline double errorDb(const std::vector<float>& got, const std::vector<double>& ref, size_t from = 0) {
    double e = 0.0, r = 0.0;
    for (size_t i = from; i < ref.size() && i < got.size(); ++i) {
        const double d = got[i] - ref[i];
        e += d * d;
        r += ref[i] * ref[i];
    }
    if (e == 0.0) return -300.0;
    return 10.0 * std::log10(e / (r > 0 ? r : 1e-300));
}

// A fresh folder /tmp/<name>-XXXXXX, made once per test program and name.
template <const char* Name>
const std::string& tempFolder() {
    static const std::string dir = [] {
        std::string pattern = std::string("/tmp/") + Name + "-XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return dir;
}

// DSP settings as the engine sends them (opcode 2).
inline vantor::KELTPluginSDK::DSPInfo dspInfo(int rate, int block) {
    vantor::KELTPluginSDK::DSPInfo info{};
    info.sampleRate = rate;
    info.sampleRateInt = rate;
    info.samplePeriod = 1.0 / rate;
    info.blockSize = block;
    return info;
}

// A custom data block naming path (opcode 16).
inline std::vector<unsigned char> customBlock(const std::string& path,
                                              uint32_t kind = vantor::KELTPluginSDK::CUSTOM_DATA_KIND_FILE,
                                              uint8_t changed = 1) {
    namespace sdk = vantor::KELTPluginSDK;
    std::vector<unsigned char> b(sdk::kCustomDataPathOffset + path.size() + 1, 0);
    std::memcpy(b.data(), &kind, 4);
    b[sdk::kCustomDataChangedOffset] = changed;
    std::memcpy(b.data() + sdk::kCustomDataPathOffset, path.c_str(), path.size() + 1);
    return b;
}

// The bundle stays mapped for the whole test program, so the FFT plans it
// chooses once per process are chosen once for all the program's cases.
inline void pinBundle(const std::string& path) {
    static void* pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    (void)pinned;
}

}  // namespace lumbreltest
