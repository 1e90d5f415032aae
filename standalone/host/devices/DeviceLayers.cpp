/*
 * Wires the platform's PortAudio and MIDI functions to the device core. It fills a DeviceLayer
 * table with small lambdas and hands it to DeviceManager, then gives the audio and MIDI factories
 * the makers that build the concrete device objects. Installing the table opens no device by
 * itself: the lambdas run when DeviceManager or a factory calls them.
 */
#include "DeviceLayers.h"

#include <portaudio.h>

#include <string>

#include "AudioDeviceFactory.h"
#include "DeviceManager.h"
#include "MIDIDeviceFactory.h"
#include "MIDIDeviceRegistry.h"
#include "MIDIInput.h"
#include "MIDIInputDevice.h"
#include "PortAudioDevice.h"

namespace vantor {

void installDeviceLayers() {
    DeviceManager::DeviceLayer layer;
    layer.audioVersion = [] { return std::string(Pa_GetVersionText()); };
    layer.enumAudio = [](std::vector<AudioDeviceInfo*>& devices) { return enumAudioDevices(devices); };
    layer.closeAudio = [] { closeAudioDevices(); };
    layer.enumMIDI = [](std::map<int32_t, DMMIDIDeviceInfo*>& devices) { enumMIDIDevices(devices); };
    layer.createVirtualMIDI = [](int32_t idPrefix, const std::vector<std::string>& inputNames,
                                 const std::vector<std::string>& outputNames) {
        // With input names {"synth", "pads"} the audio client becomes "synth-audio". An empty list
        // leaves the client name alone, since front() needs at least one element.
        MIDI_CreateVirtualDevices(idPrefix, inputNames, outputNames);
        // The program's name (its first virtual endpoint's, as the MIDI
        // client's) names its audio client too, with "-audio": JACK needs
        // the two clients apart, and a name without blanks keeps the ports
        // easy to pass in a shell.
        if (!inputNames.empty()) setAudioClientName(inputNames.front() + "-audio");
    };
    layer.terminateMIDI = [] { MIDI_Terminate(); };
    layer.serverGone = [] { noteJackServerGone(); };
    layer.makeMIDIRecord = [](int32_t key, std::set<std::string>& inputNames, std::set<std::string>& outputNames) {
        return makeMIDIDeviceRecord(key, inputNames, outputNames);
    };
    // DeviceManager copies the table, so the local one may go out of scope here. A slot filled
    // after this line would not reach the copy.
    DeviceManager::setDeviceLayer(layer);

    // The cast to the base pointer fixes the lambda's return type as AudioDevice*.
    AudioDeviceFactory::setDeviceMaker([](const std::string& moduleName, int id, const AudioDeviceInfo& info) {
        return static_cast<AudioDevice*>(
            new PortAudioDevice(moduleName, id, info.maxInputs, info.maxOutputs, info.ioType));
    });
    // The two direction flags reach the constructor as 0 or 1.
    MIDIDeviceFactory::setDeviceMaker([](const std::string& moduleName, const DMMIDIDeviceInfo& info) {
        return static_cast<MIDIDevice*>(new MIDIInputDevice(moduleName, info.id, static_cast<uint32_t>(info.isInput),
                                                            static_cast<uint32_t>(info.isOutput), info.type,
                                                            info.displayName));
    });
}

}  // namespace vantor
