// The render step shared by every generator: scratch buffer, impulse tail
// carry and the output integrator with its leak. Audio thread only.
#include "VantorPulseBase.h"

#include <cstring>

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

bool VantorPulseBase::render(RenderingSession* block, int frames) {
    if (!block) return false;
    PulseSessionBase* session = PulseSessionBase::of<PulseSessionBase>(block);
    // A voice that ended by itself stays ended until its next session start.
    if (session->ended) return false;
    if (frames < 0) frames = 0;

    float* scratch = block->scratch;
    std::memset(scratch, 0, sizeof(float) * (static_cast<size_t>(frames) + 16));
    std::memcpy(scratch, session->carry, sizeof session->carry);

    const bool sounding = fillBuff(session, scratch, frames);

    std::memcpy(session->carry, scratch + frames, sizeof session->carry);

    float* out = block->output;
    double a = session->integrator;
    float leak = block->constParams[0];
    if (leak > 1.0f) leak = 1.0f;
    if (leak > 0.0f) {
        const double g = static_cast<double>(1.0f - leak);
        for (int i = 0; i < frames; ++i) {
            const double x = static_cast<double>(scratch[i]) + a;
            out[i] = static_cast<float>(x);
            scratch[i] = out[i];
            a = x * g;
        }
    } else {
        // No leak (0, negative or NaN): a pure running sum.
        for (int i = 0; i < frames; ++i) {
            a = a + static_cast<double>(scratch[i]);
            out[i] = static_cast<float>(a);
        }
    }
    session->integrator = a;
    if (!sounding) session->ended = 1;
    return sounding;
}

}  // namespace raro
