#pragma once
// Names the usable audio output devices of the device manager's list and
// creates the AudioDevice for one of them.
//
// Module names by kind, each with its own counter from 0: "AudioOutput_",
// "AudioDuplex_" ("AudioInput_" devices are never listed). Listings follow
// the module names as strings.
//
// The device itself comes from the device maker that the audio layer
// installs (setDeviceMaker); without one no device can be created.
//
// Threads: main thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "BaseFactory.h"
#include "DeviceManager.h"

namespace vantor {

class AudioDeviceFactory : public BaseFactory {
public:
    // Builds one audio device for a record of the device list.
    using DeviceMaker = std::function<AudioDevice*(const std::string& moduleName, int id, const AudioDeviceInfo& info)>;

    // Names every free, valid and listed record of the device manager.
    AudioDeviceFactory();
    ~AudioDeviceFactory() override = default;

    void listAudioDevicesID(std::vector<int>& ids) const;
    // Null when no module has that id, the device is taken or there is no
    // maker. Throws InstantiationException when the context already has a
    // master device or the device has no output.
    AudioDevice* newInstanceByID(const Context* context, int id);

    std::list<ModuleInfo> listModules() override;
    Module* newInstance(const Context* context, const std::string& moduleName) override;
    Module* newInstanceByName(const Context* context, const std::string& description) override;
    void clear() override { _modules.clear(); }

    static void setDeviceMaker(DeviceMaker maker);

private:
    AudioDevice* create(const Context* context, const ModuleInfo& module, int id);

    std::map<ModuleInfo, int> _modules;
};

}  // namespace vantor
