#pragma once
// What a processing thread renders every block: the processing graph, as
// the audio device and the offline render thread see it. The graph installs
// itself here when it is set up and withdraws when it goes; while none is
// installed a processing thread renders nothing and the MIDI file counts as
// not at its end.
//
// Threads: install and withdraw run on the main thread; current() and the
// two operations on the processing thread (the audio callback or the
// offline render thread).
namespace vantor {

class BlockRenderer {
public:
    // One block: out[0] and out[1] receive frames samples each.
    virtual void runGraphStereo(float** out, unsigned long frames) = 0;
    // The MIDI file player's position from 0 to 1 (1 at the file's end).
    virtual double getMIDIFilePos() = 0;

    // The installed renderer, or null.
    static BlockRenderer* current();
    static void install(BlockRenderer* renderer);
    // Clears the slot when renderer is the one installed.
    static void withdraw(BlockRenderer* renderer);

protected:
    ~BlockRenderer() = default;
};

}  // namespace vantor
