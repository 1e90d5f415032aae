/*
 * Keeps a map from module name and description to device id, filled from the device manager's
 * records and then by its hot-plug listener. The three newInstance methods differ just in what
 * they search by, and all of them end in create, which checks the record, calls the installed
 * maker, and hands the new device back to the device manager.
 */
#include "MIDIDeviceFactory.h"

#include "CoreLog.h"

namespace vantor {

namespace {

// The maker lives in a function-local static, not in the factory, so it can be installed before
// the singleton exists and stays when the singleton is deleted.
MIDIDeviceFactory::DeviceMaker& deviceMaker() {
    static MIDIDeviceFactory::DeviceMaker maker;
    return maker;
}

}  // namespace

void MIDIDeviceFactory::setDeviceMaker(DeviceMaker maker) { deviceMaker() = std::move(maker); }

MIDIDeviceFactory::MIDIDeviceFactory() {
    std::list<DMMIDIDeviceInfo*> records;
    DeviceManager::instance()->listMIDIDevices(records);
    for (DMMIDIDeviceInfo* info : records) addMIDIDevice(info->id);
    // The listener captures this, so it must not outlive the factory; the destructor takes it out
    // again.
    DeviceManager::setMIDIRecordListener([this](int id, bool added) {
        if (added)
            addMIDIDevice(id);
        else
            removeMIDIDevice(id);
    });
}

MIDIDeviceFactory::~MIDIDeviceFactory() { DeviceManager::setMIDIRecordListener(nullptr); }

void MIDIDeviceFactory::addMIDIDevice(int id) {
    const DMMIDIDeviceInfo* info = DeviceManager::instance()->getMIDIDeviceInfo(id);
    // Records that do not work get no module and use up no counter number.
    if (info == nullptr || !info->working) return;
    ModuleInfo module;
    module.description = info->displayName;
    // Tested before the direction, because a virtual endpoint has a direction too and would
    // otherwise be named as a plain input or output. Numbers are not reused: if MidiInput_0 goes
    // and comes back while MidiInput_1 exists, it returns as MidiInput_2.
    if (info->kind == "virtual")
        module.name = "MidiVirtual_" + std::to_string(_virtualCounter++);
    else if (info->type == DeviceIOInput)
        module.name = "MidiInput_" + std::to_string(_inputCounter++);
    else
        module.name = "MIDIOutput_" + std::to_string(_outputCounter++);
    _modules[module] = id;
}

void MIDIDeviceFactory::removeMIDIDevice(int id) {
    for (auto it = _modules.begin(); it != _modules.end(); ++it) {
        if (it->second == id) {
            // The id is the map's value, hence the linear search. Erasing invalidates the
            // iterator, so the loop must end here; an unknown id changes nothing.
            _modules.erase(it);
            return;
        }
    }
}

void MIDIDeviceFactory::listMIDIDevicesID(std::vector<int>& ids, int kind) const {
    if (kind < 0 || kind > 2) return;
    DeviceManager* devices = DeviceManager::instance();
    for (const auto& [module, id] : _modules) {
        const DMMIDIDeviceInfo* info = devices->getMIDIDeviceInfo(id);
        // An id whose record the device manager no longer has is skipped. Matches are appended to
        // whatever ids already holds.
        if (info == nullptr) continue;
        if (kind == 2 || static_cast<int>(info->type) == kind) ids.push_back(id);
    }
}

std::list<ModuleInfo> MIDIDeviceFactory::listModules() {
    std::list<ModuleInfo> modules;
    for (const auto& [module, id] : _modules) modules.push_back(module);
    return modules;
}

MIDIDevice* MIDIDeviceFactory::create(const Context* context, const ModuleInfo& module, int id) {
    DeviceManager* devices = DeviceManager::instance();
    DMMIDIDeviceInfo* info = devices->getMIDIDeviceInfo(id);
    // This only reads the free flag; the endpoint is marked taken by MIDIDevice::acquire, which is
    // not called here.
    if (info == nullptr || !info->free) return nullptr;
    if (!deviceMaker()) {
        corelog::error("MIDIDeviceFactory: no MIDI device layer to create " + module.name);
        return nullptr;
    }
    MIDIDevice* device = deviceMaker()(module.name, *info);
    if (device == nullptr) return nullptr;
    // The context is set before the device manager learns of the device, so it never receives one
    // without a context.
    device->setContext(context);
    devices->setMIDIDevice(id, device);
    return device;
}

MIDIDevice* MIDIDeviceFactory::newInstanceByID(const Context* context, int id) {
    for (const auto& [module, moduleId] : _modules)
        if (moduleId == id) return create(context, module, id);
    return nullptr;
}

Module* MIDIDeviceFactory::newInstance(const Context* context, const std::string& moduleName) {
    for (const auto& [module, id] : _modules)
        if (module.name == moduleName) return create(context, module, id);
    return nullptr;
}

Module* MIDIDeviceFactory::newInstanceByName(const Context* context, const std::string& description) {
    for (const auto& [module, id] : _modules)
        if (module.description == description) return create(context, module, id);
    return nullptr;
}

}  // namespace vantor
