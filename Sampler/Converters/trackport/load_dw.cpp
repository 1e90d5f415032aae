// DW Amiga replayer modules: the replayer's own code is scanned for its
// song and sample tables (flod/DWPlayer.h); the samples become slots
// 0..n-1, in the Amiga's signed 8-bit form.
#include <algorithm>
#include <cstring>

#include "ModuleFile.h"
#include "flod/DWPlayer.h"

namespace trackport {

bool ModuleFile::ReadDW(const unsigned char* data, unsigned length) {
    if (!data || length < 100) return false;
    tessmark_flod_whittaker::DWPlayer player;
    player.loader(tessmark_flod_core::ByteArray(data, length, 0));
    if (player.samples.empty() || player.samples.size() > MAX_SAMPLES) return false;

    for (size_t i = 0; i < player.samples.size(); ++i) {
        const tessmark_flod_whittaker::DWSample& entry = player.samples[i];
        if (!entry.filled) continue;
        MODINSTRUMENT& s = Ins[i];
        std::memset(s.name, 0, sizeof s.name);
        s.nLength = entry.length;
        if (entry.loopPtr == -1) {
            s.nLoopStart = s.nLoopEnd = 0;
        } else {
            s.nLoopStart = entry.loopStart;
            s.nLoopEnd = entry.length;
            s.uFlags |= CHN_LOOP;
        }
        if (entry.length) {
            s.pSample = AllocateSample(entry.length);
            if (!s.pSample) {
                for (size_t k = 0; k <= i; ++k) {
                    if (Ins[k].pSample) FreeSample(Ins[k].pSample);
                    std::memset(&Ins[k], 0, sizeof Ins[k]);
                }
                return false;
            }
            std::memcpy(s.pSample, data + entry.dataPos, entry.length);
        }
    }
    m_nSamples = static_cast<UINT>(player.samples.size());
    // The library's channel tables hold MAX_BASECHANNELS.
    m_nChannels = static_cast<UINT>(std::min(player.voiceCount, MAX_BASECHANNELS));
    m_nMinPeriod = 56;
    m_nMaxPeriod = 13696;
    m_nType = MOD_TYPE_DW;
    m_nDefaultSpeed = 6;
    m_nDefaultTempo = 125;
    std::memset(m_szNames[0], 0, sizeof m_szNames[0]);
    std::strncpy(m_szNames[0], "Unnamed DW", 31);
    return true;
}

}  // namespace trackport
