#pragma once
// The Amiga sound-chip model of the replayers: only the values the loaders
// set; nothing here plays.
namespace tessmark_flod_core {

class Amiga {
public:
    Amiga() = default;
    virtual ~Amiga() = default;

    int mixerCount = 0;
    int mixerStep = 1;
    int tickCount = 0;
    int loopLen = 4;        // 64 once a loader has read the samples
    int bufferSize = 8192;
    int samplesTick = 0;
    double clock = 0.0;     // clock ratio
    double master = 1.0 / 256.0;
};

}  // namespace tessmark_flod_core
