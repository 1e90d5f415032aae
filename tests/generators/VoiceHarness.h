#pragma once
// A stand-in for the engine's side of one voice, for driving the generator
// classes directly: the session block zero-filled with guard bytes after
// it, scratch and output buffers with guard zones, four modulation inputs,
// and loops that render a number of frames in blocks of a given size. The
// same voice through a loaded bundle, with the host's checks on every
// call, is the plug-in host's GeneratorVoice (testhosts/PluginHost.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GeneratorRegistry.h"
#include "KeltPluginInterface.h"
#include "PulseSession.h"
#include "VTC/PlatformMessages.h"

namespace voicetest {

namespace sdk = vantor::KELTPluginSDK;
using sdk::RenderingSession;

constexpr float kGuard = 12345.0f;
constexpr unsigned char kGuardByte = 0xA5;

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

// The engine block: exactly the bytes the interface promises, then guards.
constexpr size_t kBlockSize = sdk::kRenderingSessionMinSize;
struct alignas(16) Block {
    unsigned char bytes[kBlockSize];
    unsigned char after[256];
};

class Voice {
public:
    explicit Voice(int maxFrames = 4096) : maxFrames_(maxFrames) {
        initTables();
        block_ = std::make_unique<Block>();
        std::memset(block_.get(), 0, sizeof(Block));
        std::memset(block_->after, kGuardByte, sizeof block_->after);
        RenderingSession* s = rs();
        s->sampleRate = 44100.0;
        s->pitchRatio = 1.0;
        s->dataLengthLimit = 2147483647.0;
        s->loopMode = 2;
        scratch_.assign(maxFrames + 16 + kZone, kGuard);
        output_.assign(maxFrames + kZone, kGuard);
        s->scratch = scratch_.data();
        s->output = output_.data();
        for (int i = 0; i < 4; ++i) s->modInputs[i] = &mod[i];
    }

    RenderingSession* rs() { return reinterpret_cast<RenderingSession*>(block_->bytes); }
    // The block seen as a generator's own session view.
    template <class View>
    View* view() {
        return reinterpret_cast<View*>(block_->bytes);
    }
    void attach(std::vector<uint8_t>& custom) { rs()->customData = reinterpret_cast<sdk::CustomDataBlock*>(custom.data()); }

    // Remembers the engine's bytes, to check later that the generator left
    // them alone, and starts the voice.
    void start(sdk::SourcePlugin& gen, const char* text = nullptr) {
        std::memcpy(engineBefore_, rs(), sizeof engineBefore_);
        gen.startSession(rs(), text);
    }

    // One render call of frames samples; sounding receives its answer.
    std::vector<float> render(sdk::SourcePlugin& gen, int frames, bool* sounding = nullptr) {
        const bool s = gen.render(rs(), frames);
        if (sounding) *sounding = s;
        return std::vector<float>(output_.begin(), output_.begin() + frames);
    }

    // Renders frames samples in blocks of blockSize; stops early when the
    // voice answers false. Appends the samples to out.
    bool render(sdk::SourcePlugin& gen, int frames, int blockSize, std::vector<float>& out) {
        bool sounding = true;
        for (int done = 0; done < frames && sounding; done += blockSize) {
            const int n = std::min(blockSize, frames - done);
            sounding = gen.render(rs(), n);
            out.insert(out.end(), output_.begin(), output_.begin() + n);
        }
        return sounding;
    }

    // Renders up to frames samples in blocks of blockSize, until the voice
    // answers false.
    std::vector<float> renderWhileSounding(sdk::SourcePlugin& gen, int frames, int blockSize = 64) {
        std::vector<float> out;
        render(gen, frames, blockSize, out);
        return out;
    }

    // Renders total samples in blocks of blockSize, whatever the voice answers.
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

    // Fresh guard values in the output buffer (to see what a call writes).
    void poisonOutput() { std::fill(output_.begin(), output_.end(), kGuard); }
    const std::vector<float>& output() const { return output_; }
    float* outputBuffer() { return output_.data(); }

    // The generator wrote nothing outside its plug-in area, the scratch
    // buffer's frames + 16 and the output's frames.
    void expectOnlyOwnBytesWritten() const {
        const unsigned char* now = block_->bytes;
        for (size_t i = 0; i < sizeof engineBefore_; ++i) {
            // Fields the generator may set: startOffset, auxPhase, started.
            if (i == 193 || (i >= 160 && i < 176)) continue;
            ASSERT_EQ(now[i], engineBefore_[i]) << "engine byte " << i << " changed";
        }
        for (size_t i = 0; i < sizeof block_->after; ++i)
            ASSERT_EQ(block_->after[i], kGuardByte) << "byte " << kBlockSize + i << " past the block changed";
        for (size_t i = maxFrames_ + 16; i < scratch_.size(); ++i) ASSERT_EQ(scratch_[i], kGuard) << "scratch " << i;
        for (size_t i = maxFrames_; i < output_.size(); ++i) ASSERT_EQ(output_[i], kGuard) << "output " << i;
    }

    float mod[4] = {0, 0, 0, 0};

private:
    static constexpr int kZone = 64;
    int maxFrames_;
    std::unique_ptr<Block> block_;
    std::vector<float> scratch_;
    std::vector<float> output_;
    unsigned char engineBefore_[sdk::kPluginAreaOffset] = {};
};

inline bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Frequency of a played note and the pitch ratio that gives it.
inline double ratioFor(double hz) { return hz / sdk::kMiddleCHz; }

}  // namespace voicetest
