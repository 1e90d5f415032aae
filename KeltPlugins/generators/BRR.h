#pragma once
// The BRR sample generator ("com.Vantor.DAC.16Bit.BRR"): plays a sample
// stored as bit-rate-reduced blocks through a 16-bit linear DAC, 16 decoded
// values per period of the played note, each change of the decoded value a
// band-limited transition.
//
// BRR data: 9-byte blocks from offset 0, no header of its own. Byte 0 of a
// block: bits 7-4 shift, bits 3-2 prediction filter, bit 1 loop flag, bit 0
// end flag; bytes 1-8: 16 four-bit two's-complement samples, high nibble
// first. Trailing bytes that do not fill a whole block are not played.
//
// Threads: the sample data (init) and the shared level table (first
// construction) are made on the engine's control thread and are read-only
// while voices render on the audio thread; render allocates nothing.
#include <cstdint>

#include "PulseSession.h"
#include "VantorPulseBase.h"

namespace raro {

// A level table shared by all instances of a generator.
struct DACHolder {
    double* levels;  // vantor::defaultAlloc; released when the bundle unloads
    uint64_t count;
};

// The 16-bit level table of every BRR instance: level[i] = 0.9 * ((2i + 1) / 65536 - 1).
extern DACHolder g_BRR16Holder;

constexpr int kBRRBlockBytes = 9;
constexpr int kBRRBlockValues = 16;

// Decodes one block into out, continuing the prediction history p1 (last
// value) and p2 (the one before). next is the following block, or null when
// none exists: an end block after this one (flags 1, this block's flags not
// 3) stops the decoding after 7 values, leaving out[7..15] as they were.
void decodeBRRBlock(const uint8_t* block, const uint8_t* next, int16_t& p1, int16_t& p2,
                    int16_t out[kBRRBlockValues]);

struct DACBRRSession : PulseSessionBase {
    uint16_t prevCode;                // code now sounding (32767 at session start)
    int16_t p1;                       // last decoded value
    int16_t p2;                       // the value before it
    int16_t decoded[kBRRBlockValues]; // the current block's values
    uint8_t index;                    // next value to play; 16: decode a block first
    const uint8_t* data;              // the instance's BRR data
    uint64_t dataLength;
    uint64_t position;                // byte offset of the next block (a multiple of 9)
};
static_assert(fitsPluginArea<DACBRRSession>());

class VantorDACBRR : public VantorPulseBase {
public:
    // Fills g_BRR16Holder on the first construction; the kind is ignored.
    VantorDACBRR(PULSE_DAC kind, unsigned char bits);
    ~VantorDACBRR() override;

    // A non-empty path loads the sample file (a "brr" file byte for byte);
    // false when it cannot be read. An empty path leaves the instance
    // without data: its voices are silent and end at once.
    bool init(const char* path, const char* text2) override;
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    void endSession(vantor::KELTPluginSDK::RenderingSession* session) override;
    // False in the fill in which a non-looping sample runs out of blocks.
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;

    const uint8_t* sampleData() const { return data; }
    uint64_t sampleLength() const { return dataLength; }

private:
    uint8_t* data;  // owned; delete[]
    uint64_t dataLength;
};

}  // namespace raro
