#pragma once
// A replayer for the Amiga sound chip: the chip model and the NTSC flag.
#include <memory>

#include "Amiga.h"
#include "CorePlayer.h"

namespace tessmark_flod_core {

class AmigaPlayer : public CorePlayer {
public:
    AmigaPlayer() : amiga(std::make_unique<Amiga>()) {}

    // NTSC (non-zero): clock ratio 81.1688208, 735 samples per tick; PAL:
    // 80.428458 and 882.
    virtual void set_ntsc(int value);
    virtual void set_stereo(double) {}
    // Clamps to 0..1 and sets the chip's master volume to value / 256.
    virtual void set_volume(double value);
    virtual void toggle(int) {}

    std::unique_ptr<Amiga> amiga;
    int ntsc = 0;
};

}  // namespace tessmark_flod_core
