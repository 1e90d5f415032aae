/*
 * Turns controller events into settings for one effect per channel, then runs each effect in place
 * on its channel's buffer. Both init and process set values through setParameter, which keeps the
 * plain value for getParameter and hands every effect a converted one. The events of a block are
 * applied before its audio, so the effects see the new settings from the block's first sample.
 * init also records the starting values as an event list, which getDefaults copies out.
 */
#include "Saturation.h"

#include <algorithm>
#include <cstring>

#include "NumericGuards.h"
#include "PluginEvents.h"

namespace raro {

namespace {
constexpr float kDefaultRate = 0.33333334f;  // 6 x this is 2.0 in single precision: "2x + LPF"
}  // namespace

Saturation::Saturation(sdk::Host* h, uint64_t params, uint8_t channels)
    : EffectPlugin(h), channelCount(channels), effects(new VantorSaturationEffect[channels]), paramCount(params) {
    std::memset(&defaults, 0, sizeof defaults);
    capabilities = 0;
    numAudioIns = 2;
    numAudioOuts = 2;
    numMIDIIns = 1;
    numMIDIOuts = 0;
}

Saturation::~Saturation() = default;

bool Saturation::init(const char*, const char*) {
    setParameter(0, 0.0f);
    setParameter(1, kDefaultRate);
    setParameter(2, 0.0f);
    setParameter(3, 0.0f);
    std::memset(&defaults, 0, sizeof defaults);
    // The list describes controllers 0 to n - 1 and is capped at the event array's size; an index
    // above 3 gets the 0 that getParameter returns for unknown numbers.
    const uint64_t n = std::min<uint64_t>(paramCount, sdk::kMaxHDMIDIEvents);
    defaults.numEvents = n;
    for (uint64_t i = 0; i < n; ++i) {
        defaults.events[i] = sdk::controllerEvent(static_cast<int32_t>(i), getParameter(static_cast<int64_t>(i)));
    }
    return true;
}

void Saturation::start() {}
void Saturation::stop() {}
int Saturation::getChunk(void**) { return 0; }
void Saturation::setChunk(unsigned char*, unsigned int) {}

void Saturation::setDSPInfo(sdk::DSPInfo* info) {
    EffectPlugin::setDSPInfo(info);
    // Read after the base class has taken the info, since the block size comes from dspInfo and
    // not from the argument.
    for (uint8_t k = 0; k < channelCount; ++k) effects[k].setMaxBS(dspInfo.blockSize);
}

void Saturation::getDefaults(sdk::HDMIDIEvents* events) {
    if (events) std::memcpy(events, &defaults, sizeof defaults);
}

void Saturation::setAmount(float a) {
    amount = a;
    // The effects work on a 0 to 100 scale: 0.5 here becomes 50 there.
    for (uint8_t k = 0; k < channelCount; ++k) effects[k].setAmount(100.0f * a);
}

void Saturation::setParameter(int64_t index, float v) {
    switch (index) {
        case 0: setAmount(v); break;
        case 1:
            oversamplingRate = v;
            // The fraction is cut off, so 0.5 selects index 3 and 0.6 still selects 3.
            for (uint8_t k = 0; k < channelCount; ++k) effects[k].setOversamplingRate(truncToInt32(6.0f * v));
            break;
        case 2:
            oversamplingQuality = v;
            for (uint8_t k = 0; k < channelCount; ++k) effects[k].setOversamplingQuality(truncToInt32(10.0f * v));
            break;
        case 3:
            wsType = truncToInt32(v);
            for (uint8_t k = 0; k < channelCount; ++k) effects[k].setWSType(wsType);
            break;
        default: break;
    }
}

float Saturation::getParameter(int64_t index) const {
    switch (index) {
        case 0: return amount;
        case 1: return oversamplingRate;
        case 2: return oversamplingQuality;
        case 3: return static_cast<float>(wsType);
        default: return 0.0f;
    }
}

void Saturation::processEffects(float** channels, int frames) {
    // With an amount of 0 the audio stays untouched and the effects' filter states stand still.
    if (frames <= 0 || amount == 0.0f || !channels) return;
    for (uint8_t k = 0; k < channelCount; ++k)
        if (channels[k]) effects[k].process(channels[k], channels[k], frames);
}

void Saturation::process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents*,
                         const sdk::SyncInfo*) {
    const uint64_t count = in ? std::min<uint64_t>(in->numEvents, sdk::kMaxHDMIDIEvents) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const sdk::HDMIDIEvent& e = in->events[i];
        // A paramCount of 0 rejects every controller event, and if a controller occurs twice in a
        // block the later value wins.
        if (e.status == sdk::kControllerStatus && e.data1 >= 0 && static_cast<uint64_t>(e.data1) < paramCount)
            setParameter(e.data1, e.value);
    }
    processEffects(channels, frames);
}

}  // namespace raro
