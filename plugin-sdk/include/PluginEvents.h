#pragma once
// Events between the engine and an effect: the status values (no channel)
// and the controller event that carries a parameter. Parameters reach an
// effect as controller events whose number is the parameter and whose
// value is the parameter's value as a float; an effect answers its defaults
// and echoes in the same form.
#include <cstdint>

#include "KeltPluginInterface.h"

namespace vantor {
namespace KELTPluginSDK {

constexpr int32_t kNoteOffStatus = 0x80;
constexpr int32_t kNoteOnStatus = 0x90;
constexpr int32_t kControllerStatus = 0xB0;

// A controller event: status 0xB0, the number and the value; every other
// field 0.
constexpr HDMIDIEvent controllerEvent(int32_t number, float value) {
    HDMIDIEvent e{};
    e.status = kControllerStatus;
    e.data1 = number;
    e.value = value;
    return e;
}

}  // namespace KELTPluginSDK
}  // namespace vantor
