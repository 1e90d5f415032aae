#pragma once
// The VST 2 binary interface between a host and a plug-in shared object, as
// both sides see it on Linux x86_64: the effect record (AEffect) with its
// entry functions, the opcodes in both directions, the records that cross
// (events, time information, pins, speaker arrangements, editor rectangle),
// the flags and the string limits.
//
// Plain C structs with natural x86_64 alignment; every size, offset and
// number is pinned by a static_assert below and again in the interface
// table test. Only what our plug-ins and hosts use is declared.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t VstInt32;
typedef int16_t VstInt16;
typedef intptr_t VstIntPtr;

struct AEffect;

// Host callback: (effect, opcode, index, value, ptr, opt) -> answer. The
// effect is null while the plug-in asks before its record exists.
typedef VstIntPtr (*audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt);
// The plug-in's entries, reached through its AEffect.
typedef VstIntPtr (*AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         VstInt32 sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, VstInt32 index);
// The exported entry of a plug-in shared object ("VSTPluginMain").
typedef AEffect* (*VstPluginMainProc)(audioMasterCallback audioMaster);

// 'VstP': the first field of every effect record.
constexpr VstInt32 kEffectMagic = 0x56737450;
// The interface version both sides answer (2.4).
constexpr VstInt32 kVstVersion = 2400;

struct AEffect {
    VstInt32 magic;                           // 0: kEffectMagic
    VstInt32 padding0;                        // 4
    AEffectDispatcherProc dispatcher;         // 8: host -> plug-in opcodes
    AEffectProcessProc process;               // 16: accumulating process (deprecated)
    AEffectSetParameterProc setParameter;     // 24
    AEffectGetParameterProc getParameter;     // 32
    VstInt32 numPrograms;                     // 40
    VstInt32 numParams;                       // 44
    VstInt32 numInputs;                       // 48
    VstInt32 numOutputs;                      // 52
    VstInt32 flags;                           // 56: effFlags*
    VstInt32 padding1;                        // 60
    VstIntPtr resvd1;                         // 64: reserved, 0
    VstIntPtr resvd2;                         // 72: reserved, 0
    VstInt32 initialDelay;                    // 80: latency in frames
    VstInt32 realQualities;                   // 84: deprecated
    VstInt32 offQualities;                    // 88: deprecated
    float ioRatio;                            // 92: deprecated
    void* object;                             // 96: the plug-in's own object
    void* user;                               // 104: free for the host
    VstInt32 uniqueID;                        // 112
    VstInt32 version;                         // 116: the plug-in's version
    AEffectProcessProc processReplacing;      // 120
    AEffectProcessDoubleProc processDoubleReplacing;  // 128
    char future[56];                          // 136: reserved, zero
};

// AEffect::flags
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in opcodes (the dispatcher's second argument).
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose = 1,                // the plug-in deletes itself
    effSetProgram = 2,           // value: program
    effGetProgram = 3,
    effSetProgramName = 4,       // ptr: char[kVstMaxProgNameLen]
    effGetProgramName = 5,       // ptr: char[kVstMaxProgNameLen]
    effGetParamLabel = 6,        // ptr: char[kVstMaxParamStrLen]
    effGetParamDisplay = 7,      // ptr: char[kVstMaxParamStrLen]
    effGetParamName = 8,         // ptr: char[kVstMaxParamStrLen] (hosts give more in practice)
    effSetSampleRate = 10,       // opt: rate
    effSetBlockSize = 11,        // value: frames
    effMainsChanged = 12,        // value: 0 suspend, 1 resume
    effEditGetRect = 13,         // ptr: ERect**
    effEditOpen = 14,            // ptr: parent window (X11 Window id on Linux)
    effEditClose = 15,
    effEditDraw = 16,            // deprecated; ptr: ERect*
    effEditMouse = 17,           // deprecated
    effEditKey = 18,             // deprecated
    effEditIdle = 19,
    effEditTop = 20,             // deprecated
    effEditSleep = 21,           // deprecated
    effGetChunk = 23,            // ptr: void** receives the bytes; index: 1 program, 0 bank; answer: size
    effSetChunk = 24,            // ptr: bytes, value: size; index as above
    effProcessEvents = 25,       // ptr: VstEvents*
    effCanBeAutomated = 26,      // index: parameter
    effGetProgramNameIndexed = 29,  // index: program, value: category, ptr: char[kVstMaxProgNameLen]
    effGetInputProperties = 33,  // index: pin, ptr: VstPinProperties*
    effGetOutputProperties = 34, // index: pin, ptr: VstPinProperties*
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,  // value: input VstSpeakerArrangement*, ptr: output
    effSetBypass = 44,
    effGetEffectName = 45,       // ptr: char[kVstMaxEffectNameLen]
    effGetVendorString = 47,     // ptr: char[kVstMaxVendorStrLen]
    effGetProductString = 48,    // ptr: char[kVstMaxProductStrLen]
    effGetVendorVersion = 49,
    effVendorSpecific = 50,      // index, value, ptr, opt: the vendor's own
    effCanDo = 51,               // ptr: text; answer 1 yes, -1 no, 0 don't know
    effGetTailSize = 52,
    effKeysRequired = 57,        // deprecated
    effGetVstVersion = 58,
    effEditKeyDown = 59,         // index: ASCII, value: virtual key, opt: modifiers
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,     // value: mode
    effGetSpeakerArrangement = 69,  // value: VstSpeakerArrangement** input, ptr: ** output
    effStartProcess = 71,
    effStopProcess = 72,
};

