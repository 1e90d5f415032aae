#pragma once
// The resampler's lowpass tables, single-precision FIR coefficients with a DC
// gain of 1. A name gives the design rate, the passband edge, the stop-band
// edge and the stop-band attenuation the table reaches. The linear-phase
// tables are symmetric (delay (taps - 1) / 2 samples); the minimum-phase ones
// have the same kind of magnitude with their energy at the front.
// Designed by make_lowpass_tables.py (run by hand; LowpassTables.cpp is its
// output).
namespace brinmoor::resample {

extern const float LOWPASS88_18000_TO_22050_106DB[95];
extern const float LOWPASS88_18000_TO_22050_102DB_MINPHASE[95];
extern const float LOWPASS96_19000_TO_24000_125DB[95];
extern const float LOWPASS96_19000_TO_24000_117DB_MINPHASE[95];
extern const float LOWPASS176_18000_TO_22050_106DB[191];
extern const float LOWPASS176_18000_TO_22050_115DB_MINPHASE[223];
extern const float LOWPASS192_19000_TO_24000_123DB[191];
extern const float LOWPASS192_19000_TO_24000_126DB_MINPHASE[223];

}  // namespace brinmoor::resample
