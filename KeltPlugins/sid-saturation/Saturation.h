#pragma once
// The saturation stage as an effect plug-in: one VantorSaturationEffect per
// channel and four controller parameters (amount, oversampling rate,
// oversampling quality, waveshaper type). The SID filters derive from it
// with one channel and no controller parameters.
//
// Thread contract: construction, init and setDSPInfo on the engine's
// configuring thread (the only places that allocate); process on its
// processing thread. The effects exist from construction, so no order of
// calls finds them missing.
#include <cstdint>
#include <memory>

#include "KeltPlugin.h"
#include "VantorSaturationEffect.h"

namespace raro {

namespace sdk = vantor::KELTPluginSDK;

class Saturation : public sdk::EffectPlugin {
public:
    Saturation(sdk::Host* host, uint64_t paramCount, uint8_t channelCount);
    ~Saturation() override;

    bool init(const char* text, const char* text2) override;
    void start() override;
    void stop() override;
    void setDSPInfo(sdk::DSPInfo* info) override;
    void getDefaults(sdk::HDMIDIEvents* events) override;
    void process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out,
                 const sdk::SyncInfo* sync) override;
    int getChunk(void** data) override;
    void setChunk(unsigned char* data, unsigned int size) override;

    void setAmount(float a);
    float getAmount() const { return amount; }
    void setParameter(int64_t index, float value);
    float getParameter(int64_t index) const;

    VantorSaturationEffect& effect(int k) { return effects[static_cast<size_t>(k)]; }

protected:
    // The saturation of every channel in place (nothing when the amount is 0).
    void processEffects(float** channels, int frames);

    sdk::HDMIDIEvents defaults;
    float amount = 0.0f;
    float oversamplingRate = 0.0f;
    float oversamplingQuality = 0.0f;
    int32_t wsType = 0;
    uint8_t channelCount;
    std::unique_ptr<VantorSaturationEffect[]> effects;
    uint64_t paramCount;
};

}  // namespace raro
