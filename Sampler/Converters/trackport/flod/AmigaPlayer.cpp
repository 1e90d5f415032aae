/*
 * Applies player settings to the chip model: the NTSC flag changes clock ratio and tick length
 * together, and volume 0.5 gives master 1/512.
 */
#include "AmigaPlayer.h"

namespace tessmark_flod_core {

void AmigaPlayer::set_ntsc(int value) {
    ntsc = value;
    if (value) {
        amiga->clock = 81.1688208;
        amiga->samplesTick = 735;
    } else {
        amiga->clock = 80.428458;
        amiga->samplesTick = 882;
    }
}

void AmigaPlayer::set_volume(double value) {
    if (value < 0.0) value = 0.0;
    if (value > 1.0) value = 1.0;
    amiga->master = value / 256.0;
}

}  // namespace tessmark_flod_core
