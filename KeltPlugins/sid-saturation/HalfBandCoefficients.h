#pragma once
// Allpass coefficients of the polyphase IIR half-band filters, one table per
// oversampling quality. Each table is the classic elliptic-derived design
// (two allpass branches) for its coefficient count and transition
// bandwidth; the name carries the count and the stop-band attenuation.
#include <cstdint>

namespace raro {

extern const double order4_53dB_halfBandPolyphaseCoefficients[4];
extern const double order4_70dB_halfBandPolyphaseCoefficients[4];
extern const double order6_51dB_halfBandPolyphaseCoefficients[6];
extern const double order6_80dB_halfBandPolyphaseCoefficients[6];
extern const double order8_69dB_halfBandPolyphaseCoefficients[8];
extern const double order8_106dB_halfBandPolyphaseCoefficients[8];
extern const double order10_86dB_halfBandPolyphaseCoefficients[10];
extern const double order10_133dB_halfBandPolyphaseCoefficients[10];
extern const double order12_104dB_halfBandPolyphaseCoefficients[12];
extern const double order12_150dB_halfBandPolyphaseCoefficients[12];

struct HalfBandCoefficientOption {
    int32_t count;          // number of coefficients (two branches of count / 2 sections)
    const double* table;
    double transition;      // transition bandwidth, as a fraction of the sample rate
    double attenuationDb;   // stop-band attenuation the design reaches
};

constexpr int32_t kHalfBandQualityCount = 10;
// Indexed by the oversampling quality 0..9.
extern const HalfBandCoefficientOption coefficientOptions_[kHalfBandQualityCount];

}  // namespace raro
