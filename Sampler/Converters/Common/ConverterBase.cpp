/*
 * Collects presets by bank and program number and builds their sfz file names. addPreset stores
 * the cleaned name and answers the file name; getFirstUsable later rebuilds that name from the
 * stored program and name, so both must keep using createPresetName.
 */
#include "ConverterBase.h"

#include <cstdio>

#include "VTC/FileTools.h"
#include "VTC/StringTools.h"

std::string ConverterBase::createPresetName(unsigned program, const std::string& name) {
    return createThreeDigits(program) + "_" + name + ".sfz";
}

std::string ConverterBase::zeroPad(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", n);
    return text;
}

std::string ConverterBase::createThreeDigits(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "%03u", n);
    return text;
}

std::string ConverterBase::addPreset(unsigned long bank, unsigned long program, const std::string& bankName,
                                     const std::string& presetName) {
    std::string cleaned;
    trim(presetName.empty() ? std::string("UNNAMED") : presetName, cleaned);
    // A name of blanks only gets past the test above and is empty after trimming.
    if (cleaned.empty()) cleaned = "UNNAMED";
    cleanPathName(cleaned);
    auto found = _banks.find(bank);
    // The first call for a bank fixes its name; bankName is ignored once the bank exists.
    if (found == _banks.end()) {
        MIDIBank entry;
        entry.bank = bank;
        entry.name = bankName;
        found = _banks.emplace(bank, entry).first;
    }
    // A second preset with the same bank and program replaces the first.
    MIDIPreset& preset = found->second.presets[program];
    preset.program = program;
    preset.name = cleaned;
    return createPresetName(static_cast<unsigned>(program), cleaned);
}

std::string ConverterBase::getFirstUsable(const std::string& path) const {
    // The maps iterate in ascending key order, so the first hit has the lowest numbers.
    for (const auto& [number, bank] : _banks) {
        if (bank.presets.empty()) continue;
        const MIDIPreset& first = bank.presets.begin()->second;
        std::string result = path + "/";
        if (!bank.name.empty()) result += bank.name + "/";
        return result + createPresetName(static_cast<unsigned>(first.program), first.name);
    }
    return std::string();
}
