#include "ModuleFile.h"

#include <cstring>
#include <vector>

#include "MMCMP.h"

namespace trackport {

ModuleFile::ModuleFile() = default;

ModuleFile::~ModuleFile() { releaseAll(); }

void ModuleFile::releaseAll() {
    // The library's Destroy frees slots 1..239 only; slot 0 is ours.
    if (Ins[0].pSample) {
        FreeSample(Ins[0].pSample);
        Ins[0].pSample = nullptr;
    }
    Destroy();
}

unsigned ModuleFile::firstSampleSlot() const {
    return (m_nType == MOD_TYPE_DW || m_nType == MOD_TYPE_IFF) ? 0u : 1u;
}

namespace {

// Formats the converter does not take, known by their first bytes.
const char* unconvertibleFormat(const unsigned char* data, unsigned length) {
    if (length >= 4 && std::memcmp(data, "MThd", 4) == 0) return "a Standard MIDI file holds no samples to convert";
    if (length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0)
        return "a RIFF MIDI file holds no samples to convert";
    if (length >= 8 && std::memcmp(data, "GF1PATCH", 8) == 0)
        return "a Gravis patch file is an instrument, not a module";
    return nullptr;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A Scream Tracker 3 module whose order, instrument and pattern tables, or
// whose instrument headers, run past the end of the file: the library's
// S3M loader reads them without checking.
bool brokenS3M(const unsigned char* data, unsigned length) {
    constexpr unsigned kHeader = 0x60;
    constexpr unsigned kInstrumentHeader = 0x50;
    if (length < kHeader || std::memcmp(data + 0x2C, "SCRM", 4) != 0) return false;
    const uint64_t orders = le16(data + 0x20);
    const uint64_t instruments = le16(data + 0x22);
    const uint64_t patterns = le16(data + 0x24);
    const uint64_t tables = kHeader + orders + 2 * instruments + 2 * patterns;
    if (tables > length) return true;
    const unsigned char* pointers = data + kHeader + orders;
    for (uint64_t i = 0; i < instruments; ++i) {
        const uint64_t at = uint64_t{le16(pointers + 2 * i)} * 16;
        if (at != 0 && at + kInstrumentHeader > length) return true;
    }
    return false;
}

}  // namespace

const char* ModuleFile::sampleNameApart(unsigned slot) const {
    // Slot 0 of m_szNames is the song's title.
    if (slot == 0 || slot >= MAX_SAMPLES || slot >= MAX_INSTRUMENTS) return nullptr;
    if (!(m_nType & (MOD_TYPE_MOD | MOD_TYPE_IT))) return nullptr;
    return m_szNames[slot][0] ? m_szNames[slot] : nullptr;
}

bool ModuleFile::Create(const unsigned char* data, unsigned length, FILE* sourceFile,
                        const char* lowerCaseExtension) {
    if (_created) releaseAll();
    _created = true;
    m_pSourceFile = sourceFile;
    m_szSourceExt = lowerCaseExtension;
    m_refusal.clear();
    std::memset(m_bUnsignedData, 0, sizeof m_bUnsignedData);

    // A packed module is unpacked here and goes through the same chain as
    // any other file; the library's own Create (and its unpacker) never
    // sees outside bytes.
    std::vector<unsigned char> unpacked;
    std::string why;
    switch (unpackMMCMP(data, length, unpacked, why)) {
    case MMCMPResult::NotPacked:
        break;
    case MMCMPResult::Unpacked:
        data = unpacked.data();
        length = static_cast<unsigned>(unpacked.size());
        break;
    case MMCMPResult::Broken:
        CSoundFile::Create(nullptr, 0);
        m_nType = MOD_TYPE_NONE;
        m_refusal = "a damaged MMCMP-packed file: " + why;
        return false;
    }
    return runChain(data, length);
}

bool ModuleFile::runChain(const unsigned char* data, unsigned length) {
    // Reset the song: counts, speeds, tables, channel defaults, MIDI setup.
    CSoundFile::Create(nullptr, 0);
    m_nType = MOD_TYPE_NONE;

    if (data) {
        if (const char* why = unconvertibleFormat(data, length)) {
            m_refusal = why;
            return false;
        }
        if (brokenS3M(data, length)) {
            m_refusal = "a damaged S3M file: its tables run past the end of the file";
            return false;
        }
        // The library's loaders get the module followed by zero bytes, so a
        // loader that reads a little past a short file reads zeros, not
        // whatever lies after the buffer.
        std::vector<unsigned char> guarded;
        try {
            guarded.reserve(static_cast<size_t>(length) + kLoaderGuardBytes);
        } catch (const std::bad_alloc&) {
            m_refusal = "not enough memory";
            return false;
        }
        guarded.assign(data, data + length);
        guarded.resize(static_cast<size_t>(length) + kLoaderGuardBytes, 0);
        // The library's MIDI and patch loaders stay out: see above.
        using Loader = BOOL (CSoundFile::*)(LPCBYTE, DWORD);
        static const Loader kLibraryLoaders[] = {
            &CSoundFile::ReadXM,  &CSoundFile::ReadS3M, &CSoundFile::ReadIT,  &CSoundFile::ReadWav,
            &CSoundFile::ReadSTM, &CSoundFile::ReadMed, &CSoundFile::ReadMTM, &CSoundFile::ReadMDL,
            &CSoundFile::ReadDBM, &CSoundFile::Read669, &CSoundFile::ReadFAR, &CSoundFile::ReadAMS,
            &CSoundFile::ReadOKT, &CSoundFile::ReadPTM, &CSoundFile::ReadUlt, &CSoundFile::ReadDMF,
            &CSoundFile::ReadDSM, &CSoundFile::ReadUMX, &CSoundFile::ReadAMF, &CSoundFile::ReadPSM,
            &CSoundFile::ReadMT2,
        };
        bool accepted = false;
        for (Loader loader : kLibraryLoaders) {
            if ((this->*loader)(guarded.data(), length)) {
                accepted = true;
                break;
            }
        }
        if (!accepted && !ReadDW(data, length) && !ReadIFF(data, length) && !ReadMod(guarded.data(), length))
            m_nType = MOD_TYPE_NONE;
        if (accepted || m_nType != MOD_TYPE_NONE) m_refusal.clear();
        else if (m_refusal.empty()) m_refusal = "no loader accepts it";
    }
    postProcess();
    return m_nType != MOD_TYPE_NONE;
}

void ModuleFile::postProcess() {
    // Song and sample names: cut at 31, trailing blanks and control bytes
    // dropped, the remaining control bytes made blanks.
    for (unsigned i = 0; i < MAX_SAMPLES; ++i) {
        char* p = m_szNames[i];
        int j = 31;
        p[j] = 0;
        while (j >= 0 && static_cast<unsigned char>(p[j]) <= ' ') p[j--] = 0;
        while (j >= 0) {
            if (static_cast<unsigned char>(p[j]) < ' ') p[j] = ' ';
            --j;
        }
    }
    for (unsigned i = 0; i < MAX_BASECHANNELS; ++i) {
        if (ChnSettings[i].nVolume > 64) ChnSettings[i].nVolume = 64;
        if (ChnSettings[i].nPan > 256) ChnSettings[i].nPan = 128;
        Chn[i].nPan = ChnSettings[i].nPan;
        Chn[i].nGlobalVol = ChnSettings[i].nVolume;
        Chn[i].dwFlags = ChnSettings[i].dwFlags;
        Chn[i].nVolume = 256;
        Chn[i].nCutOff = 0x7F;
    }
    for (unsigned i = 0; i < MAX_SAMPLES; ++i) {
        MODINSTRUMENT& s = Ins[i];
        if (s.pSample) {
            if (s.nLoopEnd > s.nLength) s.nLoopEnd = s.nLength;
            if (s.nLoopStart + 3 >= s.nLoopEnd || s.nLoopStart >= s.nLoopEnd) {
                s.nLoopStart = 0;
                s.nLoopEnd = 0;
            }
            if (s.nSustainEnd > s.nLength) s.nSustainEnd = s.nLength;
            if (s.nSustainStart + 3 >= s.nSustainEnd || s.nSustainStart >= s.nSustainEnd) {
                s.nSustainStart = 0;
                s.nSustainEnd = 0;
            }
        } else {
            s.nLength = s.nLoopStart = s.nLoopEnd = 0;
            s.nSustainStart = s.nSustainEnd = 0;
        }
        if (!s.nLoopEnd) s.uFlags &= ~CHN_LOOP;
        if (!s.nSustainEnd) s.uFlags &= ~CHN_SUSTAINLOOP;
        // A switched-off loop keeps its points in XM and IT files; the
        // converter would loop such a one-shot sample.
        if (!(s.uFlags & CHN_LOOP)) s.nLoopStart = s.nLoopEnd = 0;
        if (s.nGlobalVol > 64) s.nGlobalVol = 64;
    }
    while (m_nInstruments > 0 && !Headers[m_nInstruments]) --m_nInstruments;
    if (m_nSongPreAmp < 0x20) m_nSongPreAmp = 0x20;
    if (m_nDefaultTempo < 32) m_nDefaultTempo = 125;
    if (!m_nDefaultSpeed) m_nDefaultSpeed = 6;
    m_nMusicSpeed = m_nDefaultSpeed;
    m_nMusicTempo = m_nDefaultTempo;
    m_nGlobalVolume = m_nDefaultGlobalVolume;
}

}  // namespace trackport
