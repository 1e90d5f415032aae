/*
 * Sets up each voice of the pattern generator and passes its blocks to the paced fill. init loads
 * an optional pattern file that the sessions share, so it must run before they start; startSession
 * then gives the voice its pattern, level table and start position.
 */
#include "VantorPulse.h"

#include "NumericGuards.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

static_assert(fitsPluginArea<PulseSession>());

VantorPulse::VantorPulse(PULSE_DAC kind, unsigned char bitDepth, Encoding enc)
    : dacKind(kind), bits(bitDepth), encoding(enc), fileData(nullptr), fileLength(0) {}

VantorPulse::~VantorPulse() { delete[] fileData; }

bool VantorPulse::init(const char* path, const char* /*text2*/) {
    // Freed and cleared first, so a failed read leaves null and length 0, not a stale pointer.
    delete[] fileData;
    fileData = nullptr;
    fileLength = 0;
    if (!path || path[0] == '\0') return true;
    unsigned long length = 0;
    fileData = read_pulse_file(path, length, bits, encoding);
    fileLength = fileData ? length : 0;
    return fileData != nullptr;
}

void VantorPulse::setDAC(PulseSession* session) const {
    // An unsupported kind and depth keeps the levels already set. The mask covers the code's bits:
    // 4 gives 0x0F, 16 or more 0xFFFF.
    const double* table = levelTable(dacKind, bits);
    if (table) session->levels = table;
    session->levelMask = static_cast<uint16_t>(bits >= 16 ? 0xFFFFu : (1u << bits) - 1u);
}

void VantorPulse::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    PulseSession* session = PulseSessionBase::of<PulseSession>(block);
    session->pulse_init(text, fileData, fileLength);
    setDAC(session);
    session->pulse_post_init(session->patternLength[0]);
    // The offset counts codes and wraps: 10 in a 4-code pattern starts at 2. An empty pattern
    // skips the modulo by zero.
    if (block->startOffset > 0.0 && session->patternLength[0] > 0)
        session->patternPos[0] = truncToUInt64(block->startOffset) % session->patternLength[0];
}

void VantorPulse::endSession(RenderingSession* /*block*/) {}

bool VantorPulse::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseSession* session = static_cast<PulseSession*>(base);
    return session->fillBuff(buffer, frames, session->patternLength[0]);
}

}  // namespace raro
