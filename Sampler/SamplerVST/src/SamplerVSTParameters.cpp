// Everything the host asks outside the audio path: parameters, programs,
// the saved chunk, names and capabilities, pins and speaker arrangements,
// the vendor channel to the engine, and the engine's callback.
#include <cstdio>
#include <cstring>

#include "FrontEndLog.h"
#include "SamplerVST.h"

namespace {

// Engine parameter names are cut to this many characters (plus NUL).
constexpr size_t kParameterNameChars = 15;
// Program names as the host's 24-byte buffer takes them (plus NUL).
constexpr size_t kProgramNameChars = kVstMaxProgNameLen - 1;

// The buffer must hold chars + 1 bytes, because the NUL lands at out[n] and n can equal chars.
// With chars 15, a 20-character name gives 15 bytes and a NUL at out[15]. The text must not be
// null.
void copyCut(char* out, const char* text, size_t chars) {
    size_t n = std::strlen(text);
    if (n > chars) n = chars;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Streaming a null char pointer is undefined, so the log lines in onHostOpcode pass the engine's
// texts through here.
const char* orEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

void SamplerVST::setParameter(VstInt32 index, float value) {
    callEngine(QSE_PARAMETER_SET, nullptr, nullptr, index, value);
}

// The value starts at zero, so a call that writes nothing reads as 0.0.
float SamplerVST::getParameter(VstInt32 index) {
    float value = 0.0f;
    callEngine(QSE_PARAMETER_GET, &value, nullptr, index);
    return value;
}

// An unnamed or empty-named parameter gets its number padded to three digits: index 7 reads
// "p007".
void SamplerVST::getParameterName(VstInt32 index, char* text) {
    const char* name = nullptr;
    callEngine(QSE_PARAMETER_NAME_GET, &name, nullptr, index);
    if (name && *name)
        copyCut(text, name, kParameterNameChars);
    else
        std::snprintf(text, kParameterNameChars + 1, "p%03d", index);
}

void SamplerVST::setProgram(VstInt32 program) {
    if (program >= 0 && program <= _conf.numPrograms) curProgram = program;
}

// Names live in this map alone and are not sent to the engine. An empty name still makes an entry,
// so that program then shows an empty text instead of the "empty slot" one.
void SamplerVST::setProgramName(char* name) {
    if (curProgram >= 0 && curProgram <= _conf.numPrograms) _programNames[curProgram] = name;
}

// find is used because operator[] would add an entry for each program merely asked about. Program
// 5 without an entry reads "empty slot5".
void SamplerVST::getProgramName(char* name) {
    auto it = _programNames.find(curProgram);
    if (it != _programNames.end())
        copyCut(name, it->second.c_str(), kProgramNameChars);
    else
        std::snprintf(name, kVstMaxProgNameLen, "empty slot%d", curProgram);
}

bool SamplerVST::getProgramNameIndexed(VstInt32, VstInt32 index, char* text) {
    if (index < 0 || index > _conf.numPrograms) return false;
    auto it = _programNames.find(index);
    if (it != _programNames.end())
        copyCut(text, it->second.c_str(), kProgramNameChars);
    else
        std::snprintf(text, kVstMaxProgNameLen, "empty slot%d", index);
    // True also for a program that has no stored name; false means only that the index was
    // refused.
    return true;
}

// The host may ask for the state before it has resumed the plug-in, so the engine is started
// first. The preset flag is ignored: a program chunk and a bank chunk are the same engine state.
VstInt32 SamplerVST::getChunk(void** data, bool) {
    forceInit();
    // The engine writes a long: a 32-bit count would be overrun.
    long size = 0;
    _session.saveState(data, &size);
    // The host's count has 32 bits. A state of 3,000,000,000 bytes would turn into a negative
    // number in the cast below, so it is answered as 0, as is a save that leaves size untouched.
    if (size < 0 || size > INT32_MAX) return 0;
    return static_cast<VstInt32>(size);
}

VstInt32 SamplerVST::setChunk(void* data, VstInt32 byteSize, bool) {
    forceInit();
    // The engine's answer as it gave it; 0 when there was no engine to ask.
    return _session.loadState(data, byteSize).resultOr(0);
}

bool SamplerVST::getEffectName(char* name) {
    // The SDK's length covers the whole buffer, so one byte is held back for the NUL. The product
    // and vendor strings do the same.
    copyCut(name, productName().c_str(), kVstMaxEffectNameLen - 1);
    return true;
}

bool SamplerVST::getProductString(char* text) {
    copyCut(text, productName().c_str(), kVstMaxProductStrLen - 1);
    return true;
}

bool SamplerVST::getVendorString(char* text) {
    copyCut(text, _conf.vendorName, kVstMaxVendorStrLen - 1);
    return true;
}

VstInt32 SamplerVST::canDo(char* text) {
    if (_conf.sendsMIDI && (std::strcmp(text, "sendVstMidiEvent") == 0 || std::strcmp(text, "sendVstEvents") == 0))
        return 1;
    if (_conf.receivesMIDI &&
        (std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0))
        return 1;
    if (std::strcmp(text, "receiveVstTimeInfo") == 0) return 1;
    // In VST, -1 is a definite no while 0 means "don't know", so a capability not listed above is
    // denied outright.
    return -1;
}

// Vendor calls under another index get 0 and never reach the engine. For the accepted index the
// host sees only 1 or 0, not the engine's result code; value is narrowed to 32 bits on the way.
VstIntPtr SamplerVST::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index != QSE_VENDOR_SPECIFIC_INDEX) return 0;
    return callEngine(QSE_VENDOR_SPECIFIC, ptr, nullptr, static_cast<int32_t>(value), opt).ok() ? 1 : 0;
}

