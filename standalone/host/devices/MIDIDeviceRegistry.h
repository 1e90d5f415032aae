#pragma once
// The device manager's MIDI records over the MIDI input table: one record
// per endpoint with a name made unique among the endpoints of its direction,
// built at start-up and then kept in step with endpoints coming and going
// by DeviceManager::addMIDIDevice / removeMIDIDevice.
//
// Threads: main thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "DMMIDIDeviceInfo.h"

namespace vantor {

// The endpoint's name, or for a name already in use in its direction's set
// the name followed by "_1", "_2", ...; the result joins the sets of the
// directions the endpoint has (inputs first, then outputs from the input's
// result).
std::string uniqueMIDIName(const std::string& name, bool isInput, bool isOutput, std::set<std::string>& inputNames,
                           std::set<std::string>& outputNames);

// Builds the record of one table key (null when the table has no such key).
DMMIDIDeviceInfo* makeMIDIDeviceRecord(int key, std::set<std::string>& inputNames,
                                       std::set<std::string>& outputNames);

// The device manager's MIDI enumeration: one record per table key, logged.
void enumMIDIDevices(std::map<int32_t, DMMIDIDeviceInfo*>& devices);

}  // namespace vantor
