#pragma once
// The kind of an audio or MIDI device.
#include <cstdint>

namespace vantor {

enum DeviceIOType : int32_t {
    DeviceIOInput = 0,
    DeviceIOOutput = 1,
    DeviceIODuplex = 2,  // audio devices only
};

}  // namespace vantor
