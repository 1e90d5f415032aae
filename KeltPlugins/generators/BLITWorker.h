#pragma once
// Band-limited level changes shared by every chip-sound voice.
//
// A generator never writes levels: it writes each level change as a
// band-limited impulse of the change's size at the (fractional) sample time
// of the change into the voice's scratch buffer, and the render step
// integrates the buffer into the output. The impulse table is built once per
// loaded bundle by init(), before any voice renders, and is read-only
// afterwards, so voices read it on the audio thread without locking.

namespace raro {

class BLITWorker {
public:
    static constexpr int kPhases = 128;  // sub-sample resolution of a change
    static constexpr int kTaps = 16;     // samples one impulse spreads over

    // Builds the impulse table. Called once by the bundle's one-time set-up.
    static void init();

    // Adds one impulse of size amplitude at position (samples from the start
    // of the block, 0 <= position < frames) into buffer, the block's scratch
    // buffer of frames + 16 floats. Writes buffer[floor(position)] up to 15
    // samples later. Audio thread: no allocation, no locks.
    static void add_trans(double position, double amplitude, float* buffer);

    // Row p, tap t of the impulse table (read-only view for tests and tools).
    static double tap(int p, int t) { return trans[p][t]; }

    // Row p holds the impulse of a change that falls p/128 of a sample after a
    // sample boundary; each row sums to exactly 1.
    static double trans[kPhases][kTaps];
};

}  // namespace raro
