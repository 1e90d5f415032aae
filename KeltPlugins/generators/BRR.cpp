// BRR sample generator: block decoding, session start and the fill. The fill
// runs on the engine's audio thread: no allocation, no locks.
#include "BRR.h"

#include <cstring>
#include <new>

#include "GeneratorFactories.h"
#include "NumericGuards.h"
#include "PulseFile.h"
#include "WorkBound.h"
#include "VTC/DefaultAlloc.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;
using vantor::KELTPluginSDK::kMiddleCHz;

DACHolder g_BRR16Holder = {nullptr, 0};

namespace {

// 16 decoded values per note period.
constexpr double kValuesPerPeriod = 0.0625;

// Releases the shared level table when the bundle unloads.
struct BRRTableRelease {
    ~BRRTableRelease() {
        vantor::defaultFree(g_BRR16Holder.levels);
        g_BRR16Holder.levels = nullptr;
        g_BRR16Holder.count = 0;
    }
} brrTableRelease;

void buildLevels(unsigned char bits) {
    if (g_BRR16Holder.levels) return;
    const uint64_t count = uint64_t{1} << (bits > 16 ? 16 : bits);
    double* levels = static_cast<double*>(vantor::defaultAlloc(sizeof(double) * count));
    if (!levels) return;
    for (uint64_t i = 0; i < count; ++i)
        levels[i] = 0.9 * (static_cast<double>(2 * i + 1) / static_cast<double>(count) - 1.0);
    g_BRR16Holder.levels = levels;
    g_BRR16Holder.count = count;
}

}  // namespace

void decodeBRRBlock(const uint8_t* block, const uint8_t* next, int16_t& p1, int16_t& p2,
                    int16_t out[kBRRBlockValues]) {
    const uint8_t header = block[0];
    const int shift = header >> 4;
    const int filter = (header >> 2) & 3;
    // An end block after this one cuts this block short after 7 values.
    const bool endFollows = next && (next[0] & 3) == 1 && (header & 3) != 3;
    for (int k = 0; k < kBRRBlockValues; ++k) {
        if (k == 7 && endFollows) return;
        const uint8_t byte = block[1 + k / 2];
        const int nibble = (k % 2 == 0) ? byte >> 4 : byte & 15;
        const int32_t n = nibble >= 8 ? nibble - 16 : nibble;
        int32_t s;
        if (shift > 12)
            s = n < 0 ? -2048 : 0;
        else
            s = (n * (int32_t{1} << shift)) >> 1;

        const int32_t a = p1;
        const int32_t b = p2;
        switch (filter) {
            case 1: s += (a >> 1) + ((-a) >> 5); break;
            case 2: s += a - (b >> 1) + (b >> 5) + ((-(a + (a >> 1))) >> 5); break;
            case 3: s += a - (b >> 1) + (((b >> 1) + b) >> 4) + ((-13 * a) >> 7); break;
            default: break;
        }
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        // Twice the value kept to 16 bits: the top of the range wraps negative.
        const int16_t x = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(s * 2)));
        p2 = p1;
        p1 = x;
        out[k] = x;
    }
}

VantorDACBRR::VantorDACBRR(PULSE_DAC /*kind*/, unsigned char bits) : data(nullptr), dataLength(0) {
    buildLevels(bits);
}

VantorDACBRR::~VantorDACBRR() { delete[] data; }

bool VantorDACBRR::init(const char* path, const char* /*text2*/) {
    delete[] data;
    data = nullptr;
    dataLength = 0;
    if (!path || path[0] == '\0') return true;
    unsigned long length = 0;
    data = read_pulse_file(path, length, 16, ENCODING_BRR);
    dataLength = data ? length : 0;
    return data != nullptr;
}

void VantorDACBRR::startSession(RenderingSession* block, const char* /*text*/) {
    if (!block) return;
    DACBRRSession* session = PulseSessionBase::of<DACBRRSession>(block);
    session->startVoice();
    block->startOffset = 0.0;
    session->data = data;
    session->dataLength = dataLength;
    session->index = kBRRBlockValues;
    session->position = 0;
    session->prevCode = 32767;
    // Every voice starts with a clear prediction history.
    session->p1 = 0;
    session->p2 = 0;
    std::memset(session->decoded, 0, sizeof session->decoded);
}

void VantorDACBRR::endSession(RenderingSession* /*block*/) {}

bool VantorDACBRR::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    DACBRRSession* session = static_cast<DACBRRSession*>(base);
    const RenderingSession* block = session->rs();
    const double* levels = g_BRR16Holder.levels;
    const uint64_t blocks = session->data ? session->dataLength / kBRRBlockBytes : 0;
    if (blocks == 0 || !levels || g_BRR16Holder.count < 65536) {
        // No sample: nothing to play, the voice is over.
        skipBlock(session, frames);
        return false;
    }
    const double f = kMiddleCHz * block->pitchRatio;
    const double step = pacedStep(block->sampleRate / f * kValuesPerPeriod, block->sampleRate);
    if (step == 0.0) {
        skipBlock(session, frames);
        return true;
    }
    const uint64_t end = blocks * kBRRBlockBytes;  // the whole blocks
    bool more = true;
    while (session->phase < frames) {
        if (session->index >= kBRRBlockValues) {
            // Stop at the end of the data: the rest of this fill holds the level.
            if (!more || session->position + kBRRBlockBytes > end) {
                more = false;
                break;
            }
            const uint8_t* current = session->data + session->position;
            const uint8_t* next = session->position + 2 * kBRRBlockBytes <= end ? current + kBRRBlockBytes : nullptr;
            decodeBRRBlock(current, next, session->p1, session->p2, session->decoded);
            session->index = 0;
            session->position += kBRRBlockBytes;
            if (session->position + kBRRBlockBytes > end) {
                if (block->loopMode == 3) {
                    // The loop start counts blocks; one past the last block wraps.
                    session->position = (static_cast<uint64_t>(block->loopStart) % blocks) * kBRRBlockBytes;
                } else {
                    more = false;  // this block is the last one played
                }
            }
        }
        const uint16_t code = static_cast<uint16_t>(session->decoded[session->index] + 32768);
        ++session->index;
        if (code != session->prevCode) {
            session->addTransition(session->phase, levels[session->prevCode] - levels[code], buffer);
            session->prevCode = code;
        }
        session->phase += step;
    }
    skipBlock(session, frames);
    return more;
}

VantorPulseBase* createDACBRR(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorDACBRR(kind, bits);
}

}  // namespace raro
