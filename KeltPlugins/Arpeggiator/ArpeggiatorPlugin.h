#pragma once
// The arpeggiator MIDI effect: takes the keys in its range from the block's
// events, turns its own controllers into parameter changes and returns the
// arpeggiated notes with everything it did not take. No audio, no state.
//
// Thread contract: the engine calls every operation from one thread at a
// time; process runs on its processing thread and never allocates, locks or
// logs. Controller values, options and event offsets come from outside and
// are all taken as untrusted: nothing read from them indexes memory, casts
// out of range or makes the clock loop without end. Input offsets are held
// within [previous event, frames]; note events enter with a note 0..127
// and a velocity 0..1 (others are dropped or clamped, neither arpeggiated
// nor passed on as they came); every output event leaves with a frame
// inside the block, and a block sends at most 1024 events (later ones are
// dropped).
#include <cstdint>
#include <string>
#include <vector>

#include "Arpeggiator.h"
#include "FixedSizeQueue.h"
#include "KeltPlugin.h"

namespace raro {

namespace sdk = vantor::KELTPluginSDK;

class ArpeggiatorPlugin : public sdk::EffectPlugin {
public:
    static constexpr const char* kId = "com.Vantor.Arpeggiator";
    static constexpr int32_t kParamCount = 16;

    explicit ArpeggiatorPlugin(sdk::Host* host);
    ~ArpeggiatorPlugin() override;

    bool init(const char* text, const char* text2) override;
    void start() override;
    void stop() override;
    void setDSPInfo(sdk::DSPInfo* info) override;
    void getDefaults(sdk::HDMIDIEvents* events) override;
    void process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out,
                 const sdk::SyncInfo* sync) override;
    int getChunk(void** data) override;
    void setChunk(unsigned char* data, unsigned int size) override;

    // Parameter i (0..15) to v in its own unit; other indexes do nothing.
    void setParameter(int32_t index, float v);

    int32_t getParamOffset() const { return paramOffset; }
    int32_t getActiveCC() const { return activeCC; }
    vantor::Arpeggiator& arp() { return arpeggiator; }

private:
    void echo(int32_t controller, float value);
    void switchActive(float v, int32_t echoController);
    void buildDefaults();

    sdk::HDMIDIEvents defaultEvents;
    vantor::FixedSizeQueue<sdk::HDMIDIEvent, 8> echoQueue;
    int32_t paramOffset = 0;
    int32_t activeCC = -1;
    float ownTempo = 120.0f;
    vantor::Arpeggiator arpeggiator;
};

// The option text's pieces: each piece before a delimiter (empty ones
// included), then the remainder after the last delimiter when not empty. A
// text without any delimiter gives nothing.
void PSimpleStringTokenizer2(const char* text, char delimiter, std::vector<std::string>& out);

}  // namespace raro
