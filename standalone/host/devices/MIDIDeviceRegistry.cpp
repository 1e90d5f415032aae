#include "MIDIDeviceRegistry.h"

#include <exception>
#include <vector>

#include "CoreLog.h"
#include "EngineManager.h"
#include "EngineOpcodes.h"
#include "MIDIDevice.h"
#include "MIDIDeviceFactory.h"
#include "MIDIInput.h"

namespace vantor {

namespace {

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
    if (isInput) claim(result, name, inputNames);
    if (isOutput) claim(result, name, outputNames);
    return result;
}

DMMIDIDeviceInfo* makeMIDIDeviceRecord(int key, std::set<std::string>& inputNames,
                                       std::set<std::string>& outputNames) {
    const MIDIDeviceInfo* entry = MIDI_GetDeviceInfo(key);
    if (entry == nullptr) return nullptr;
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
        record->type = record->isOutput ? DeviceIOOutput : DeviceIOInput;
    } catch (const std::exception&) {
        record->working = 0;
    }
    return record;
}

void enumMIDIDevices(std::map<int32_t, DMMIDIDeviceInfo*>& devices) {
    std::vector<int> keys;
    MIDI_GetDeviceIDs(keys);
    std::set<std::string> inputNames, outputNames;
    for (int key : keys) {
        if (devices.count(key) != 0) continue;
        if (DMMIDIDeviceInfo* record = makeMIDIDeviceRecord(key, inputNames, outputNames)) devices[key] = record;
    }
    int count = 0;
    for (auto& [key, record] : devices) {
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

// ---------------------------------------------------------------- hot-plug

void DeviceManager::addMIDIDevice(int key) {
    if (_midiDevices.count(key) != 0) return;
    DMMIDIDeviceInfo* record = makeMIDIDeviceRecord(key, _inputNames, _outputNames);
    if (record == nullptr) return;
    _midiDevices[key] = record;
    if (MIDIDeviceFactory::created()) MIDIDeviceFactory::instance()->addMIDIDevice(key);

    const int direction = record->isInput ? 1 : 0;
    for (auto it = _disconnected.begin(); it != _disconnected.end(); ++it) {
        if (it->first != direction || it->second != record->uniqueName) continue;
        const std::string name = record->uniqueName;
        if (EngineManager::created())
            engineOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, key, 1, 0, 0.0f);
        corelog::info("newly connected device is re-enabled : " + name);
        DMMIDIDeviceInfo* now = getMIDIDeviceInfo(key);
        if (now != nullptr && now->free == 0 && now->working && now->device != nullptr) now->device->start();
        _disconnected.erase(it);
        break;
    }
}

void DeviceManager::removeMIDIDevice(int key) {
    DMMIDIDeviceInfo* record = getMIDIDeviceInfo(key);
    if (record != nullptr && record->free == 0 && record->working) {
        corelog::info("removed MIDI Device is used : " + record->uniqueName);
        if (EngineManager::created())
            engineOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, key, -1, 0, 0.0f);
        _disconnected.emplace_back(record->isInput ? 1 : 0, record->uniqueName);
    }
    if (MIDIDeviceFactory::created()) MIDIDeviceFactory::instance()->removeMIDIDevice(key);
    record = getMIDIDeviceInfo(key);
    if (record == nullptr) return;
    if (record->isInput)
        _inputNames.erase(record->uniqueName);
    else
        _outputNames.erase(record->uniqueName);
    delete record;
    _midiDevices.erase(key);
}

}  // namespace vantor
