#pragma once
// The base of the format-to-sfz converters: a map of MIDI banks and their
// presets, the file names of the presets' sfz programs, and the converter's
// name string (the module converter keeps its folder name there).
#include <map>
#include <string>

struct MIDIPreset {
    unsigned long program = 0;
    std::string name;
};

struct MIDIBank {
    unsigned long bank = 0;
    std::string name;
    std::map<unsigned long, MIDIPreset> presets;
};

class ConverterBase {
public:
    ConverterBase() = default;
    virtual ~ConverterBase() = default;
    ConverterBase(const ConverterBase&) = delete;
    ConverterBase& operator=(const ConverterBase&) = delete;

    // Converts; answers the path of the main file written, or empty.
    virtual std::string process() = 0;

    // "%03u_%s.sfz": 005_Grand Piano.sfz.
    static std::string createPresetName(unsigned program, const std::string& name);
    static std::string zeroPad(unsigned n);            // "%02u"
    static std::string createThreeDigits(unsigned n);  // "%03u"

    // Stores the preset (named "UNNAMED" when empty; trimmed and made a file
    // name) in its bank, creating the bank; answers the preset's file name.
    std::string addPreset(unsigned long bank, unsigned long program, const std::string& bankName,
                          const std::string& presetName);
    // The file of the lowest program of the first bank that has presets,
    // below `path` and the bank's name; empty when no bank has presets.
    std::string getFirstUsable(const std::string& path) const;

    const std::map<unsigned long, MIDIBank>& banks() const { return _banks; }
    const std::string& name() const { return _name; }

protected:
    std::map<unsigned long, MIDIBank> _banks;
    std::string _name;
};
