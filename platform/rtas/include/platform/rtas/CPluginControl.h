#pragma once
// A plug-in control: an id, its names (long, medium and short, separated by
// '\n') and a value that moves over numSteps discrete positions
// (0 .. numSteps - 1). The process owns its controls and indexes them from 1.
#include <cstdint>
#include <string>

#include "platform/rtas/RTASPlugInTable.h"

class CPluginControl {
public:
    CPluginControl(RTASCode id, const char* names, int32_t numSteps, int32_t defaultValue, bool automatable,
                   double minimum, double maximum, const char* unit);
    virtual ~CPluginControl() = default;

    RTASCode GetID() const { return id_; }
    const std::string& GetNames() const { return names_; }
    const std::string& GetUnit() const { return unit_; }
    int32_t GetNumSteps() const { return numSteps_; }
    int32_t GetDefaultValue() const { return defaultValue_; }
    bool IsAutomatable() const { return automatable_; }
    double GetMinimum() const { return minimum_; }
    double GetMaximum() const { return maximum_; }

    int32_t GetValue() const { return value_; }
    // RTAS_ERR_ARGUMENT for a value outside 0 .. numSteps - 1.
    int32_t SetValue(int32_t value);
    // The control's own answer to the second per-control query: its default.
    virtual int32_t GetQueryAnswer() const { return defaultValue_; }
    // The text the host shows for a position.
    virtual std::string GetValueText(int32_t value) const;

    // Nested edits (the process counts them, per control).
    int32_t editDepth = 0;

protected:
    RTASCode id_;
    std::string names_;
    std::string unit_;
    int32_t numSteps_;
    int32_t defaultValue_;
    int32_t value_;
    bool automatable_;
    double minimum_;
    double maximum_;
};

// Two positions, with the library's own "Off" and "On" labels.
class CPluginControl_OnOff : public CPluginControl {
public:
    CPluginControl_OnOff(RTASCode id, const char* names, bool defaultOn, bool automatable);
    std::string GetValueText(int32_t value) const override;
};

// A gain from minimum to maximum over numSteps positions.
class CPluginControl_LinearGain : public CPluginControl {
public:
    CPluginControl_LinearGain(RTASCode id, const char* names, double minimum, double maximum, int32_t numSteps,
                              double defaultValue, bool automatable, const char* unit);
    // The gain a position stands for.
    double GainAt(int32_t value) const;
};
