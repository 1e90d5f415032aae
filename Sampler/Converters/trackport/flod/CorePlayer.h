#pragma once
// The base record of the replayers.
#include <string>

namespace tessmark_flod_core {

class CorePlayer {
public:
    CorePlayer() = default;
    virtual ~CorePlayer() = default;

    int lastSong = 0;
    int variant = 0;
    std::string title;
    std::string endian = "bigEndian";
    int voiceCount = 4;
    int speed = 6;
    int tempo = 125;
};

}  // namespace tessmark_flod_core
