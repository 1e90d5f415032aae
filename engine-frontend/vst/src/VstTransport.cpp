/*
 * Translates between the host's time structure and the engine's record. Incoming fields without
 * their validity flag keep the record's earlier values, so the caller's record has to persist from
 * block to block; that persistence also supplies the previous bar start against which the host's
 * new one is judged. The derived fields of the record are not touched here.
 */
#include "vst/VstTransport.h"

#include "VTC/ConsoleLoggerMacro.h"
#include "transport/TransportInfo.h"

namespace vantor {

void transportFromTimeInfo(const VstTimeInfo* t, QESyncInfo* s, bool* barsWarned) {
    if (!t || !s) return;
    const VstInt32 f = t->flags;
    s->samplePos = t->samplePos;
    s->sampleRate = t->sampleRate;
    if (f & kVstNanosValid) s->nanoSeconds = t->nanoSeconds;
    if (f & kVstPpqPosValid) s->ppqPos = t->ppqPos;
    if (f & kVstTempoValid) s->tempo = t->tempo;
    if (f & kVstCyclePosValid) {
        s->loopStartPos = t->cycleStartPos;
        s->loopEndPos = t->cycleEndPos;
    }
    if (f & kVstTimeSigValid) {
        s->timeSigNumerator = t->timeSigNumerator;
        s->timeSigDenominator = t->timeSigDenominator;
    }
    if (f & kVstSmpteValid) {
        s->smpteOffset = t->smpteOffset;
        s->smpteFrameRate = t->smpteFrameRate;
    }
    if (f & kVstClockValid) s->samplesToNextClock = t->samplesToNextClock;

    // Uses the signature just copied. The 4.0 makes this a floating-point division, so a zero
    // denominator gives infinity or NaN rather than an integer division by zero.
    const double L = s->timeSigNumerator * 4.0 / s->timeSigDenominator;
    bool warned = barsWarned ? *barsWarned : false;
    // With an earlier bar start of 4 in 4/4, position 8 passes and the host's value is taken; a
    // jump to 20 fails, and the start is computed as 20 instead.
    if ((f & kVstBarsValid) && s->ppqPos <= s->barStartPos + L) {
        // Judged against the bar start of the previous block.
        s->barStartPos = t->barStartPos;
    } else {
        if (!warned) {
            if (f & kVstBarsValid) {
                KLOG_E("kVstBarsValid is set but its NOT RIGHT! Compensating, but NO time signatures changes can "
                       "occur");
                KLOG_E("in more details, sync->ppqPos:" << s->ppqPos
                                                        << " and sync->barStartPos:" << s->barStartPos);
            } else {
                KLOG_E("kVstBarsValid NOT SET ! Compensating, but NO time signatures changes can occur");
            }
            if (barsWarned) *barsWarned = true;
        }
        barStartFromPosition(s->ppqPos, L, &s->barStartPos);
    }
    // Overwritten from the host on each call, so a loopActive that checkTransportInfo cleared
    // comes back while the host still reports the cycle.
    s->playing = (f & kVstTransportPlaying) ? 1 : 0;
    s->loopActive = (f & kVstTransportCycleActive) ? 1 : 0;
    s->transportChanged = (f & kVstTransportChanged) ? 1 : 0;
}

int64_t samplesToNextBarFromTimeInfo(const VstTimeInfo* t) {
    if (!t || !(t->flags & kVstTempoValid)) return 0;
    // When neither position is valid both default to 0, which counts as sitting on the bar start,
    // so the answer is 0.
    double barStart = (t->flags & kVstBarsValid) ? t->barStartPos : 0.0;
    double position = (t->flags & kVstPpqPosValid) ? t->ppqPos : 0.0;
    double length = ((t->flags & kVstTimeSigValid) && t->timeSigNumerator > 0) ? t->timeSigNumerator : 4.0;
    return samplesToNextBarOfLength(t->tempo, position, barStart, length, t->sampleRate);
}

void timeInfoFromTransport(const QESyncInfo* s, VstTimeInfo* t) {
    if (!s || !t) return;
    t->samplePos = s->samplePos;
    t->sampleRate = s->sampleRate;
    t->nanoSeconds = s->nanoSeconds;
    t->ppqPos = s->ppqPos;
    t->tempo = s->tempo;
    t->barStartPos = s->barStartPos;
    t->cycleStartPos = s->loopStartPos;
    t->cycleEndPos = s->loopEndPos;
    t->timeSigNumerator = s->timeSigNumerator;
    t->timeSigDenominator = s->timeSigDenominator;
    // kVstSmpteValid is left out of the flags below, which marks these zeros as not valid.
    t->smpteOffset = 0;
    t->smpteFrameRate = 0;
    t->samplesToNextClock = s->samplesToNextClock;
    VstInt32 flags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
                     kVstTimeSigValid;
    if (s->playing) flags |= kVstTransportPlaying;
    if (s->loopActive) flags |= kVstTransportCycleActive;
    if (s->transportChanged) flags |= kVstTransportChanged;
    t->flags = flags;
}

}  // namespace vantor
