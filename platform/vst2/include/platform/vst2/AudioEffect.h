#pragma once
// The plug-in side of the VST 2 interface: AudioEffect owns the effect record
// (AEffect) the host sees and turns the host's calls into virtual
// operations; AudioEffectX (AudioEffectX.h) adds the VST 2 operations and the
// host services. A plug-in derives from AudioEffectX and returns
// getAeffect() from its VSTPluginMain.
//
// Threads: the host calls the dispatcher, setParameter and getParameter on
// its own threads and processReplacing/process on its audio thread; this
// layer adds no locks. No exception leaves an entry: a throwing operation
// answers 0 (or leaves the outputs as they are), and an opcode that needs a
// pointer answers 0 when the host gives none.
#include "platform/vst2/VstInterface.h"

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The record handed to the host.
    AEffect* getAeffect() { return &cEffect; }

    // Host opcodes; AudioEffectX extends it. effClose never reaches it (the
    // entry closes and deletes the object itself).
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}

    // Programs.
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }

    // Parameters (values 0..1).
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 /*index*/, char* text) { *text = 0; }
    // Sets the parameter and tells the host (audioMasterAutomate).
    virtual void setParameterAutomated(VstInt32 index, float value);

    // Saved state: getChunk points *data at the plug-in's bytes and answers
    // their count; setChunk answers 0 on success as the plug-in defines it.
    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/ = false) { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/ = false) { return 0; }

    // Processing state and settings.
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 frames) { blockSize = frames; }
    // The accumulating process call (deprecated by hosts, still offered).
    virtual void process(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;

    // Identity and capabilities, set while constructing.
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void setInitialDelay(VstInt32 frames) { cEffect.initialDelay = frames; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    // Installs the editor (or none); the plug-in keeps owning it.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }

    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    VstInt32 getNumPrograms() const { return numPrograms; }
    VstInt32 getNumParams() const { return numParams; }

    // The host's interface version (audioMasterVersion); 0 without host.
    VstInt32 getMasterVersion();

protected:
    void setFlag(VstInt32 flag, bool state);
    // Calls the host; answers 0 when there is none.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect;
};
