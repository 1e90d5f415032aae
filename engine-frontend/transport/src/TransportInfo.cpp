/*
 * Turns a transport record into per-block facts, such as the samples left to the next bar and
 * whether a bar or the loop starts within the block. Derivation stores the bar length and rate,
 * lets the check accept the record or stop playback, and computes the rest only on acceptance.
 * Distances are worked out in quarter notes and become samples in a last step, where unusable
 * counts collapse to 0. The record carries state between calls, namely the previous block length
 * and the position last described.
 */
#include "transport/TransportInfo.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace vantor {

namespace {

// Bars are numerator * 4 / denominator quarter notes long.
double barLength(double numerator, double denominator) {
    return numerator * 4.0 / denominator;
}

bool positiveFinite(double x) {
    return std::isfinite(x) && x > 0.0;
}

// A count of samples as the record and the callers take it: truncated
// toward zero, 0 when negative, not a number or too large for 64 bits.
int64_t sampleCount(double n) {
    // Written as a negated comparison so that NaN, which fails every ordered comparison, returns
    // here too; casting NaN or a value beyond 64 bits would be undefined behaviour.
    if (!(n > 0.0) || !std::isfinite(n)) return 0;
    if (n >= 9223372036854775808.0) return 0;  // 2^63
    return static_cast<int64_t>(n);
}

int16_t saturate16(int32_t frames) {
    if (frames > INT16_MAX) return INT16_MAX;
    if (frames < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(frames);
}

}  // namespace

int64_t samplesToNextBarOfLength(double tempo, double ppqPos, double barStartPos, double L, double sampleRate) {
    if (!positiveFinite(L)) L = 4.0;
    if (!positiveFinite(tempo)) return 0;
    // Without the equality test, a position on the bar start would count a full bar. At 120 BPM
    // and 44100 Hz, position 5 in a 4/4 bar from 4 gives d = 3, so 66150 samples.
    double d = (ppqPos == barStartPos) ? 0.0 : L + barStartPos - ppqPos;
    if (!std::isfinite(d)) return 0;
    // Bring d into [0, L]: a negative distance moves up by whole bars, a
    // distance of more than a bar moves down by whole bars (a whole number of
    // bars lands on L, as counting down bar by bar would).
    if (d < 0.0) {
        // fmod keeps the dividend's sign: position 10 with bar start 0 and L 4 gives d = -6, fmod
        // -2, then 2, the distance to 12.
        d = std::fmod(d, L);
        if (d < 0.0) d += L;
        if (d == 0.0) d = 0.0;  // no negative zero
    } else if (d > L) {
        d = std::fmod(d, L);
        if (d == 0.0) d = L;
    }
    return sampleCount(sampleRate * d / (tempo / 60.0));
}

int64_t samplesToNextBar(double tempo, double ppqPos, double barStartPos, double numerator, double denominator,
                         double sampleRate) {
    return samplesToNextBarOfLength(tempo, ppqPos, barStartPos, barLength(numerator, denominator), sampleRate);
}

int64_t samplesToNextBeat(double tempo, double ppqPos, double barStartPos, double numerator, double denominator,
                          double sampleRate) {
    double L = barLength(numerator, denominator);
    if (!positiveFinite(L)) L = 4.0;
    if (!positiveFinite(tempo)) return 0;
    // The bar can end before the next whole quarter: in 7/8 from 0, position 3.25 takes 3.5, not
    // 4. A position past the bar's end gives a negative distance, which sampleCount turns into 0.
    double next = std::min(std::ceil(ppqPos), barStartPos + L);
    return sampleCount((next - ppqPos) * sampleRate / (tempo / 60.0));
}

bool barStartFromPosition(double ppqPos, double L, double* barStartPos) {
    if (!positiveFinite(L)) return false;
    double q = std::trunc(ppqPos / L);
    // INT32_MIN - 1 < q < INT32_MAX + 1, and not a number fails both.
    if (!(q > -2147483649.0 && q < 2147483648.0)) return false;
    *barStartPos = static_cast<double>(static_cast<int32_t>(q)) * L;
    return true;
}

void clearTransportInfo(QESyncInfo* s, double sampleRate) {
    std::memset(s, 0, sizeof *s);
    s->tempo = 120.0;
    s->timeSigNumerator = 4;
    s->timeSigDenominator = 4;
    s->sampleRate = sampleRate;
}

bool resetTransportInfo(QESyncInfo* s) {
    clearTransportInfo(s, 0.0);
    return deriveTransportInfo(s, 256, nullptr, nullptr, true, 44100.0);
}

int32_t checkTransportInfo(QESyncInfo* s) {
    if (!s->playing) return 0;
    if (s->sampleRate <= 0) return 1;
    if (s->tempo <= 0) return 3;
    if (s->ppqPos < 0) return 4;
    if (s->timeSigNumerator <= 0) return 5;
    if (s->timeSigDenominator <= 0) return 6;
    if (s->barStartPos > s->ppqPos) return 7;
    if (s->ppqPos > s->barStartPos + s->barLengthPpq) return 8;
    if (s->loopActive) {
        if (s->loopEndPos < 0) return 9;
        if (s->loopStartPos < 0) return 10;
        if (s->loopStartPos > s->loopEndPos) return 11;
        if (s->loopStartPos > s->ppqPos + s->blockLengthPpq || s->ppqPos > s->loopEndPos) s->loopActive = 0;
    }
    return 0;
}

bool deriveTransportInfo(QESyncInfo* s, int32_t frames, const char* /*callerName*/, std::string* errorText,
                         bool quiet, double sampleRate) {
    // The check below reads the bar length and the sample rate, so both must be stored before it
    // runs.
    s->barLengthPpq =
        s->timeSigDenominator > 0 ? barLength(s->timeSigNumerator, s->timeSigDenominator) : 4.0;
    s->blockLength = saturate16(frames);
    s->sampleRate = sampleRate;

    // The loop test inside the check still sees the previous block's length.
    int32_t code = checkTransportInfo(s);
    if (code != 0) {
        if (!quiet && errorText) describeTransportInfo(s, code, errorText);
        // Cleared after the description so that the text still shows play:1.
        s->playing = 0;
        return false;
    }

    int64_t toBar = samplesToNextBar(s->tempo, s->ppqPos, s->barStartPos, s->timeSigNumerator,
                                     s->timeSigDenominator, sampleRate);
    s->samplesToNextBar = toBar <= INT32_MAX ? static_cast<int32_t>(toBar) : 0;
    s->blockLengthPpq = frames * ((1.0 / 60.0) * s->tempo / sampleRate);
    // Needs the block length stored just above. 512 frames at 120 BPM and 48000 Hz last about
    // 0.0213 quarter notes, so from 3.99 in a bar from 0 to 4 the flag is 1; a block ending
    // exactly on 4 would leave it 0.
    s->barStartsInBlock = (s->ppqPos == s->barStartPos)
                              ? 1
                              : (s->ppqPos + s->blockLengthPpq > s->barStartPos + s->barLengthPpq);
    if (!s->loopActive)
        s->loopStartsInBlock = 0;
    else
        s->loopStartsInBlock =
            (s->ppqPos == s->loopStartPos) ? 1 : (s->ppqPos + s->blockLengthPpq > s->loopEndPos);
    return true;
}

bool describeTransportInfo(QESyncInfo* s, int32_t code, std::string* text) {
    std::ostringstream line;
    line << std::setw(2) << code << " ppq:" << std::setw(10) << s->ppqPos << " L:" << std::setw(10)
         << s->blockLengthPpq << " D:" << std::setw(12) << (s->ppqPos - s->previousPpqPos) << " bar:"
         << std::setw(6) << s->barStartPos << " (" << s->timeSigNumerator << "/" << s->timeSigDenominator << ")"
         << " bpm:" << std::setw(6) << s->tempo << " play:" << int(s->playing != 0)
         << " loop:" << int(s->loopActive != 0) << " diff:" << int(s->transportChanged != 0)
         << " sr:" << s->sampleRate << " sl:" << std::setw(5) << s->blockLength << " sp:" << s->samplePos
         << " ls:" << s->loopStartPos << " le:" << s->loopEndPos;
    // Updated after the D field above has used the old value, even when text is null; a second
    // call at the same position prints D as 0.
    s->previousPpqPos = s->ppqPos;
    if (text) *text = line.str();
    return code == 0;
}

}  // namespace vantor
