#include "ModuleFile.h"

#include <cstring>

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

bool ModuleFile::Create(const unsigned char* data, unsigned length, FILE* sourceFile,
                        const char* lowerCaseExtension) {
    if (_created) releaseAll();
    _created = true;
    m_pSourceFile = sourceFile;
    m_szSourceExt = lowerCaseExtension;
    std::memset(m_bUnsignedData, 0, sizeof m_bUnsignedData);

    // MMCMP-packed modules need the library's unpacker, which only its own
    // Create reaches; they take the library's chain as a whole.
    if (data && length >= 8 && std::memcmp(data, "ziRCONia", 8) == 0)
        return CSoundFile::Create(data, length) != 0;

    // Reset the song: counts, speeds, tables, channel defaults, MIDI setup.
    CSoundFile::Create(nullptr, 0);
    m_nType = MOD_TYPE_NONE;

    if (data) {
        using Loader = BOOL (CSoundFile::*)(LPCBYTE, DWORD);
        static const Loader kLibraryLoaders[] = {
            &CSoundFile::ReadXM,  &CSoundFile::ReadS3M, &CSoundFile::ReadIT,  &CSoundFile::ReadWav,
            &CSoundFile::ReadMID, &CSoundFile::ReadPAT, &CSoundFile::ReadSTM, &CSoundFile::ReadMed,
            &CSoundFile::ReadMTM, &CSoundFile::ReadMDL, &CSoundFile::ReadDBM, &CSoundFile::Read669,
            &CSoundFile::ReadFAR, &CSoundFile::ReadAMS, &CSoundFile::ReadOKT, &CSoundFile::ReadPTM,
            &CSoundFile::ReadUlt, &CSoundFile::ReadDMF, &CSoundFile::ReadDSM, &CSoundFile::ReadUMX,
            &CSoundFile::ReadAMF, &CSoundFile::ReadPSM, &CSoundFile::ReadMT2,
        };
        bool accepted = false;
        for (Loader loader : kLibraryLoaders) {
            if ((this->*loader)(data, length)) {
                accepted = true;
                break;
            }
        }
        if (!accepted && !ReadDW(data, length) && !ReadIFF(data, length) && !ReadMod(data, length))
            m_nType = MOD_TYPE_NONE;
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
