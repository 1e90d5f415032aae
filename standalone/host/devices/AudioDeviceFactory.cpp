/*
 * Takes a snapshot of the device manager's usable records at construction, giving each a module
 * name mapped to its device id. The three lookups, by id, name or description, search that map and
 * end in create(), which claims the device in the manager before the installed maker builds it.
 * The manager must exist before a factory is constructed.
 */
#include "AudioDeviceFactory.h"

#include "CoreLog.h"

namespace vantor {

namespace {

AudioDeviceFactory::DeviceMaker& deviceMaker() {
    // Built on first use, so a maker can be installed even during static initialisation.
    static AudioDeviceFactory::DeviceMaker maker;
    return maker;
}

}  // namespace

void AudioDeviceFactory::setDeviceMaker(DeviceMaker maker) { deviceMaker() = std::move(maker); }

AudioDeviceFactory::AudioDeviceFactory() {
    DeviceManager* devices = DeviceManager::instance();
    int outputs = 0, duplex = 0, inputs = 0;
    for (int id = 0; id < devices->getNumAudioDevices(); ++id) {
        const AudioDeviceInfo* info = devices->getAudioDeviceInfo(id);
        if (info == nullptr || !info->free || !info->valid || !info->listed) continue;
        ModuleInfo module;
        module.description = info->displayName;
        switch (info->ioType) {
            case DeviceIOOutput: module.name = "AudioOutput_" + std::to_string(outputs++); break;
            case DeviceIODuplex: module.name = "AudioDuplex_" + std::to_string(duplex++); break;
            default: module.name = "AudioInput_" + std::to_string(inputs++); break;
        }
        // The map compares names only, and the counters keep them distinct. Records 0 output, 1
        // duplex, 2 output become AudioOutput_0, AudioDuplex_0 and AudioOutput_1.
        _modules[module] = id;
    }
}

void AudioDeviceFactory::listAudioDevicesID(std::vector<int>& ids) const {
    for (const auto& [module, id] : _modules) ids.push_back(id);
}

std::list<ModuleInfo> AudioDeviceFactory::listModules() {
    std::list<ModuleInfo> modules;
    for (const auto& [module, id] : _modules) modules.push_back(module);
    return modules;
}

AudioDevice* AudioDeviceFactory::create(const Context* context, const ModuleInfo& module, int id) {
    DeviceManager* devices = DeviceManager::instance();
    AudioDeviceInfo* info = devices->getAudioDeviceInfo(id);
    // Checked again because the device may have been taken since the snapshot.
    if (info == nullptr || !info->free) return nullptr;
    // Tested before the claim below, so this exit has nothing to release.
    if (!deviceMaker()) {
        corelog::error("AudioDeviceFactory: no audio device layer to create " + module.name);
        return nullptr;
    }
    if (!devices->setAudioDeviceMaster(context, id))
        throw InstantiationException("Only one audio device at the same time");
    AudioDevice* device = deviceMaker()(module.name, id, *info);
    if (device == nullptr) {
        // Undoes the claim, which would otherwise keep the device taken with no object behind it.
        devices->releaseAudioDevice(context, id);
        return nullptr;
    }
    device->setContext(context);
    devices->setAudioDevice(id, device);
    return device;
}

AudioDevice* AudioDeviceFactory::newInstanceByID(const Context* context, int id) {
    for (const auto& [module, moduleId] : _modules)
        if (moduleId == id) return create(context, module, id);
    return nullptr;
}

Module* AudioDeviceFactory::newInstance(const Context* context, const std::string& moduleName) {
    for (const auto& [module, id] : _modules)
        if (module.name == moduleName) return create(context, module, id);
    return nullptr;
}

Module* AudioDeviceFactory::newInstanceByName(const Context* context, const std::string& description) {
    for (const auto& [module, id] : _modules)
        if (module.description == description) return create(context, module, id);
    return nullptr;
}

}  // namespace vantor
