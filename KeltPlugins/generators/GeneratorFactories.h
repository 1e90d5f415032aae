#pragma once
// Factories of the generator families the registry creates by id. Each
// returns a new generator (owned by the caller, released through its virtual
// destructor) or null when it cannot be made.
#include "PulseFile.h"
#include "VantorPulseBase.h"

namespace raro {

VantorPulseBase* createPWMSquare();                                                   // VantorPWMSquare
VantorPulseBase* createLFSR();                                                        // VantorLFSR
VantorPulseBase* createPulseNoise(PULSE_DAC kind, unsigned char bits);                // PulseNoise
VantorPulseBase* createDACLFSR(PULSE_DAC kind, unsigned char bits);                   // VantorDACLFSR
VantorPulseBase* createPulseSelector(PULSE_DAC kind, unsigned char bits, unsigned long mode);  // VantorPulseSelector
VantorPulseBase* createResynchPulse(PULSE_DAC kind, unsigned char bits);              // VantorResynchPulse
VantorPulseBase* createDACOffset(PULSE_DAC kind, unsigned char bits);                 // VantorDACOffset
VantorPulseBase* createDACPWM(PULSE_DAC kind, unsigned char bits);                    // VantorDACPWM
VantorPulseBase* createAdditivePulse(PULSE_DAC kind, unsigned char bits);             // VantorAdditivePulse
VantorPulseBase* createDACExperiments(PULSE_DAC kind, unsigned char bits);            // VantorDACExperiments
VantorPulseBase* createDACBRR(PULSE_DAC kind, unsigned char bits);                    // VantorDACBRR

}  // namespace raro