// Plug-in -> host opcodes (the host callback's second argument).
enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0,              // index: parameter, opt: value
    audioMasterVersion = 1,               // answer: 2400 (0 from a host of the first version)
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,              // deprecated; value: filter
    audioMasterGetTime = 7,               // value: filter (kVst*Valid bits wanted); answer: VstTimeInfo*
    audioMasterProcessEvents = 8,         // ptr: VstEvents*
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,           // index: width, value: height
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,  // answer: kVstProcessLevel*
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,      // ptr: char[kVstMaxVendorStrLen]
    audioMasterGetProductString = 33,     // ptr: char[kVstMaxProductStrLen]
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,                // ptr: text; answer 1 yes, -1 no, 0 don't know
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,            // index: parameter
    audioMasterEndEdit = 44,              // index: parameter
};

// Answers of audioMasterGetCurrentProcessLevel.
enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4,
};

// Answers of effGetPlugCategory.
enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// String limits, each counting the terminating NUL.
enum VstStringConstants : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
};

// One event of a VstEvents list; the type says which record it is.
struct VstEvent {
    VstInt32 type;         // 0: kVstMidiType, kVstSysExType
    VstInt32 byteSize;     // 4: size of the record after this field pair (24 for MIDI)
    VstInt32 deltaFrames;  // 8: frames from the block start
    VstInt32 flags;        // 12
    char data[16];         // 16
};

enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0,
};

struct VstMidiEvent {
    VstInt32 type;            // 0: kVstMidiType
    VstInt32 byteSize;        // 4: 24
    VstInt32 deltaFrames;     // 8
    VstInt32 flags;           // 12: kVstMidiEventIsRealtime
    VstInt32 noteLength;      // 16: frames, 0 when unknown
    VstInt32 noteOffset;      // 20: frames into the note, 0
    char midiData[4];         // 24: status, data 1, data 2, 0
    char detune;              // 28: cents, -64..63
    char noteOffVelocity;     // 29
    char reserved1;           // 30
    char reserved2;           // 31
};

struct VstMidiSysexEvent {
    VstInt32 type;        // 0: kVstSysExType
    VstInt32 byteSize;    // 4
    VstInt32 deltaFrames; // 8
    VstInt32 flags;       // 12
    VstInt32 dumpBytes;   // 16
    VstInt32 padding0;    // 20
    VstIntPtr resvd1;     // 24
    char* sysexDump;      // 32
    VstIntPtr resvd2;     // 40
};

// A list of events; events[] really holds numEvents pointers (the declared
// two are the record's minimum size).
struct VstEvents {
    VstInt32 numEvents;   // 0
    VstInt32 padding0;    // 4
    VstIntPtr reserved;   // 8: 0
    VstEvent* events[2];  // 16
};

// The host's transport, answered to audioMasterGetTime.
struct VstTimeInfo {
    double samplePos;             // 0: position in samples (always valid)
    double sampleRate;            // 8 (always valid)
    double nanoSeconds;           // 16: kVstNanosValid
    double ppqPos;                // 24: quarter notes, kVstPpqPosValid
    double tempo;                 // 32: beats per minute, kVstTempoValid
    double barStartPos;           // 40: quarter notes, kVstBarsValid
    double cycleStartPos;         // 48: kVstCyclePosValid
    double cycleEndPos;           // 56: kVstCyclePosValid
    VstInt32 timeSigNumerator;    // 64: kVstTimeSigValid
    VstInt32 timeSigDenominator;  // 68: kVstTimeSigValid
    VstInt32 smpteOffset;         // 72: kVstSmpteValid
    VstInt32 smpteFrameRate;      // 76: kVstSmpteValid
    VstInt32 samplesToNextClock;  // 80: kVstClockValid
    VstInt32 flags;               // 84: VstTimeInfoFlags
};

enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// The editor's size, in pixels.
struct ERect {
    VstInt16 top;     // 0
    VstInt16 left;    // 2
    VstInt16 bottom;  // 4
    VstInt16 right;   // 6
};

// One input or output pin, answered to effGet{Input,Output}Properties.
struct VstPinProperties {
    char label[kVstMaxLabelLen];            // 0
    VstInt32 flags;                         // 64: VstPinPropertiesFlags
    VstInt32 arrangementType;               // 68
    char shortLabel[kVstMaxShortLabelLen];  // 72
    char future[48];                        // 80
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstSpeakerProperties {
    float azimuth;    // 0
    float elevation;  // 4
    float radius;     // 8
    float reserved;   // 12
    char name[64];    // 16
    VstInt32 type;    // 80
    char future[28];  // 84
};

// A speaker arrangement; speakers[] really holds numChannels entries (the
// declared eight are the record's minimum size).
struct VstSpeakerArrangement {
    VstInt32 type;                     // 0: VstSpeakerArrangementType
    VstInt32 numChannels;              // 4
    VstSpeakerProperties speakers[8];  // 8
};

enum VstSpeakerArrangementType : VstInt32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kSpeakerArr51 = 15,
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "this interface is laid out for x86_64");
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(sizeof(VstEvents) == 32);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(ERect) == 8);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerProperties, type) == 80);
static_assert(sizeof(VstSpeakerArrangement) == 904);
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
