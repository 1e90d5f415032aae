/*
 * Turns entries of the MIDI input table into the device manager's records. enumMIDIDevices asks
 * the table for its keys, has makeMIDIDeviceRecord build a record for each new one, then logs the
 * whole map. The two name sets passed down through these calls are what makes names unique, so
 * records that must not clash have to be built with the same sets.
 */
#include "MIDIDeviceRegistry.h"

#include <exception>
#include <vector>

#include "CoreLog.h"
#include "MIDIInput.h"

namespace vantor {

namespace {

// Tries base_1, base_2 and so on until one is unused: with "Synth" and "Synth_1" in the set, a
// further "Synth" becomes "Synth_2". The set is finite, so the search ends.
void claim(std::string& name, const std::string& base, std::set<std::string>& used) {
    if (used.count(name) != 0)
        for (int n = 1;; ++n) {
            std::string candidate = base + "_" + std::to_string(n);
            if (used.count(candidate) == 0) {
                name = candidate;
                break;
            }
        }
    used.insert(name);
}

}  // namespace

std::string uniqueMIDIName(const std::string& name, bool isInput, bool isOutput, std::set<std::string>& inputNames,
                           std::set<std::string>& outputNames) {
    std::string result = name;
    // Only the sets of the endpoint's own directions are consulted, so an input and an output may
    // both be called "Synth"; the display name tells them apart as "Synth(in)" and "Synth(out)".
    if (isInput) claim(result, name, inputNames);
    if (isOutput) claim(result, name, outputNames);
    return result;
}

DMMIDIDeviceInfo* makeMIDIDeviceRecord(int key, std::set<std::string>& inputNames,
                                       std::set<std::string>& outputNames) {
    const MIDIDeviceInfo* entry = MIDI_GetDeviceInfo(key);
    if (entry == nullptr) return nullptr;
    // The record is allocated with new and passes to the caller, which has to delete it or store
    // it with an owner.
    auto* record = new DMMIDIDeviceInfo();
    record->id = key;
    record->kind = entry->kind;
    try {
        record->isInput = entry->input ? 1 : 0;
        record->isOutput = entry->output ? 1 : 0;
        record->uniqueName = uniqueMIDIName(entry->name, record->isInput != 0, record->isOutput != 0, inputNames,
                                            outputNames);
        record->displayName = record->uniqueName;
        if (record->isInput) record->displayName += "(in)";
        if (record->isOutput) record->displayName += "(out)";
        record->free = 1;
        record->working = entry->working;
        // Output wins when both directions are set.
        record->type = record->isOutput ? DeviceIOOutput : DeviceIOInput;
    } catch (const std::exception&) {
        // The record is still returned after a failure, marked as not working, so its key stays
        // present in the caller's map.
        record->working = 0;
    }
    return record;
}

void enumMIDIDevices(std::map<int32_t, DMMIDIDeviceInfo*>& devices) {
    std::vector<int> keys;
    // The first call also builds the endpoint table, which opens the MIDI client.
    MIDI_GetDeviceIDs(keys);
    std::set<std::string> inputNames, outputNames;
    for (int key : keys) {
        // A key already in the map keeps its existing record, so nothing is replaced or leaked.
        if (devices.count(key) != 0) continue;
        if (DMMIDIDeviceInfo* record = makeMIDIDeviceRecord(key, inputNames, outputNames)) devices[key] = record;
    }
    int count = 0;
    for (auto& [key, record] : devices) {
        // The logged number is the position in the map; it matches the device id only while the
        // keys run from 0 without gaps.
        std::string line = "MIDI_" + std::to_string(count++) + " interf:*" + record->kind + "* ";
        if (record->isOutput >= 1) {
            record->type = DeviceIOOutput;
            line += record->displayName;
        } else if (record->isInput >= 1) {
            record->type = DeviceIOInput;
            line += record->displayName;
        } else {
            // Every endpoint of the service has a direction; a record
            // without one is kept as an input that nothing can open.
            line += "device is VERY strange";
            corelog::error(line);
            record->type = DeviceIOInput;
            record->working = 0;
        }
        corelog::info(line);
    }
    corelog::info(std::string(79, '-'));
}

}  // namespace vantor
