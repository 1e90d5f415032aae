// The VST 2 binary interface: every size, offset and number a host or
// plug-in on the other side relies on, in one table.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/vst2/VstInterface.h"

// Compares what the compiler made of the declarations in VstInterface.h with literal numbers
// written out here. Host and plug-in are built separately and share nothing but memory layout and
// opcode values, so a shifted field would still compile and then go wrong at run time. The rows
// are filled in through one macro and checked in a single loop at the end. The expected sizes
// assume 8-byte pointers: dispatcher sits at 8 and process at 16, so a 32-bit build would not
// match the table.
TEST(VstInterface, SizesOffsetsAndNumbers) {
    // One check: its source text, what the compiler says and what the interface demands. Keeping
    // checks as data means that a new constant costs one more entry and no new test code.
    struct Row {
        // Points at a string literal made by the macro, so it needs no freeing and stays valid for
        // the whole run.
        const char* what;
        // Wide and signed because the table mixes unsigned sizes and offsets with enum values,
        // some of them negative, such as kSpeakerArrUserDefined at -2. One signed type lets them
        // be compared without a sign surprise.
        long long actual;
        // Must be written as a plain number. An expected value computed from the same header would
        // move together with a mistake there and hide it.
        long long expected;
    };
// The # turns the expression into text, so the name in a failure message cannot drift from what is
// checked. ROW(effClose, 1) becomes {"effClose", static_cast<long long>(effClose), 1}. The cast is
// needed because braces refuse a narrowing conversion, as from an unsigned size_t that is not a
// constant. The name is undefined again right after the table.
#define ROW(expr, value) {#expr, static_cast<long long>(expr), value}
    // The offsets also pin down padding and array lengths. In AEffect, flags at 56 takes four
    // bytes and resvd1 starts at 64, so four bytes of padding lie between them. VstEvents is 16
    // bytes of header and two 8-byte pointers, 32 in all; lists with more events run on past that
    // end. VstSpeakerArrangement is 8 + 8 * 112 = 904, eight speakers. When a field is added to a
    // record, check its total size as well as its offset, since a change at the end shows only
    // there.
    const Row rows[] = {
        // the effect record
        ROW(sizeof(AEffect), 192), ROW(offsetof(AEffect, magic), 0), ROW(offsetof(AEffect, dispatcher), 8),
        ROW(offsetof(AEffect, process), 16), ROW(offsetof(AEffect, setParameter), 24),
        ROW(offsetof(AEffect, getParameter), 32), ROW(offsetof(AEffect, numPrograms), 40),
        ROW(offsetof(AEffect, numParams), 44), ROW(offsetof(AEffect, numInputs), 48),
        ROW(offsetof(AEffect, numOutputs), 52), ROW(offsetof(AEffect, flags), 56),
        ROW(offsetof(AEffect, resvd1), 64), ROW(offsetof(AEffect, resvd2), 72),
        ROW(offsetof(AEffect, initialDelay), 80), ROW(offsetof(AEffect, realQualities), 84),
        ROW(offsetof(AEffect, offQualities), 88), ROW(offsetof(AEffect, ioRatio), 92),
        ROW(offsetof(AEffect, object), 96), ROW(offsetof(AEffect, user), 104),
        ROW(offsetof(AEffect, uniqueID), 112), ROW(offsetof(AEffect, version), 116),
        ROW(offsetof(AEffect, processReplacing), 120), ROW(offsetof(AEffect, processDoubleReplacing), 128),
        ROW(offsetof(AEffect, future), 136), ROW(kEffectMagic, 0x56737450), ROW(kVstVersion, 2400),
        // flags
        ROW(effFlagsHasEditor, 1), ROW(effFlagsCanReplacing, 16), ROW(effFlagsProgramChunks, 32),
        ROW(effFlagsIsSynth, 256), ROW(effFlagsNoSoundInStop, 512), ROW(effFlagsCanDoubleReplacing, 4096),
        // host -> plug-in
        ROW(effOpen, 0), ROW(effClose, 1), ROW(effSetProgram, 2), ROW(effGetProgram, 3),
        ROW(effSetProgramName, 4), ROW(effGetProgramName, 5), ROW(effGetParamLabel, 6),
        ROW(effGetParamDisplay, 7), ROW(effGetParamName, 8), ROW(effSetSampleRate, 10),
        ROW(effSetBlockSize, 11), ROW(effMainsChanged, 12), ROW(effEditGetRect, 13), ROW(effEditOpen, 14),
        ROW(effEditClose, 15), ROW(effEditDraw, 16), ROW(effEditMouse, 17), ROW(effEditKey, 18),
        ROW(effEditIdle, 19), ROW(effEditTop, 20), ROW(effEditSleep, 21), ROW(effGetChunk, 23),
        ROW(effSetChunk, 24), ROW(effProcessEvents, 25), ROW(effCanBeAutomated, 26),
        ROW(effGetProgramNameIndexed, 29), ROW(effGetInputProperties, 33), ROW(effGetOutputProperties, 34),
        ROW(effGetPlugCategory, 35), ROW(effSetSpeakerArrangement, 42), ROW(effSetBypass, 44),
        ROW(effGetEffectName, 45), ROW(effGetVendorString, 47), ROW(effGetProductString, 48),
        ROW(effGetVendorVersion, 49), ROW(effVendorSpecific, 50), ROW(effCanDo, 51), ROW(effGetTailSize, 52),
        ROW(effKeysRequired, 57), ROW(effGetVstVersion, 58), ROW(effEditKeyDown, 59), ROW(effEditKeyUp, 60),
        ROW(effSetEditKnobMode, 61), ROW(effGetSpeakerArrangement, 69), ROW(effStartProcess, 71),
        ROW(effStopProcess, 72),
        // plug-in -> host
        ROW(audioMasterAutomate, 0), ROW(audioMasterVersion, 1), ROW(audioMasterCurrentId, 2),
        ROW(audioMasterIdle, 3), ROW(audioMasterWantMidi, 6), ROW(audioMasterGetTime, 7),
        ROW(audioMasterProcessEvents, 8), ROW(audioMasterIOChanged, 13), ROW(audioMasterSizeWindow, 15),
        ROW(audioMasterGetSampleRate, 16), ROW(audioMasterGetBlockSize, 17),
        ROW(audioMasterGetInputLatency, 18), ROW(audioMasterGetOutputLatency, 19),
        ROW(audioMasterGetCurrentProcessLevel, 23), ROW(audioMasterGetAutomationState, 24),
        ROW(audioMasterGetVendorString, 32), ROW(audioMasterGetProductString, 33),
        ROW(audioMasterGetVendorVersion, 34), ROW(audioMasterVendorSpecific, 35), ROW(audioMasterCanDo, 37),
        ROW(audioMasterGetLanguage, 38), ROW(audioMasterGetDirectory, 41), ROW(audioMasterUpdateDisplay, 42),
        ROW(audioMasterBeginEdit, 43), ROW(audioMasterEndEdit, 44),
        // process levels, categories, string limits
        ROW(kVstProcessLevelUnknown, 0), ROW(kVstProcessLevelUser, 1), ROW(kVstProcessLevelRealtime, 2),
        ROW(kVstProcessLevelPrefetch, 3), ROW(kVstProcessLevelOffline, 4), ROW(kPlugCategEffect, 1),
        ROW(kPlugCategSynth, 2), ROW(kVstMaxProgNameLen, 24), ROW(kVstMaxParamStrLen, 8),
        ROW(kVstMaxVendorStrLen, 64), ROW(kVstMaxProductStrLen, 64), ROW(kVstMaxEffectNameLen, 32),
        ROW(kVstMaxLabelLen, 64), ROW(kVstMaxShortLabelLen, 8),
        // events
        ROW(sizeof(VstEvent), 32), ROW(sizeof(VstMidiEvent), 32), ROW(offsetof(VstMidiEvent, deltaFrames), 8),
        ROW(offsetof(VstMidiEvent, flags), 12), ROW(offsetof(VstMidiEvent, noteLength), 16),
        ROW(offsetof(VstMidiEvent, noteOffset), 20), ROW(offsetof(VstMidiEvent, midiData), 24),
        ROW(offsetof(VstMidiEvent, detune), 28), ROW(offsetof(VstMidiEvent, noteOffVelocity), 29),
        ROW(sizeof(VstMidiSysexEvent), 48), ROW(offsetof(VstMidiSysexEvent, dumpBytes), 16),
        ROW(offsetof(VstMidiSysexEvent, sysexDump), 32), ROW(sizeof(VstEvents), 32),
        ROW(offsetof(VstEvents, reserved), 8), ROW(offsetof(VstEvents, events), 16), ROW(kVstMidiType, 1),
        ROW(kVstSysExType, 6), ROW(kVstMidiEventIsRealtime, 1),
        // time information
        ROW(sizeof(VstTimeInfo), 88), ROW(offsetof(VstTimeInfo, sampleRate), 8),
        ROW(offsetof(VstTimeInfo, nanoSeconds), 16), ROW(offsetof(VstTimeInfo, ppqPos), 24),
        ROW(offsetof(VstTimeInfo, tempo), 32), ROW(offsetof(VstTimeInfo, barStartPos), 40),
        ROW(offsetof(VstTimeInfo, cycleStartPos), 48), ROW(offsetof(VstTimeInfo, cycleEndPos), 56),
        ROW(offsetof(VstTimeInfo, timeSigNumerator), 64), ROW(offsetof(VstTimeInfo, timeSigDenominator), 68),
        ROW(offsetof(VstTimeInfo, smpteOffset), 72), ROW(offsetof(VstTimeInfo, smpteFrameRate), 76),
        ROW(offsetof(VstTimeInfo, samplesToNextClock), 80), ROW(offsetof(VstTimeInfo, flags), 84),
        ROW(kVstTransportChanged, 1), ROW(kVstTransportPlaying, 2), ROW(kVstTransportCycleActive, 4),
        ROW(kVstTransportRecording, 8), ROW(kVstNanosValid, 0x100), ROW(kVstPpqPosValid, 0x200),
        ROW(kVstTempoValid, 0x400), ROW(kVstBarsValid, 0x800), ROW(kVstCyclePosValid, 0x1000),
        ROW(kVstTimeSigValid, 0x2000), ROW(kVstSmpteValid, 0x4000), ROW(kVstClockValid, 0x8000),
        // editor, pins, speakers
        ROW(sizeof(ERect), 8), ROW(offsetof(ERect, left), 2), ROW(offsetof(ERect, bottom), 4),
        ROW(offsetof(ERect, right), 6), ROW(sizeof(VstPinProperties), 128),
        ROW(offsetof(VstPinProperties, flags), 64), ROW(offsetof(VstPinProperties, arrangementType), 68),
        ROW(offsetof(VstPinProperties, shortLabel), 72), ROW(offsetof(VstPinProperties, future), 80),
        ROW(kVstPinIsActive, 1), ROW(kVstPinIsStereo, 2), ROW(kVstPinUseSpeaker, 4),
        ROW(sizeof(VstSpeakerProperties), 112), ROW(offsetof(VstSpeakerProperties, name), 16),
        ROW(offsetof(VstSpeakerProperties, type), 80), ROW(sizeof(VstSpeakerArrangement), 904),
        ROW(offsetof(VstSpeakerArrangement, numChannels), 4), ROW(offsetof(VstSpeakerArrangement, speakers), 8),
        ROW(kSpeakerArrUserDefined, -2), ROW(kSpeakerArrEmpty, -1), ROW(kSpeakerArrMono, 0),
        ROW(kSpeakerArrStereo, 1), ROW(kSpeakerArr51, 15),
    };
#undef ROW
    // EXPECT rather than ASSERT, so one run reports every row that is off. A field inserted in the
    // middle of a record shows up as a group of failures, each named by its expression, and the
    // first of them in a record points to where the layout began to shift.
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}
