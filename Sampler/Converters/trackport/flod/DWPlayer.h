#pragma once
// The DW Amiga replayer's loader. A DW module is the replayer itself: 68000
// code followed by its song table, sample headers and sample data, all
// big-endian. loader() finds the tables by scanning the code for the
// instruction words that address them, in four stages (code, songs, sample
// table, replayer variant).
//
// Every position, count and length comes from the file: reads are
// bounds-checked, each stage has a step budget proportional to the module's
// length, and more than kMaxSamples sample entries or a sample outside the
// module fails the scan. A failed scan leaves `samples` empty.
#include <cstdint>
#include <string>
#include <vector>

#include "AmigaPlayer.h"
#include "ByteArray.h"

namespace tessmark_flod_whittaker {

struct DWSample {
    std::string name;
    uint32_t length = 0;     // frames
    uint32_t loopStart = 0;  // never set by the loader
    uint32_t loopLen = 0;    // never set by the loader
    int volume = 0;
    int64_t dataPos = 0;     // where the sample's bytes begin in the module
    int32_t loopPtr = 0;     // -1: no loop
    int rate = 0;            // 3579545 / period; -1 for a period of 0
    int finetune = 0;
    bool filled = false;     // false for an entry the scan added but never read
};

struct DWSong {
    int speed = 0;
    int delay = 0;
    std::vector<int64_t> tracks;  // one position per voice
};

struct DWVoice {
    int index = 0;
    int bitFlag = 0;
    int state = 0;
    int period = 0;
    int volume = 0;
    int enabled = 1;
    int sampleIndex = -1;
};

class DWPlayer : public tessmark_flod_core::AmigaPlayer {
public:
    static constexpr size_t kMaxSamples = 240;
    static constexpr uint32_t kMaxSampleFrames = 16000000;

    DWPlayer();
    // The scan; on failure it returns with `samples` empty.
    void loader(const tessmark_flod_core::ByteArray& stream);

    int masterVolume = 64;
    int64_t trackBase = 0;
    std::string trackReader = "readUnsignedShort";
    int trackReadLength = 2;
    std::vector<DWSong> songs;
    std::vector<DWSample> samples;
    int waveSample = -1;  // none
    int waveCenter = 0, waveRangeA = 0, waveRangeB = 0;
    int64_t waveLow = 0, waveHigh = 0;
    int waveStep = 0;
    int64_t tablePosA = 0, tablePosB = 0, tablePosC = 0;
    int flagValue = 0;
    int countValue = 0;
    int commandCodes[3] = {176, 160, 144};
    DWVoice voices[4];

private:
    void scan(const tessmark_flod_core::ByteArray& stream);
};

}  // namespace tessmark_flod_whittaker
