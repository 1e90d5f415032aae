// The DAC level tables of the pattern generators.
#include <cstring>

#include "VantorPulseBase.h"

namespace raro {

// These tables are static and shared by the generators. fill_dacs writes them and levelTable hands
// out pointers to them, so they must be filled before a voice reads a level, and a caller must not
// free them.
double VantorPulseBase::bin_deltas[kLevelCount];
double VantorPulseBase::lin4_deltas[kLevelCount];
double VantorPulseBase::lin5_deltas[kLevelCount];
double VantorPulseBase::lin6_deltas[kLevelCount];
double VantorPulseBase::lin8_deltas[kLevelCount];
double VantorPulseBase::log4_deltas[kLevelCount];
double VantorPulseBase::log5_deltas[kLevelCount];

namespace {

// Rest level of the logarithmic DACs.
constexpr double kLogRest = -0.055568259;

// Code 0 lies nearest to zero and each higher code goes further down, to -0.9, so no level is
// positive. kLogRest is the midpoint of codes 7 and 8: (-0.047720664 - 0.063415854) / 2 =
// -0.055568259.
constexpr double kLog4Levels[16] = {-0.003887073, -0.005625279, -0.008312643, -0.011656809,
                                    -0.01686573,  -0.022709511, -0.032966865, -0.047720664,
                                    -0.063415854, -0.089711046, -0.123407235, -0.164556936,
                                    -0.224523189, -0.292686102, -0.390744585, -0.9};

constexpr double kLog5Levels[32] = {
    -0.00218574, -0.00289116, -0.0038142,  -0.00503334, -0.0066357,  -0.00805518, -0.0097794,  -0.01216548,
    -0.0151263,  -0.01779102, -0.02092599, -0.02533239, -0.03066183, -0.03566034, -0.04147749, -0.0495414,
    -0.05918139, -0.06781131, -0.0776952,  -0.09148914, -0.10773,    -0.12199419, -0.13814802, -0.16064154,
    -0.18680112, -0.21134106, -0.23911173, -0.2797533,  -0.32730912, -0.45855153, -0.64240929, -0.9};

// The 4-bit DACs also answer the characters '0'..'9' and 'A'..'F', so a
// pattern text of upper-case hexadecimal digits plays directly.
void addHexCharacters(double* table) {
    // The copies land on indices 48 to 57 and 65 to 70, clear of the 16 codes. A 6-bit table uses
    // 48 to 57 as codes itself, so this must not run on one.
    for (int i = 0; i < 10; ++i) table['0' + i] = table[i];
    for (int i = 0; i < 6; ++i) table['A' + i] = table[10 + i];
}

}  // namespace

void makeLinearDAC(double* out, unsigned long bits) {
    if (bits > 16) return;
    const unsigned long count = 1ul << bits;
    const double n = static_cast<double>(count);
    // Levels fall as the code rises and sit evenly around zero: with 4 bits, code 0 gives 0.9 *
    // 15/16 = 0.84375 and code 15 gives -0.84375.
    for (unsigned long i = 0; i < count; ++i) out[i] = 0.9 * (1.0 - (2.0 * static_cast<double>(i) + 1.0) / n);
    // Written whatever the bit depth, so out needs at least 257 entries even for 16 codes.
    out[256] = 0.0;
}

void fillQuantizeHZtable(double* out, double clock, unsigned int a, unsigned int b, unsigned char bits) {
    if (bits > 16) return;
    const unsigned long n = 1ul << bits;
    // The divider k runs backwards through the table, so frequencies rise with the index. With
    // clock 1600, a = 1, b = 16 and 2 bits the entries are 25, 33.3, 50 and 100.
    for (unsigned long k = 1; k <= n; ++k)
        out[n - k] = clock / (static_cast<double>(k) * static_cast<double>(a) * static_cast<double>(b));
}

void VantorPulseBase::fill_dacs() {
    double* tables[] = {bin_deltas, lin4_deltas, lin5_deltas, lin6_deltas, lin8_deltas, log4_deltas, log5_deltas};
    for (double* t : tables) std::memset(t, 0, sizeof(double) * kLevelCount);

    makeLinearDAC(lin4_deltas, 4);
    addHexCharacters(lin4_deltas);
    makeLinearDAC(lin5_deltas, 5);
    makeLinearDAC(lin6_deltas, 6);
    makeLinearDAC(lin8_deltas, 8);

    // One bit: code 0 and the character '0' are high, every other code low.
    for (int i = 1; i < 256; ++i) bin_deltas[i] = -0.84375;
    bin_deltas[0] = 0.84375;
    // Has to follow the loop, which has just set index 48 low along with the rest.
    bin_deltas['0'] = 0.84375;
    bin_deltas[kRestCode] = 0.0;

    for (int i = 0; i < 16; ++i) log4_deltas[i] = kLog4Levels[i];
    addHexCharacters(log4_deltas);
    log4_deltas[kRestCode] = kLogRest;
    for (int i = 0; i < 32; ++i) log5_deltas[i] = kLog5Levels[i];
    log5_deltas[kRestCode] = kLogRest;
}

// Answers null for a pair that has no table, such as linear with 16 bits or logarithmic with 8, so
// callers must check the result.
const double* VantorPulseBase::levelTable(PULSE_DAC kind, unsigned bits) {
    if (kind == DAC_LOGARITHMIC) {
        if (bits == 4) return log4_deltas;
        if (bits == 5) return log5_deltas;
        return nullptr;
    }
    if (kind != DAC_LINEAR) return nullptr;
    switch (bits) {
        case 1: return bin_deltas;
        case 4: return lin4_deltas;
        case 5: return lin5_deltas;
        case 6: return lin6_deltas;
        case 8: return lin8_deltas;
        default: return nullptr;
    }
}

}  // namespace raro
