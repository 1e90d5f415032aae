// The standalone application: starts the host core through host opcodes,
// restores the audio and MIDI devices from the standalone's preferences
// (with guards against listings that never finish), starts audio, adds the
// engine and shows its window, loads and saves engine state documents, and
// on quit saves the preferences and shuts the host core down.
//
// Main thread only; the host core is reached only through hostOpcode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EngineOpcodes.h"
#include "ProductConf.h"
#include "VNG/Application.h"

namespace vantor::samplerapp {

class SamplerCocoaApplication;

// The standalone's product block.
const ProductConf& conf();

class SamplerApplication : public VNG::Application {
public:
    SamplerApplication();
    ~SamplerApplication() override;

    bool initialize() override;
    bool terminate() override;
    bool initEngine();

    void innerLoadChunk(std::string const& path);
    void onLoadChunk();
    void onSaveChunk();
    // The engine's state into path (onSaveChunk after its question).
    void saveChunk(std::string const& path);
    void saveDefaultChunk();

    bool findAudioDeviceById(std::string& name, unsigned id);
    bool findMIDIDeviceById(std::string& name, unsigned id);
    bool findMIDIDeviceByName(std::string const& name, unsigned& id);
    bool findAudioDeviceByNameAndAPI(std::string const& name, int api, unsigned& id);

    const std::string& prefsDomain() const { return _prefsDomain; }
    // "mididevice00" to "mididevice09", then "mididevice10", ...
    static std::string midiDeviceKey(unsigned index);
    // The user's "default.kelt".
    static std::string defaultDocumentPath();

    // The steps of initialize, apart (tests drive them one by one).
    void audioDeviceStep();
    void midiDeviceStep();

private:
    // The crash guard of a device listing: warns when the key is still there
    // from a run that never finished the step, else writes it.
    void guardListing(const char* key, const char* warning, const char* text);
    void listMIDIDevices();

    std::vector<QEAudioDeviceInfo> _audioDevices;
    uint32_t _audioDeviceCount = 0;
    std::vector<QEMIDIDeviceInfo> _midiDevices;
    uint32_t _midiDeviceCount = 0;
    // How many MIDI devices the start-up list held (the list is read again
    // at quit).
    uint32_t _startupMidiDeviceCount = 0;
    std::string _prefsDomain;
    SamplerCocoaApplication* _cocoaApplication = nullptr;
    bool _engineInitialized = false;
};

}  // namespace vantor::samplerapp
