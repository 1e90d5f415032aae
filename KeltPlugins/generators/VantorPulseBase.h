#pragma once
// Common base of every chip-sound generator.
//
// render() turns a generator's level changes into the voice's output: the
// generator's fillBuff writes each change as a band-limited impulse into the
// session's scratch buffer (BLITWorker), and render integrates the buffer
// into the output, with an optional leak. It also owns the DAC level tables
// the pattern generators index by code.
//
// Threads: render runs on the engine's audio thread, one voice after
// another; it allocates nothing, takes no lock and writes only the session's
// plug-in area, its scratch buffer and its output buffer. The level tables
// are filled once by fill_dacs before the first instance exists and are
// read-only afterwards.
#include <cstdint>

#include "KeltPlugin.h"
#include "PulseSession.h"

namespace raro {

// Kind of DAC a pattern generator models.
enum PULSE_DAC : int32_t {
    DAC_LINEAR = 0,
    DAC_LOGARITHMIC = 1,
};

class VantorPulseBase : public vantor::KELTPluginSDK::SourcePlugin {
public:
    static constexpr int kLevelCount = 512;  // entries of a level table
    static constexpr int kRestCode = 256;    // the level of a voice before its first code

    // One block of the voice: clears the scratch buffer, lets fillBuff add the
    // block's changes, carries the impulse tails to the next block and
    // integrates into the output. False once the voice has ended by itself;
    // a call after that writes nothing and answers false again.
    bool render(vantor::KELTPluginSDK::RenderingSession* session, int frames) override;

    // Adds the block's level changes to buffer (frames + 16 floats, the tail
    // of the previous block already in place). False ends the voice.
    virtual bool fillBuff(PulseSessionBase* session, float* buffer, int frames) = 0;

    // Fills the seven level tables. Called once before any voice renders.
    static void fill_dacs();

    // Level tables: entries 0..255 by code, 256 the rest level, 257..511 zero.
    static double bin_deltas[kLevelCount];   // linear, 1 bit ('0' and 0 high, others low)
    static double lin4_deltas[kLevelCount];  // linear, 4 bits (also '0'..'9', 'A'..'F')
    static double lin5_deltas[kLevelCount];
    static double lin6_deltas[kLevelCount];
    static double lin8_deltas[kLevelCount];
    static double log4_deltas[kLevelCount];  // logarithmic, 4 bits (also '0'..'9', 'A'..'F')
    static double log5_deltas[kLevelCount];

    // The level table of a DAC kind and bit depth, or null for a combination
    // no generator uses.
    static const double* levelTable(PULSE_DAC kind, unsigned bits);
};

// Writes the linear ladder 0.9 * (1 - (2i + 1) / 2^bits) into out[0 .. 2^bits - 1]
// and 0.0 into out[256] (the rest level). out holds at least
// max(2^bits, 257) doubles; bit depths above 16 write nothing.
void makeLinearDAC(double* out, unsigned long bits);

// With n = 2^bits, writes out[n - k] = clock / (k * a * b) for k = 1 .. n:
// the frequencies a chip clock reaches with the dividers 1 to n, highest last.
// Bit depths above 16 write nothing.
void fillQuantizeHZtable(double* out, double clock, unsigned int a, unsigned int b, unsigned char bits);

}  // namespace raro
