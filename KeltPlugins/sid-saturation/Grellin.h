#pragma once
// The SID-style filter: a resonant Chamberlin state-variable filter run at
// twice the sample rate, its low, band and high outputs mixed by
// controllers, followed by the saturation stage and a fixed output gain.
// Serves both SID ids; they create identical filters.
//
// Controllers (values 0..1; NaN is ignored, others are held within 0..1):
//   71 resonance = v / 2;  74 cutoff ramps to v^2 / 2 over 0.1 s and the
//   saturation amount becomes max(0.1, 1 - v^3);  79, 80, 81 low, band and
//   high mix = v / 2.
//
// Thread contract: as raro::Saturation; process never allocates.
#include "Saturation.h"
#include "SlotDynamic.h"

namespace vantor {

namespace sdk = vantor::KELTPluginSDK;

class Grellin : public raro::Saturation {
public:
    static constexpr const char* kId6581 = "com.Vantor.SID.6581.Filter";
    static constexpr const char* kId8580 = "com.Vantor.SID.8580.Filter";

    explicit Grellin(sdk::Host* host);
    ~Grellin() override;

    bool init(const char* text, const char* text2) override;
    void start() override;
    void stop() override;
    void setDSPInfo(sdk::DSPInfo* info) override;
    void getDefaults(sdk::HDMIDIEvents* events) override;
    void process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out,
                 const sdk::SyncInfo* sync) override;
    int getChunk(void** data) override;
    void setChunk(unsigned char* data, unsigned int size) override;

    // Applies one controller as a block's event would.
    void setController(int32_t number, float v);
    void updateSaturation(float v);

    // The filter coefficients for a cutoff value d at sample rate R.
    struct Coefficients {
        float fc;  // Hz
        float c;   // fc / 2R
        float f;   // 2 sin(pi c), c held at 0.25 at most
        float q;   // damping
    };
    static Coefficients coefficients(double R, double d, double resonance);

    const SlotDynamic& cutoff() const { return cutoffRamp; }
    double getResonance() const { return resonance; }
    // For tests: the filter's state.
    float getLow() const { return low; }
    float getBand() const { return band; }
    float getHigh() const { return high; }

private:
    float low = 0.0f, band = 0.0f, high = 0.0f;
    SlotDynamic cutoffRamp;
    float lowMix = 0.0f, bandMix = 0.0f, highMix = 0.0f;
    double resonance = 0.0;
    double inputGain = 5.0;
    double outputGain = 0.15;
};

}  // namespace vantor
