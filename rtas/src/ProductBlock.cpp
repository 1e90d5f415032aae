#include "ProductBlock.h"

namespace {
// Test builds change a field or two; the delivered plug-in carries the block as made.
constexpr ProductConf makeRTASConf() {
    ProductConf c = makeProductConf(false);
#ifdef RTASPLUG_MULTI_AVAILABLE
    c.multiAvailable = RTASPLUG_MULTI_AVAILABLE;
#endif
#ifdef RTASPLUG_IS_EFFECT
    c.isEffect = RTASPLUG_IS_EFFECT;
#endif
#ifdef RTASPLUG_AUDIO_INS
    c.numAudioIns = RTASPLUG_AUDIO_INS;
#endif
    return c;
}
constexpr ProductConf conf = makeRTASConf();
}  // namespace

const ProductConf& rtasConf() { return conf; }
