#pragma once
// Base classes of every engine plug-in: `Plugin` owns the plug-in record the
// engine drives; `EffectPlugin` is the base of audio and MIDI effects,
// `SourcePlugin` the base of sound sources (the generators). A plug-in class
// overrides their virtual operations; the record's entries forward to them.
//
// The entries run on the caller's thread and take no lock. No exception
// leaves an entry: a throwing operation is caught at the boundary and the
// call answers as if nothing happened (render: the voice has ended).
#include "KeltPluginInterface.h"

namespace vantor {
namespace KELTPluginSDK {

// Entries stored in every record.
void plugin_dispatch1(PluginStruct* record, PluginOpcodes1 opcode, void* data, int* value);
void plugin_process(PluginStruct* record, float** channels, int frames, HDMIDIEvents* in, HDMIDIEvents* out,
                    const SyncInfo* sync);
int plugin_render(PluginStruct* record, RenderingSession* session, int frames);

class Plugin {
public:
    explicit Plugin(Host* host);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Opcode 0. The result is not reported to the engine.
    virtual bool init(const char* text, const char* text2) = 0;
    // Opcode 1.
    virtual void idle();

    PluginStruct* getPluginStruct() { return &pluginStruct; }
    // Sources carry a render entry, effects do not.
    bool isSource() const { return pluginStruct.render != nullptr; }

    // The object behind a record, or null.
    static Plugin* fromRecord(PluginStruct* record) {
        return record ? static_cast<Plugin*>(record->object) : nullptr;
    }

protected:
    Host* host;
    PluginStruct pluginStruct;
};

class EffectPlugin : public Plugin {
public:
    explicit EffectPlugin(Host* host);

    virtual void start();
    virtual void stop();
    // Copies the engine's record field by field, the flag bytes included.
    virtual void setDSPInfo(DSPInfo* info);
    // True when every asked bit is among the plug-in's capabilities.
    virtual bool capableOf(unsigned int bits);
    virtual bool getParameterDetails(ParameterDetails* details);
    virtual void setIOConfig(ChannelInfo* info, int* answer);
    virtual void getDefaults(HDMIDIEvents* events) = 0;
    virtual void process(float** channels, int frames, const HDMIDIEvents* in, HDMIDIEvents* out,
                         const SyncInfo* sync) = 0;
    // Returns the size of the state and points data at it.
    virtual int getChunk(void** data) = 0;
    virtual void setChunk(unsigned char* data, unsigned int size) = 0;
    virtual void setCustomDataPtr(unsigned char* block, unsigned int size);

    int getNumAudioIns() const { return numAudioIns; }
    int getNumAudioOuts() const { return numAudioOuts; }
    int getNumMIDIIns() const { return numMIDIIns; }
    int getNumMIDIOuts() const { return numMIDIOuts; }
    const DSPInfo& getDSPInfo() const { return dspInfo; }

protected:
    DSPInfo dspInfo;
    unsigned int capabilities;
    int numAudioIns;
    int numAudioOuts;
    int numMIDIIns;
    int numMIDIOuts;
};

class SourcePlugin : public Plugin {
public:
    SourcePlugin();

    virtual void setHost(Host* h);
    // Opcode 11: a voice starts with this session block and session text.
    virtual void startSession(RenderingSession* session, const char* text) = 0;
    // Opcode 12: the voice has ended.
    virtual void endSession(RenderingSession* session) = 0;
    // One block; true while the voice sounds.
    virtual bool render(RenderingSession* session, int frames) = 0;

    Host* getHost() const { return host; }
};

}  // namespace KELTPluginSDK
}  // namespace vantor
