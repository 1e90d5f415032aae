/*
 * Lets a C host drive a C++ plug-in object: the constructor fills a plain record with function
 * pointers, and each function finds the object through that record and calls the matching virtual
 * method. Opcodes go through dispatchEntry to the virtual dispatcher, which turns them into method
 * or editor calls. Requests in the other direction leave through callHost, which hands the host
 * the same record. The record is part of the object, so both live and die together.
 */
#include "platform/vst2/AudioEffect.h"

#include <cstring>

#include "platform/vst2/AEffEditor.h"

namespace {

// A null record and a record without an object both give null, so one test covers both in every
// entry.
AudioEffect* objectOf(AEffect* e) {
    return e ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// The record's entries. Each one catches everything: no exception may reach
// the host, which is C code.
VstIntPtr dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    AudioEffect* object = objectOf(e);
    if (!object) return 0;
    try {
        // Closing is handled here and not in dispatcher because the object is deleted. The record
        // lies inside it, so neither may be touched after this.
        if (opcode == effClose) {
            object->close();
            delete object;
            return 1;
        }
        return object->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void processEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    AudioEffect* object = objectOf(e);
    if (!object) return;
    try {
        object->process(inputs, outputs, frames);
    } catch (...) {
    }
}

void processReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    AudioEffect* object = objectOf(e);
    if (!object) return;
    // If the method throws, the output buffers keep whatever was written up to that point.
    try {
        object->processReplacing(inputs, outputs, frames);
    } catch (...) {
    }
}

void setParameterEntry(AEffect* e, VstInt32 index, float value) {
    AudioEffect* object = objectOf(e);
    if (!object) return;
    try {
        object->setParameter(index, value);
    } catch (...) {
    }
}

float getParameterEntry(AEffect* e, VstInt32 index) {
    AudioEffect* object = objectOf(e);
    if (!object) return 0.0f;
    try {
        return object->getParameter(index);
    } catch (...) {
        // The same 0 stands for a missing object and a throw, so the host can't tell either from a
        // real zero.
        return 0.0f;
    }
}

}  // namespace

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : audioMaster(master), numPrograms(programs), numParams(params) {
    // Must come before the assignments: fields not set below, such as flags, then start at zero,
    // and setFlag relies on that.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored in the base constructor, so the void pointer holds an exact AudioEffect*, the type
    // objectOf casts back to even when a derived class has several bases.
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
}

AudioEffect::~AudioEffect() = default;

// Changes just the bits in flag: with flags 5, clearing 1 leaves 4.
void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Null takes the editor away; the flag follows the pointer, so the host learns of either change.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

// Without a host callback the answer is 0, which callers can't tell from a host that answered 0.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

VstInt32 AudioEffect::getMasterVersion() {
    return static_cast<VstInt32>(callHost(audioMasterVersion));
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The plug-in's own value changes first, so a host that reads the parameter back during the
    // callback gets the new one.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// Which arguments count depends on the opcode. Unknown opcodes answer 0, and so do text calls
// without a buffer.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effSetProgram:
            setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (!text) return 0;
            setProgramName(text);
            return 0;
        case effGetProgramName:
            if (!text) return 0;
            getProgramName(text);
            return 0;
        case effGetParamLabel:
            if (!text) return 0;
            getParameterLabel(index, text);
            return 0;
        case effGetParamDisplay:
            if (!text) return 0;
            getParameterDisplay(index, text);
            return 0;
        case effGetParamName:
            if (!text) return 0;
            getParameterName(index, text);
            return 0;
        case effSetSampleRate:
            // The rate arrives in the float argument, while the block size below comes in value.
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<VstInt32>(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effEditGetRect:
            if (!editor || !ptr) return 0;
            return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        case effEditOpen:
            if (!editor) return 0;
            return editor->open(ptr) ? 1 : 0;
        case effEditClose:
            if (!editor) return 0;
            editor->close();
            return 1;
        case effEditIdle:
            if (!editor) return 0;
            editor->idle();
            return 1;
        case effEditDraw:
            if (!editor) return 0;
            editor->draw(static_cast<ERect*>(ptr));
            return 1;
        case effEditMouse:
            // Mouse and key calls pass on the editor's own number instead of reducing it to 1 or
            // 0.
            return editor ? editor->mouse(index, static_cast<VstInt32>(value)) : 0;
        case effEditKey:
            return editor ? editor->key(static_cast<VstInt32>(value)) : 0;
        case effEditTop:
            if (editor) editor->top();
            return 0;
        case effEditSleep:
            if (editor) editor->sleep();
            return 0;
        case effGetChunk:
            if (!ptr) return 0;
            // A nonzero index asks for a single program, zero for the whole bank; the result is
            // the chunk's size in bytes.
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            if (!ptr) return 0;
            return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
        default:
            return 0;
    }
}
