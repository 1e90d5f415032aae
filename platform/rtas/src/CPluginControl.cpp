/*
 * Keeps each control's value as a whole step from 0 to numSteps - 1, next to the real range it
 * stands for. A linear gain control turns its real default into the nearest step on construction,
 * and GainAt turns a step back into a real value. Descriptions of auxiliary output stems are built
 * here too.
 */
#include "platform/rtas/CPluginControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/rtas/CAOSInfo.h"

namespace {
std::string cut(const char* text, size_t n) {
    std::string s = text ? text : "";
    if (s.size() > n) s.resize(n);
    return s;
}
}  // namespace

// The step count is raised to at least 1 and the default clamped to fit, so 0 steps with default 5
// gives 1 step and default 0. value_ is copied from defaultValue_, so the class must declare
// defaultValue_ first.
CPluginControl::CPluginControl(RTASCode id, const char* names, int32_t numSteps, int32_t defaultValue,
                               bool automatable, double minimum, double maximum, const char* unit)
    : id_(id),
      names_(cut(names, RTAS_NAME_CHARS - 1)),
      unit_(cut(unit, 15)),
      numSteps_(std::max<int32_t>(numSteps, 1)),
      defaultValue_(std::clamp<int32_t>(defaultValue, 0, std::max<int32_t>(numSteps, 1) - 1)),
      value_(defaultValue_),
      automatable_(automatable),
      minimum_(minimum),
      maximum_(maximum) {}

int32_t CPluginControl::SetValue(int32_t value) {
    if (value < 0 || value >= numSteps_) return RTAS_ERR_ARGUMENT;
    value_ = value;
    return RTAS_OK;
}

std::string CPluginControl::GetValueText(int32_t value) const { return std::to_string(value); }

CPluginControl_OnOff::CPluginControl_OnOff(RTASCode id, const char* names, bool defaultOn, bool automatable)
    : CPluginControl(id, names, 2, defaultOn ? 1 : 0, automatable, 0.0, 1.0, "") {}

std::string CPluginControl_OnOff::GetValueText(int32_t value) const { return value ? "On" : "Off"; }

namespace {
// For v 0.5 in a range of 0 to 1 with 4 steps, t is 1.5 and rounds to step 2. A single step or an
// empty range returns 0 before the division.
int32_t positionOf(double v, double minimum, double maximum, int32_t numSteps) {
    if (numSteps < 2 || maximum == minimum) return 0;
    const double t = (v - minimum) / (maximum - minimum) * (numSteps - 1);
    return static_cast<int32_t>(std::lround(std::clamp(t, 0.0, static_cast<double>(numSteps - 1))));
}
}  // namespace

CPluginControl_LinearGain::CPluginControl_LinearGain(RTASCode id, const char* names, double minimum,
                                                     double maximum, int32_t numSteps, double defaultValue,
                                                     bool automatable, const char* unit)
    : CPluginControl(id, names, numSteps, positionOf(defaultValue, minimum, maximum, numSteps), automatable,
                     minimum, maximum, unit) {}

double CPluginControl_LinearGain::GainAt(int32_t value) const {
    if (numSteps_ < 2) return minimum_;
    // The range multiplies first, so the division is not an integer one: step 2 of 4 over 0 to 1
    // gives 0.667.
    return minimum_ + (maximum_ - minimum_) * value / (numSteps_ - 1);
}

CAOSInfo::CAOSInfo(int32_t stemFormat, int32_t firstChannel, const char* name, int32_t flag)
    : stemFormat_(stemFormat), firstChannel_(firstChannel), name_(cut(name, RTAS_NAME_CHARS - 1)), flag_(flag) {}

// The base is cut to 10 characters, so "LongBaseName" and 3 give "LongBaseNa 3".
std::string CAOSInfo::NumberedName(const char* base, int32_t n) {
    return cut(base, 10) + " " + std::to_string(n);
}
