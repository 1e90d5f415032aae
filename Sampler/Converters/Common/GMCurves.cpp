/*
 * Fills the tables in dB first, derives each linear factor from its dB entry, and prints a table
 * as sfz curve points.
 */
#include "GMCurves.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace vantor {

double GMCurves::ConcavedB[128];
double GMCurves::ConcaveLin[128];
double GMCurves::PanLeftdB[128];
double GMCurves::PanLeftLin[128];
double GMCurves::PanRightdB[128];
double GMCurves::PanRightLin[128];
bool GMCurves::firstPass = true;

void GMCurves::init() {
    if (!firstPass) return;
    firstPass = false;
    for (int i = 0; i < 128; ++i) {
        const double x = i;
        // Equals 40 * log10(x / 127): 0 dB at 127, about -11.9 dB at 64. At 0 the quotient is
        // infinite, so the entry is minus infinity and its linear factor 0.
        ConcavedB[i] = -20.0 * std::log10(16129.0 / (x * x));
        PanLeftdB[i] = 20.0 * std::log10(std::sqrt((127.0 - x) / x));
        PanRightdB[i] = -20.0 * std::log10(std::sqrt(x / 127.0));
        ConcaveLin[i] = std::pow(10.0, 0.05 * ConcavedB[i]);
        PanLeftLin[i] = std::pow(10.0, 0.05 * PanLeftdB[i]);
        PanRightLin[i] = std::pow(10.0, 0.05 * PanRightdB[i]);
    }
}

void GMCurves::writeCurve(const double* table, std::ostream& out) {
    // A local stream keeps the caller's locale and flags untouched.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.flags(std::ios::left);
    for (int i = 0; i < 128; ++i) {
        text << (i < 10 ? " v00" : i < 100 ? " v0" : " v") << i << "=";
        // A width lasts for one output only, so it is set again for each value.
        text.width(12);
        text << table[i];
        if (i % 5 == 4) text << "\n";
    }
    // Entries 125 to 127 are left on an unended line.
    if (128 % 5 != 0) text << "\n";
    text << "\n";
    out << text.str();
}

}  // namespace vantor
