#pragma once
// A stand-in for the engine's per-voice block: a zero-filled session block,
// scratch and output buffers and four modulation inputs, for driving the
// generator classes directly (the bundle-level checks live in the fuzz test,
// which drives pulse.so through the plug-in host).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GeneratorRegistry.h"
#include "KeltPluginInterface.h"
#include "PulseSession.h"
#include "VTC/PlatformMessages.h"

namespace gen2test {

namespace sdk = vantor::KELTPluginSDK;

// Builds the shared tables once (impulses, DAC levels, random seed).
inline void initTables() {
    static const bool done = [] {
        sdk::initFpass();
        sdk::fpass = 0;
        return true;
    }();
    (void)done;
}

// A custom data block of kind 0x5759 carrying bytes.
inline std::vector<uint8_t> customBlock(const std::string& bytes, uint32_t kind = sdk::CUSTOM_DATA_KIND_BYTES) {
    std::vector<uint8_t> b(sdk::kCustomDataBytesOffset + bytes.size() + 1, 0);
    std::memcpy(b.data(), &kind, 4);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::memcpy(b.data() + sdk::kCustomDataLengthOffset, &n, 4);
    std::memcpy(b.data() + sdk::kCustomDataBytesOffset, bytes.data(), bytes.size());
    return b;
}

class Voice {
public:
    explicit Voice(int maxFrames = 4096) : scratch_(maxFrames + 16), output_(maxFrames) {
        initTables();
        std::memset(block_, 0, sizeof block_);
        rs()->sampleRate = 44100.0;
        rs()->pitchRatio = 1.0;
        rs()->dataLengthLimit = 2147483647.0;
        rs()->loopMode = 2;
        rs()->scratch = scratch_.data();
        rs()->output = output_.data();
        for (int i = 0; i < 4; ++i) rs()->modInputs[i] = &mod[i];
    }

    sdk::RenderingSession* rs() { return reinterpret_cast<sdk::RenderingSession*>(block_); }
    template <class View>
    View* view() {
        return reinterpret_cast<View*>(block_);
    }
    void attach(std::vector<uint8_t>& custom) {
        rs()->customData = reinterpret_cast<sdk::CustomDataBlock*>(custom.data());
    }

    void start(sdk::SourcePlugin& gen, const char* text = nullptr) { gen.startSession(rs(), text); }

    // Renders frames samples; sounding receives render's answer.
    std::vector<float> render(sdk::SourcePlugin& gen, int frames, bool* sounding = nullptr) {
        const bool s = gen.render(rs(), frames);
        if (sounding) *sounding = s;
        return std::vector<float>(output_.begin(), output_.begin() + frames);
    }

    // Renders total samples in blocks of blockSize.
    std::vector<float> renderAll(sdk::SourcePlugin& gen, int total, int blockSize = 512) {
        std::vector<float> out;
        while (static_cast<int>(out.size()) < total) {
            const int n = std::min(blockSize, total - static_cast<int>(out.size()));
            auto part = render(gen, n);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

    // The next n codes of a pattern voice's code source.
    std::vector<int> codes(int n) {
        auto* s = view<raro::PulseSession>();
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            unsigned char c = 0;
            s->codeSource(c, s);
            out.push_back(c);
        }
        return out;
    }

    float* outputBuffer() { return output_.data(); }
    float mod[4] = {0, 0, 0, 0};

private:
    alignas(16) unsigned char block_[4096];
    std::vector<float> scratch_;
    std::vector<float> output_;
};

// Frequency of a played note and the pitch ratio that gives it.
inline double ratioFor(double hz) { return hz / sdk::kMiddleCHz; }

}  // namespace gen2test