bool SamplerVST::getInputProperties(VstInt32, VstPinProperties*) {
    return false;
}

bool SamplerVST::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    // The limit is the current output count, which setSpeakerArrangement can change, not the count
    // the effect declares. Labels count from one: index 0 is "Out 1".
    if (index < 0 || index >= _currentOutputs) return false;
    std::snprintf(properties->label, kVstMaxLabelLen, "Out %d", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool SamplerVST::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
    char product[256] = {0};
    getHostProductString(product);
    // The last byte is forced to NUL so that the text ends inside the array even if the host fills
    // all of it.
    product[sizeof product - 1] = 0;
    // Eight characters are compared, so longer product names with this beginning match too. The
    // flag is not cleared here, so later calls accept everything as well.
    if (std::strncmp(product, "Cakewalk", 8) == 0) _acceptAnyArrangement = true;
    if (_acceptAnyArrangement) {
        KLOG_I("Don't believe the speaker arrangement hype!");
        // Leaves before either pointer is read or anything is stored, so the current input and
        // output counts stay as they were.
        return true;
    }
    if (!input || !output || output->type == kSpeakerArrMono || output->type == kSpeakerArr51) return false;
    KLOG_I("setSpeakerArrangement called");
    KLOG_I("pluginInput->type : " << input->type);
    KLOG_I("pluginInput->numChannels : " << input->numChannels);
    KLOG_I("pluginOutput->type : " << output->type);
    KLOG_I("pluginOutput->numChannels : " << output->numChannels);
    bool answer = false;
    // As unsigned numbers, a negative channel count becomes huge (-1 is 4294967295) and fails the
    // limit. An input that does not fit leaves the answer false, but the output is still looked at
    // below.
    if (static_cast<uint32_t>(input->numChannels) <= static_cast<uint32_t>(_conf.multiNumAudioIns)) {
        answer = true;
        if (matchArrangement(&_inputArrangement, input)) _currentInputs = _inputArrangement->numChannels;
    }
    // Never more outputs than the host gives buffers for.
    if (output->numChannels > _conf.multiNumAudioOuts || output->numChannels > cEffect.numOutputs ||
        output->numChannels < 0)
        return false;
    if (matchArrangement(&_outputArrangement, output)) _currentOutputs = _outputArrangement->numChannels;
    return answer;
}

bool SamplerVST::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    if (!_multi) return false;
    KLOG_I("getSpeakerArrangement called");
    // Refuses only when both are missing, so one of the two pointers handed out may be null. The
    // structures remain the plug-in's own.
    if (!_inputArrangement && !_outputArrangement) return false;
    *input = _inputArrangement;
    *output = _outputArrangement;
    return true;
}

// Answers 0 for an opcode it knows, even if it does nothing with it, and 2 for an unknown one.
int32_t SamplerVST::onHostOpcode(uint32_t id, const char* text1, const char* text2, int32_t a, int32_t b, int32_t,
                                 float f) {
    switch (id) {
        case QSE_HOST_MESSAGE: {
            static const char* const kinds[] = {"KELT INFO: Title:", "KELT WARNING: Title:", "KELT ERROR: Title:"};
            // The kind indexes the three-entry table, so any other value is dropped without a log
            // line but still answered with 0.
            if (a >= 0 && a <= 2)
                KLOG_I_OBJ(this, kinds[a] << orEmpty(text1) << " Content:" << orEmpty(text2));
            return 0;
        }
        case QSE_HOST_PROGRESS_OPEN:
            KLOG_I_OBJ(this, "KELT ProgressDialog: OPEN: Title:" << orEmpty(text1) << " elements:" << a);
            return 0;
        case QSE_HOST_PROGRESS_STEP:
            return 0;
        case QSE_HOST_PROGRESS_CLOSE:
            KLOG_I_OBJ(this, "KELT ProgressDialog: CLOSE!");
            return 0;
        case QSE_HOST_SLOT_CHANGED:
            KLOG_I_OBJ(this, "KELT Slot:" << a << " was changed, need to update display");
            // A changed slot can alter any parameter, so each value is read back from the engine
            // and reported to the host before the display is refreshed.
            for (int32_t p = 0; p < _conf.numParameters; ++p) setParameterAutomated(p, getParameter(p));
            updateDisplay();
            return 0;
        case QSE_HOST_PARAMETER_CHANGED:
            // Only changes with a == 0 are passed on; b is then the parameter index and f its new
            // value.
            if (a == 0) setParameterAutomated(b, f);
            return 0;
        default:
            KLOG_I_OBJ(this, "QSE_HostOpcode unknown id:" << id);
            return 2;
    }
}

// No exception may leave through this C callback into the engine, so a throw becomes 2, the same
// answer as an unknown opcode. The context must have been stored from a SamplerVST pointer: the
// cast from void* makes no base-class adjustment.
extern "C" int32_t hostOpcodeTrampoline(uint32_t id, const char* text1, const char* text2, int32_t a, int32_t b,
                                        int32_t c, float f, void* context) {
    if (!context) return 2;
    try {
        return static_cast<SamplerVST*>(context)->onHostOpcode(id, text1, text2, a, b, c, f);
    } catch (...) {
        return 2;
    }
}
