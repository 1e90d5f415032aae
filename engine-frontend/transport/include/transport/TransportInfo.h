#pragma once
// The rules of the transport record (QESyncInfo) that a plug-in front end
// hands to the engine with every block: reset to defaults, the validity check
// with its reason codes, the per-block derived fields and the one-line
// description used in log files.
//
// Pure functions over the record; no locks, no allocation except in
// describeTransportInfo (which builds a string). deriveTransportInfo and
// everything it calls are safe on the audio thread when no error text is
// asked for.
//
// Reason codes of checkTransportInfo (0 = valid; only a playing record is
// checked):
//   1 sampleRate <= 0        3 tempo <= 0             4 ppqPos < 0
//   5 numerator <= 0         6 denominator <= 0       7 barStartPos > ppqPos
//   8 ppqPos > barStartPos + barLengthPpq
//   with a loop active: 9 loopEndPos < 0, 10 loopStartPos < 0,
//   11 loopStartPos > loopEndPos
// Code 2 is not used.
#include <cstdint>
#include <string>

#include "EngineProtocol.h"

namespace vantor {

// Zeroes the record, then 120 BPM, 4/4, and derives it for 256 frames at
// 44100 Hz. Answers the derivation's result (true: a reset record is stopped).
bool resetTransportInfo(QESyncInfo* s);

// The record an engine gets after start-up: all fields zero, tempo 120,
// 4/4, not playing, no loop, no change, at sampleRate. Nothing is derived:
// the block length, bar and block lengths in quarter notes, samples to the
// next bar and the bar and loop flags stay 0.
void clearTransportInfo(QESyncInfo* s, double sampleRate);

// Checks the record (see the codes above). While playing with a loop active,
// a loop that lies wholly outside the block clears loopActive; the record
// stays valid. Comparisons are plain: a field that is not a number passes.
int32_t checkTransportInfo(QESyncInfo* s);

// Per-block step: bar length, block length (frames, saturated to 16 bits),
// sample rate, check, then the samples to the next bar, the block length in
// quarter notes and the bar and loop flags. An invalid record is not
// repaired: playing is cleared, the derived fields keep their values, and
// unless quiet the description goes to *errorText (when given). callerName
// is not used. Answers true for a valid record.
bool deriveTransportInfo(QESyncInfo* s, int32_t frames, const char* callerName, std::string* errorText, bool quiet,
                         double sampleRate);

// Writes the one-line description of the record with the given code into
// *text and remembers ppqPos as previousPpqPos. Answers code == 0.
bool describeTransportInfo(QESyncInfo* s, int32_t code, std::string* text);

// Samples from ppqPos to the next bar start (a bar is numerator * 4 /
// denominator quarter notes; 4 when that is not a positive number). 0 when
// the position is exactly on barStartPos, and 0 when the tempo or the rate
// is not a positive number or the count does not fit. Never negative.
int64_t samplesToNextBar(double tempo, double ppqPos, double barStartPos, double numerator, double denominator,
                         double sampleRate);

// Samples from ppqPos to the next whole quarter note, at most to the bar's
// end; the same guards as samplesToNextBar.
int64_t samplesToNextBeat(double tempo, double ppqPos, double barStartPos, double numerator, double denominator,
                          double sampleRate);

// The core of samplesToNextBar for a given bar length in quarter notes (a bar
// length that is not a positive number counts as 4). Shared with the
// conversions from a host's own time information.
int64_t samplesToNextBarOfLength(double tempo, double ppqPos, double barStartPos, double barLengthPpq,
                                 double sampleRate);

// The start of the bar that holds ppqPos, for bars of barLengthPpq quarter
// notes counted from 0, into *barStartPos. Leaves *barStartPos as it is and
// answers false when the bar length is not a positive number or the bar
// number does not fit 32 bits (a zero numerator or denominator, a position
// far out).
bool barStartFromPosition(double ppqPos, double barLengthPpq, double* barStartPos);

}  // namespace vantor
