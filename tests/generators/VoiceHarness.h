#pragma once
// A stand-in for the engine's side of one voice: a zeroed session block with
// guard bytes after it, scratch and output buffers with guard zones, and a
// loop that renders a number of frames in blocks of a given size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KeltPluginInterface.h"
#include "VantorPulseBase.h"

namespace voicetest {

using vantor::KELTPluginSDK::RenderingSession;

constexpr float kGuard = 12345.0f;
constexpr unsigned char kGuardByte = 0xA5;

// The engine block: exactly the bytes the interface promises, then guards.
constexpr size_t kBlockSize = vantor::KELTPluginSDK::kRenderingSessionMinSize;
struct alignas(16) Block {
    unsigned char bytes[kBlockSize];
    unsigned char after[256];
};

class Voice {
public:
    explicit Voice(int maxFrames = 512) : maxFrames_(maxFrames) {
        block_ = std::make_unique<Block>();
        std::memset(block_.get(), 0, sizeof(Block));
        std::memset(block_->after, kGuardByte, sizeof block_->after);
        RenderingSession& s = rs();
        s.sampleRate = 44100.0;
        s.pitchRatio = 1.0;
        s.dataLengthLimit = 1e9;
        s.loopMode = 2;
        scratch_.assign(maxFrames + 16 + kZone, kGuard);
        output_.assign(maxFrames + kZone, kGuard);
        s.scratch = scratch_.data();
        s.output = output_.data();
        for (int i = 0; i < 4; ++i) s.modInputs[i] = &mods_[i];
    }

    RenderingSession& rs() { return *reinterpret_cast<RenderingSession*>(block_->bytes); }
    float& mod(int i) { return mods_[i]; }

    // Remembers the engine's bytes, to check later that the generator left
    // them alone, and starts the voice.
    void start(raro::VantorPulseBase& gen, const char* text) {
        std::memcpy(engineBefore_, &rs(), sizeof engineBefore_);
        gen.startSession(&rs(), text);
    }

    // Renders frames samples in blocks of blockSize; stops early when the
    // voice answers false. Appends the samples to out.
    bool render(raro::VantorPulseBase& gen, int frames, int blockSize, std::vector<float>& out) {
        bool sounding = true;
        for (int done = 0; done < frames && sounding; done += blockSize) {
            const int n = std::min(blockSize, frames - done);
            sounding = gen.render(&rs(), n);
            out.insert(out.end(), output_.begin(), output_.begin() + n);
        }
        return sounding;
    }

    std::vector<float> renderAll(raro::VantorPulseBase& gen, int frames, int blockSize = 64) {
        std::vector<float> out;
        render(gen, frames, blockSize, out);
        return out;
    }

    // Fresh guard values in the output buffer (to see what a call writes).
    void poisonOutput() { std::fill(output_.begin(), output_.end(), kGuard); }
    const std::vector<float>& output() const { return output_; }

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

private:
    static constexpr int kZone = 64;
    int maxFrames_;
    std::unique_ptr<Block> block_;
    std::vector<float> scratch_;
    std::vector<float> output_;
    float mods_[4] = {0, 0, 0, 0};
    unsigned char engineBefore_[vantor::KELTPluginSDK::kPluginAreaOffset];
};

inline bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace voicetest
