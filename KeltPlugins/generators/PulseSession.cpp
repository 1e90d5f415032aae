// Session start, chip-clock quantisation, code stepping and the pulse fill
// shared by the pattern-based generators. Everything but the session start
// runs on the engine's audio thread: no allocation, no locks.
#include "PulseSession.h"

#include <cmath>
#include <cstring>

#include "BLITWorker.h"
#include "NumericGuards.h"
#include "WorkBound.h"

namespace raro {

using namespace vantor::KELTPluginSDK;

namespace {

// Level table of a voice whose DAC is unknown: every code plays 0.0.
const double kSilentLevels[512] = {};

}  // namespace

void PulseSessionBase::startVoice() {
    RenderingSession* block = rs();
    block->started = 1;
    block->auxPhase = 0.0;
    integrator = 0.0;
    phase = 0.0;
    std::memset(carry, 0, sizeof carry);
    addTransition = &BLITWorker::add_trans;
    ended = 0;
}

double PulseSession::noteFrequency() const { return kMiddleCHz * rs()->pitchRatio; }

uint64_t PulseSession::limitLength(uint64_t length) const {
    // A negative limit turns into a huge unsigned one and so limits nothing.
    const int32_t limit = truncToInt32(rs()->dataLengthLimit);
    const uint64_t bound = static_cast<uint64_t>(static_cast<int64_t>(limit));
    return length < bound ? length : bound;
}

bool PulseSession::setDataPtr(const unsigned char* data, uint64_t length, int slot) {
    if (slot < 0 || slot > 1) return false;
    pattern[slot] = data;
    patternLength[slot] = limitLength(length);
    return true;
}

bool PulseSession::setDataCopy(const unsigned char* data, uint64_t length, int slot) {
    if (slot < 0 || slot > 1 || length > kTextSize) return false;
    if (length > 0) std::memmove(text, data, length);
    pattern[slot] = text;
    patternLength[slot] = limitLength(length);
    return true;
}

void PulseSession::pulse_init(const char* sessionText, const unsigned char* data, uint64_t dataLength) {
    const RenderingSession* block = rs();
    startVoice();
    codeSource = &PulseSession::getNext;
    chipBase = 0.0;
    ticksPerCode = 1;
    dividerFactor = truncToInt32(block->constParams[2]);
    minDivider = truncToInt32(block->constParams[3]);
    maxDivider = truncToInt32(block->constParams[4]);
    levels = kSilentLevels;
    levelMask = 0;

    // The default pattern "F0".
    text[0] = 'F';
    text[1] = '0';
    prevCode = 256;
    for (int k = 0; k < 4; ++k) {
        patternLength[k] = 0;
        patternPos[k] = 0;
    }
    pattern[0] = text;
    patternLength[0] = 2;
    pattern[1] = nullptr;

    int slot = 0;
    if (data) {
        setDataPtr(data, dataLength, 0);
        slot = 1;
    }
    if (!sessionText || sessionText[0] == '\0') return;
    if (sessionText[0] == '*' && block->customData) {
        // A block of another kind leaves the slot as it was.
        if (customDataKind(block->customData) == CUSTOM_DATA_KIND_BYTES)
            setDataPtr(customDataBytes(block->customData), customDataLength(block->customData), slot);
        return;
    }
    const size_t n = strnlen(sessionText, kTextSize + 1);
    if (n <= kTextSize) setDataCopy(reinterpret_cast<const unsigned char*>(sessionText), n, slot);
}

void PulseSession::pulse_post_init(uint64_t length) {
    const RenderingSession* block = rs();
    if (!(block->constParams[2] > 0.0f)) return;
    const double base = static_cast<double>(block->constParams[1]) /
                        (static_cast<double>(block->constParams[2]) * static_cast<double>(length));
    // An empty pattern has no chip-clock rate; it is silent anyway.
    chipBase = std::isfinite(base) ? base : 0.0;
}

void PulseSession::quantizeFreq(double& f) {
    if (!(chipBase > 0.0) || maxDivider == 0) return;
    const uint32_t d = static_cast<uint32_t>(floorToInt32(chipBase / f + 0.5));
    const uint32_t maxD = static_cast<uint32_t>(maxDivider);
    const uint32_t minD = static_cast<uint32_t>(minDivider);
    const uint32_t divider = d > maxD ? maxD : (d > minD ? d : minD);
    const int64_t ticks = static_cast<int64_t>(divider) * dividerFactor;
    ticksPerCode = ticks > INT32_MAX ? INT32_MAX : (ticks < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ticks));
    // A divider of 0 has no frequency: the voice is silent.
    f = divider == 0 ? 0.0 : chipBase / divider;
}

bool PulseSession::getNext(unsigned char& code, PulseSession* session) { return session->getNextInternal(code); }

bool PulseSession::getNextInternal(unsigned char& code) {
    const uint64_t length = patternLength[0];
    const unsigned char* bytes = pattern[0];
    if (length == 0 || !bytes) {
        // Nothing to play: keep the code now sounding.
        code = static_cast<unsigned char>(prevCode < 256 ? prevCode : 0);
        return true;
    }
    uint64_t pos = patternPos[0];
    if (pos >= length) pos = 0;
    code = bytes[pos];
    ++pos;

    const RenderingSession* block = rs();
    bool more = true;
    switch (block->loopMode) {
        case 0:
        case 1:
            // One pass: fetching the last code ends the voice (it is not played).
            if (pos >= length) {
                pos = 0;
                more = false;
            }
            break;
        case 3:
            if (pos == block->loopEnd) pos = block->loopStart;
            // Loop points the position never meets, or past the pattern: wrap.
            if (pos >= length) pos = 0;
            break;
        default:
            // Mode 2 loops the whole pattern; unknown modes do the same.
            if (pos >= length) pos = 0;
            break;
    }
    patternPos[0] = pos;
    return more;
}

bool PulseSession::fillBuff(float* buffer, int frames, uint64_t codesPerPeriod) {
    // The pacing of WorkBound.h: at most kMaxCodesPerSecond codes per second
    // of audio; no usable rate (divider 0, empty pattern, pitch or rate not a
    // positive number) renders silence.
    return pacedPulseFill(this, buffer, frames, codesPerPeriod);
}

}  // namespace raro
