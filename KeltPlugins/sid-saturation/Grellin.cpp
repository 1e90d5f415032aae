// The SID filter plug-in. process: processing thread, no allocation.
#include "Grellin.h"

#include "FlushDenormals.h"
#include "PluginEvents.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantor {

namespace {
constexpr int32_t kResonanceCC = 71;
constexpr int32_t kCutoffCC = 74;
constexpr int32_t kLowMixCC = 79;
constexpr int32_t kBandMixCC = 80;
constexpr int32_t kHighMixCC = 81;
constexpr float kInitialCutoff = 0.7f;
constexpr float kCutoffRampSeconds = 0.1f;
constexpr float kBandLimit = 1e-4f;  // soft limit of the band state (cubic term)
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Grellin::Grellin(sdk::Host* h) : Saturation(h, 0, 1) {
    numAudioIns = 1;
    numAudioOuts = 1;
    numMIDIIns = 1;
    numMIDIOuts = 0;
    capabilities = 0;
    cutoffRamp.init(kInitialCutoff);
    cutoffRamp.base = 0.0;
}

Grellin::~Grellin() = default;

bool Grellin::init(const char* text, const char* text2) {
    Saturation::init(text, text2);
    return true;
}

void Grellin::start() {}
void Grellin::stop() {}
int Grellin::getChunk(void**) { return 0; }
void Grellin::setChunk(unsigned char*, unsigned int) {}

void Grellin::setDSPInfo(sdk::DSPInfo* info) { Saturation::setDSPInfo(info); }

void Grellin::getDefaults(sdk::HDMIDIEvents* events) {
    if (!events) return;
    events->numEvents = 3;
    events->events[0] = sdk::controllerEvent(kResonanceCC, 0.0f);
    events->events[1] = sdk::controllerEvent(kCutoffCC, 1.0f);
    events->events[2] = sdk::controllerEvent(kLowMixCC, 0.0f);
}

void Grellin::updateSaturation(float v) { setAmount(std::max(0.1f, 1.0f - v * v * v)); }

void Grellin::setController(int32_t number, float v) {
    // A negative resonance would make resonance^0.25 NaN, which would stay
    // in the filter state for good; above 1 the damping turns negative and
    // the filter diverges. So every value is held within 0..1.
    if (std::isnan(v)) return;
    v = std::clamp(v, 0.0f, 1.0f);
    switch (number) {
        case kResonanceCC: resonance = v * 0.5; break;
        case kCutoffCC:
            cutoffRamp.setValue(static_cast<float>(v * v * 0.5), kCutoffRampSeconds, dspInfo.sampleRate);
            updateSaturation(v);
            break;
        case kLowMixCC: lowMix = v * 0.5f; break;
        case kBandMixCC: bandMix = v * 0.5f; break;
        case kHighMixCC: highMix = v * 0.5f; break;
        default: break;
    }
}

Grellin::Coefficients Grellin::coefficients(double R, double d, double res) {
    Coefficients k;
    k.fc = static_cast<float>((R * 0.5 - 1000.0) * d + 120.0);
    k.c = k.fc / static_cast<float>(2.0 * R);
    const float cc = k.c > 0.25f ? 0.25f : k.c;
    k.f = static_cast<float>(2.0 * std::sin(kPi * cc));
    const double limit = 2.0 / k.f - k.f / 2.0;  // stability limit of the filter
    k.q = static_cast<float>(std::min({2.0, limit, 2.0 * (1.0 - std::pow(res, 0.25))}));
    return k;
}

void Grellin::process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents*,
                      const sdk::SyncInfo*) {
    const uint64_t count = in ? std::min<uint64_t>(in->numEvents, sdk::kMaxHDMIDIEvents) : 0;
    for (uint64_t i = 0; i < count; ++i)
        if (in->events[i].status == sdk::kControllerStatus) setController(in->events[i].data1, in->events[i].value);
    if (frames <= 0 || !channels || !channels[0]) return;

    cutoffRamp.spendTime(frames);
    if (lowMix == 0.0f && bandMix == 0.0f && highMix == 0.0f) return;

    const Coefficients k = coefficients(dspInfo.sampleRate, cutoffRamp.value, resonance);
    const float f = k.f, q = k.q;
    float* s = channels[0];
    float lo = low, bd = band, hi = high;
    {
        // After loud input and then silence the state would decay into the
        // denormal range and stay there: flushed, it never goes denormal.
        const FlushDenormals flush;
        for (int i = 0; i < frames; ++i) {
            const float x = static_cast<float>(s[i] * inputGain);
            // Two steps with the same input: the filter runs at twice the rate.
            const float low1 = f * bd + lo;
            const float high1 = x - q * bd - low1;
            const float band1 = f * high1 + bd - kBandLimit * bd * bd * bd;
            const float low2 = f * band1 + low1;
            const float high2 = x - q * band1 - low2;
            const float band2 = f * high2 + band1 - kBandLimit * band1 * band1 * band1;
            lo = low2;
            bd = band2;
            hi = high2;
            float y = lowMix * low1;
            y += bandMix * band1;
            y += highMix * high1;
            y += lowMix * low2;
            y += bandMix * band2;
            y += highMix * high2;
            s[i] = -y;
        }
    }
    if (!std::isfinite(lo) || !std::isfinite(bd) || !std::isfinite(hi)) {
        // Near its stability limit (cutoff values above about 0.57, as before
        // the first controller 74) a loud input can make the band state's
        // cubic term diverge. The block is silenced and the filter starts
        // again from rest instead of sending NaN for good.
        low = band = high = 0.0f;
        std::fill(s, s + frames, 0.0f);
        return;
    }
    low = lo;
    band = bd;
    high = hi;

    processEffects(channels, frames);
    for (int i = 0; i < frames; ++i) s[i] = static_cast<float>(s[i] * outputGain);
}

}  // namespace vantor
