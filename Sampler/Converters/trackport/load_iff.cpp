// IFF 8SVX / 8SSP sounds (and raw "iff"/"spl" files) as modules: one sample
// per octave.
#include <cstdio>
#include <cstring>
#include <string>

#include "IFF8SVXParser.h"
#include "ModuleFile.h"

namespace trackport {

// The sound data holds the octaves back to back, shortest first, each twice as long as the one
// before. All checks on the header come before the loop, which then copies without testing the
// cursor again. A null pointer or a failed allocation returns false without setting m_refusal
// here.
bool ModuleFile::ReadIFF(const unsigned char* data, unsigned length) {
    if (!data) return false;
    IFF8SVXParser parser(m_pSourceFile, m_szSourceExt, data, length);
    if (!parser.process()) {
        if (!parser.reason().empty()) m_refusal = parser.reason();
        return false;
    }
    const Chunk_VHDR& vhdr = parser.header();
    if (vhdr.sCompression != 0) {
        m_refusal = "8SVX: compressed sound data (compression " + std::to_string(vhdr.sCompression) + ")";
        return false;
    }
    const unsigned octaves = vhdr.ctOctave;
    if (octaves > IFF8SVXParser::kMaxOctaves) {
        m_refusal = "8SVX: " + std::to_string(octaves) + " octaves, at most " +
                    std::to_string(IFF8SVXParser::kMaxOctaves);
        return false;
    }

    const uint64_t soundLength = parser.soundLength();
    // Widened before the addition so that the sum cannot wrap at 32 bits.
    uint64_t base = static_cast<uint64_t>(vhdr.oneShotHiSamples) + vhdr.repeatHiSamples;
    // A single octave whose header promises more than the data holds is shortened to what is
    // there.
    if (soundLength < base) base = soundLength;
    // All octaves together must fit in the sound data.
    const uint64_t needed = base * ((uint64_t{1} << octaves) - 1);
    // With a base of 100 and three octaves the need is 100 * (8 - 1) = 700 bytes, that is 100 +
    // 200 + 400. Zero octaves need 0 bytes and pass, leaving a module with no samples.
    if (needed > soundLength) {
        m_refusal = "8SVX: " + std::to_string(octaves) + " octaves need " + std::to_string(needed) +
                    " bytes, the BODY holds " + std::to_string(soundLength);
        return false;
    }
    // Testing the longest octave covers the shorter ones. The test of octaves comes first because
    // with zero octaves the shift count would wrap.
    if (octaves && (base << (octaves - 1)) > MAX_SAMPLE_LENGTH) {
        m_refusal = "8SVX: the lowest octave's sample is longer than " + std::to_string(MAX_SAMPLE_LENGTH) + " frames";
        return false;
    }

    m_nSamples = octaves;
    const unsigned char* cursor = parser.soundData();
    for (unsigned k = 0; k < octaves; ++k) {
        // Slots fill from the end: with three octaves, k = 0, 1, 2 goes to slots 2, 1, 0, so slot
        // 0 gets the longest sample.
        const unsigned slot = octaves - 1 - k;
        MODINSTRUMENT& s = Ins[slot];
        const uint64_t scale = uint64_t{1} << k;
        const uint32_t len = static_cast<uint32_t>(base * scale);
        std::snprintf(reinterpret_cast<char*>(s.name), sizeof s.name, "octave:%u", k);
        s.nLength = len;
        const uint64_t repeat = static_cast<uint64_t>(vhdr.repeatHiSamples) * scale;
        if (vhdr.repeatHiSamples != 0) {
            // The loop is the tail of the sample. With 100 one-shot and 50 repeat samples, k = 1
            // gives len 300 and repeat 100, so the loop runs from 200 to 300. If shortening left
            // len at or below repeat, the whole sample loops.
            s.nLoopStart = repeat < len ? static_cast<uint32_t>(len - repeat) : 0;
            s.nLoopEnd = len;
            s.uFlags |= CHN_LOOP;
        } else {
            s.nLoopStart = s.nLoopEnd = 0;
        }
        // Only raw files have their signedness guessed, octave by octave; the other kinds are
        // marked as signed.
        m_bUnsignedData[slot] = parser.kind() == IFF8SVXParser::KIND_RAW && guessUnsigned(cursor, len) ? 1 : 0;
        if (len) {
            s.pSample = AllocateSample(len);
            if (!s.pSample) return false;
            std::memcpy(s.pSample, cursor, len);
        }
        cursor += len;
    }

    m_nChannels = 1;
    m_nMinPeriod = 56;
    m_nMaxPeriod = 13696;
    m_nType = MOD_TYPE_IFF;
    m_nDefaultSpeed = 6;
    m_nDefaultTempo = 125;
    std::memset(m_szNames[0], 0, sizeof m_szNames[0]);
    std::strncpy(m_szNames[0], parser.name().c_str(), 31);
    return true;
}

}  // namespace trackport
