#pragma once
// General-MIDI-style gain and pan curves, 128 entries each, in dB and as
// linear factors, and their sfz curve-point text. init() fills the tables
// once per process; call it before reading them.
#include <ostream>

namespace vantor {

class GMCurves {
public:
    static double ConcavedB[128];
    static double ConcaveLin[128];
    static double PanLeftdB[128];
    static double PanLeftLin[128];
    static double PanRightdB[128];
    static double PanRightLin[128];

    static void init();
    // " v000=<value>" entries, five a line, values in 12-character fields,
    // then an empty line.
    static void writeCurve(const double* table, std::ostream& out);

private:
    static bool firstPass;
};

}  // namespace vantor
