#pragma once
// The device manager's record of one MIDI endpoint: its direction, the name
// made unique among the endpoints of that direction, and the graph device
// that holds it, if any.
//
// Threads: main thread only.
#include <cstdint>
#include <string>

#include "DeviceIOType.h"

namespace vantor {

class MIDIDevice;

struct DMMIDIDeviceInfo {
    MIDIDevice* device = nullptr;
    DeviceIOType type = DeviceIOInput;  // 1 for an output, else 0
    std::string displayName;            // unique name + "(in)" or "(out)"
    std::string uniqueName;
    int32_t isInput = 0;
    int32_t isOutput = 0;
    int32_t id = 0;
    uint8_t free = 1;
    uint8_t working = 0;
    std::string kind;  // "virtual" for the application's own endpoints
};

}  // namespace vantor
