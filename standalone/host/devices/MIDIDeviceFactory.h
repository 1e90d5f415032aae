#pragma once
// Names the working MIDI endpoints of the device manager's registry and
// creates the MIDIDevice for one of them.
//
// Module names: "MidiVirtual_" for the application's own virtual endpoints
// (one counter for both directions), else "MidiInput_" or "MIDIOutput_",
// each counter from 0 and never reset. Listings follow the module names as
// strings, so outputs come first, then inputs, then virtual endpoints.
//
// The device itself comes from the device maker that the MIDI input layer
// installs (setDeviceMaker); without one no device can be created.
//
// Threads: main thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BaseFactory.h"
#include "DeviceManager.h"
#include "MIDIDevice.h"

namespace vantor {

class MIDIDeviceFactory : public BaseFactory, public Singleton<MIDIDeviceFactory> {
public:
    using DeviceMaker = std::function<MIDIDevice*(const std::string& moduleName, const DMMIDIDeviceInfo& info)>;

    // Names the modules of every working record, then follows the device
    // manager's hot-plugged records until it is deleted.
    MIDIDeviceFactory();
    ~MIDIDeviceFactory() override;

    // Ids in module-name order: kind 0 inputs, 1 outputs, 2 all; other kinds none.
    void listMIDIDevicesID(std::vector<int>& ids, int kind) const;
    // Null when no module has that id, its record is taken or there is no maker.
    MIDIDevice* newInstanceByID(const Context* context, int id);

    std::list<ModuleInfo> listModules() override;
    Module* newInstance(const Context* context, const std::string& moduleName) override;
    Module* newInstanceByName(const Context* context, const std::string& description) override;
    void clear() override { _modules.clear(); }

    // Hot-plug: names the module of a new record, forgets a removed one.
    void addMIDIDevice(int id);
    void removeMIDIDevice(int id);

    static void setDeviceMaker(DeviceMaker maker);

private:
    MIDIDevice* create(const Context* context, const ModuleInfo& module, int id);

    std::map<ModuleInfo, int> _modules;
    int32_t _inputCounter = 0;
    int32_t _outputCounter = 0;
    int32_t _virtualCounter = 0;
};

}  // namespace vantor
