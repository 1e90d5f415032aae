#pragma once
// The VST 2 operations a plug-in overrides (events, pins, arrangements,
// names, vendor calls, capabilities) and the host services it calls (time
// information, process level, events to the host, host names, display
// updates, speaker arrangement helpers). Threads as in AudioEffect.h.
#include "platform/vst2/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    ~AudioEffectX() override;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // --- operations the host reaches through the dispatcher ---
    // Events of the coming block; answer 1 when taken.
    virtual VstInt32 processEvents(VstEvents* /*events*/) { return 0; }
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    // Either pointer may be null.
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* /*input*/, VstSpeakerArrangement* /*output*/) {
        return false;
    }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
        *input = nullptr;
        *output = nullptr;
        return false;
    }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 /*index*/, VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/) {
        return 0;
    }
    // 1 yes, -1 no, 0 don't know.
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    virtual bool keysRequired() { return false; }
    virtual VstInt32 getPlugCategory();
    virtual VstInt32 getVstVersion() { return kVstVersion; }

    // --- services ---
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    // Asks the host for MIDI (audioMasterWantMidi).
    void wantEvents(VstInt32 filter = 1);
    // The host's transport for this block, or null (audioMasterGetTime);
    // filter names the kVst*Valid fields wanted.
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    VstInt32 getCurrentProcessLevel();
    // Hands events to the host (audioMasterProcessEvents); true when taken.
    bool sendVstEventsToHost(VstEvents* events);
    bool updateDisplay();
    bool ioChanged();
    bool sizeWindow(VstInt32 width, VstInt32 height);
    // The host's answer to a capability text (1 yes, -1 no, 0 don't know).
    VstInt32 canHostDo(char* text);
    // Host names (buffers of kVstMaxVendorStrLen / kVstMaxProductStrLen).
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    VstInt32 getHostVendorVersion();
    // Ask the host for its rate or block size and keep a positive answer.
    virtual double updateSampleRate();
    virtual VstInt32 updateBlockSize();

    // Speaker arrangements of any channel count (the record holds eight
    // speakers; larger ones are allocated with room for all). Both answer
    // false and leave *arrangement null on a bad count or without memory.
    bool allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 channels);
    bool deallocateArrangement(VstSpeakerArrangement** arrangement);
    // Replaces *to with a copy of from; false when from is null.
    bool matchArrangement(VstSpeakerArrangement** to, const VstSpeakerArrangement* from);
};
