// Every record that crosses to the engine or to a plug-in, checked against
// the byte layout the other side is built for.
#include <gtest/gtest.h>

#include <cstddef>

#include "EngineProtocol.h"
#include "KeltPluginInterface.h"

using namespace vantor::KELTPluginSDK;

namespace {

// One layout check: a label for the failure message, the offset or size the compiler produced, and
// the number the other side relies on.
struct Field {
    const char* name;
    size_t actual;
    size_t expected;
};

// Builds the label from the macro arguments and lets offsetof measure the position. AT(MIDIEvent,
// detune, 16) becomes a Field named "MIDIEvent::detune" that holds the real offset and the
// expected 16, so label and measurement cannot drift apart.
#define AT(rec, field, off) Field{#rec "::" #field, offsetof(rec, field), off}
// The total size needs its own row because offsets do not reveal padding or members added after
// the last listed field. It also matters for arrays, where it sets the distance between elements.
#define SIZE(rec, size) Field{"sizeof " #rec, sizeof(rec), size}

// The numbers assume 8-byte pointers, as in Host, which is one pointer in 8 bytes. MIDIEvent and
// HDMIDIEvent are both 32 bytes but place their fields differently, data1 at 1 against 4, so equal
// sizes do not make them interchangeable. Each event block is 32776 bytes: 8 before the events,
// then room for 1024 of 32 bytes. RenderingSession is checked by where pluginArea ends, 1024 +
// 1050 = 2074, since sizeof could include tail padding. The CustomDataBlock rows compare offset
// constants instead of struct members.
const Field kLayout[] = {
    // engine protocol
    SIZE(EngineCreateRecord, 32),
    AT(EngineCreateRecord, numInputs, 0), AT(EngineCreateRecord, numOutputs, 8),
    AT(EngineCreateRecord, compatibilityMode, 16), AT(EngineCreateRecord, dataPath, 24),
    SIZE(EngineAudioConfig, 48),
    AT(EngineAudioConfig, version, 0), AT(EngineAudioConfig, numInputs, 8), AT(EngineAudioConfig, numOutputs, 16),
    AT(EngineAudioConfig, audioFlag, 24), AT(EngineAudioConfig, sampleRate, 32), AT(EngineAudioConfig, blockSize, 40),
    SIZE(MIDIEvent, 32),
    AT(MIDIEvent, status, 0), AT(MIDIEvent, data1, 1), AT(MIDIEvent, data2, 2), AT(MIDIEvent, zero, 3),
    AT(MIDIEvent, frameOffset, 4), AT(MIDIEvent, timeStamp, 8), AT(MIDIEvent, detune, 16),
    SIZE(EngineEventBlock, 32776),
    AT(EngineEventBlock, numEvents, 0), AT(EngineEventBlock, events, 8),
    SIZE(EngineProcessRecord, 56),
    AT(EngineProcessRecord, version, 0), AT(EngineProcessRecord, midiIn, 8), AT(EngineProcessRecord, midiOut, 16),
    AT(EngineProcessRecord, inputs, 24), AT(EngineProcessRecord, outputs, 32), AT(EngineProcessRecord, sync, 40),
    AT(EngineProcessRecord, numFrames, 48),
    SIZE(QESyncInfo, 128),
    AT(QESyncInfo, samplePos, 0), AT(QESyncInfo, sampleRate, 8), AT(QESyncInfo, nanoSeconds, 16),
    AT(QESyncInfo, ppqPos, 24), AT(QESyncInfo, tempo, 32), AT(QESyncInfo, barStartPos, 40),
    AT(QESyncInfo, loopStartPos, 48), AT(QESyncInfo, loopEndPos, 56), AT(QESyncInfo, timeSigNumerator, 64),
    AT(QESyncInfo, timeSigDenominator, 68), AT(QESyncInfo, samplesToNextClock, 72), AT(QESyncInfo, smpteOffset, 76),
    AT(QESyncInfo, smpteFrameRate, 80), AT(QESyncInfo, playing, 84), AT(QESyncInfo, loopActive, 86),
    AT(QESyncInfo, transportChanged, 87), AT(QESyncInfo, barStartsInBlock, 88), AT(QESyncInfo, loopStartsInBlock, 89),
    AT(QESyncInfo, blockLength, 90), AT(QESyncInfo, samplesToNextBar, 92), AT(QESyncInfo, barLengthPpq, 96),
    AT(QESyncInfo, blockLengthPpq, 104), AT(QESyncInfo, previousPpqPos, 112),
    // plug-in interface
    SIZE(PluginStruct, 40),
    AT(PluginStruct, version, 0), AT(PluginStruct, dispatch, 8), AT(PluginStruct, process, 16),
    AT(PluginStruct, render, 24), AT(PluginStruct, object, 32),
    SIZE(KeltPluginInfo, 1540),
    AT(KeltPluginInfo, id, 0), AT(KeltPluginInfo, flagA, 256), AT(KeltPluginInfo, flagB, 260),
    AT(KeltPluginInfo, flagC, 448), AT(KeltPluginInfo, customDataKind, 452), AT(KeltPluginInfo, engineQuery, 456),
    AT(KeltPluginInfo, queryAnswer, 460), AT(KeltPluginInfo, queryAnswer2, 464), AT(KeltPluginInfo, name, 512),
    AT(KeltPluginInfo, menuPath, 1024), AT(KeltPluginInfo, flagD, 1536),
    SIZE(DSPInfo, 56),
    AT(DSPInfo, sampleRate, 0), AT(DSPInfo, sampleRateInt, 8), AT(DSPInfo, samplePeriod, 16),
    AT(DSPInfo, blockSize, 24), AT(DSPInfo, blockDuration, 32), AT(DSPInfo, blockSizeInverse, 40),
    AT(DSPInfo, flags, 48),
    SIZE(HDMIDIEvent, 32),
    AT(HDMIDIEvent, status, 0), AT(HDMIDIEvent, data1, 4), AT(HDMIDIEvent, value, 8), AT(HDMIDIEvent, auxBytes, 12),
    AT(HDMIDIEvent, auxWords, 16), AT(HDMIDIEvent, frameOffset, 28),
    SIZE(HDMIDIEvents, 32776),
    AT(HDMIDIEvents, numEvents, 0), AT(HDMIDIEvents, events, 8),
    AT(RenderingSession, loopStart, 12), AT(RenderingSession, loopEnd, 16), AT(RenderingSession, constParams, 64),
    AT(RenderingSession, sampleRate, 128), AT(RenderingSession, pitchRatio, 136),
    AT(RenderingSession, dataLengthLimit, 144), AT(RenderingSession, startOffset, 160),
    AT(RenderingSession, auxPhase, 168), AT(RenderingSession, started, 193), AT(RenderingSession, loopMode, 197),
    AT(RenderingSession, scratch, 544), AT(RenderingSession, customData, 552), AT(RenderingSession, output, 640),
    AT(RenderingSession, modInputs, 768), AT(RenderingSession, pluginArea, 1024),
    Field{"RenderingSession plug-in area end", offsetof(RenderingSession, pluginArea) + sizeof(RenderingSession::pluginArea), 2074},
    SIZE(Host, 8),
    AT(Host, callback, 0),
    SIZE(HostAudioFile, 344),
    AT(HostAudioFile, version, 0), AT(HostAudioFile, loaded, 4), AT(HostAudioFile, path, 8),
    AT(HostAudioFile, sampleRate, 16), AT(HostAudioFile, numChannels, 24), AT(HostAudioFile, channels, 32),
    AT(HostAudioFile, numFrames, 288), AT(HostAudioFile, reserved, 328),
    Field{"CustomDataBlock changed", kCustomDataChangedOffset, 17},
    Field{"CustomDataBlock path", kCustomDataPathOffset, 544},
    Field{"CustomDataBlock length", kCustomDataLengthOffset, 40},
    Field{"CustomDataBlock bytes", kCustomDataBytesOffset, 48},
};

}  // namespace

// Uses EXPECT, so one run lists every field that moved. That helps because a member inserted early
// usually shifts all those behind it. Fields without a row go unnoticed, so a new member needs its
// own entry in kLayout.
TEST(RecordLayout, EveryFieldSitsWhereThePeerReadsIt) {
    for (const Field& f : kLayout) EXPECT_EQ(f.actual, f.expected) << f.name;
}

// These numbers are part of the protocol, so renumbering a constant would make the two sides
// disagree even though both still compile. The first group runs from 8 to 35 but skips 14, 20 and
// 28, so an enumerator added or removed without an explicit value could shift the ones after it.
TEST(RecordLayout, OpcodeValues) {
    const struct {
        int actual, expected;
    } codes[] = {
        {QSE_VERSION_GET, 8},        {QSE_INSTANCE_CREATE, 9},     {QSE_INSTANCE_DESTROY, 10},
        {QSE_AUDIO_SETTINGS, 11},    {QSE_AUDIO_STOP, 12},         {QSE_AUDIO_START, 13},
        {QSE_PROCESS, 15},           {QSE_PARAMETER_GET, 16},      {QSE_PARAMETER_SET, 17},
        {QSE_CHUNK_SAVE, 18},        {QSE_CHUNK_LOAD, 19},         {QSE_GUI_ATTACH, 21},
        {QSE_GUI_DETACH, 22},        {QSE_GUI_CREATE, 23},         {QSE_GUI_DESTROY, 24},
        {QSE_GUI_OPEN, 25},          {QSE_GUI_IDLE, 26},           {QSE_GUI_SIZE_GET, 27},
        {QSE_GUI_DRAW, 29},          {QSE_VENDOR_SPECIFIC, 30},    {QSE_PROCESS_RECORD, 31},
        {QSE_HOSTCALLBACK_SET, 32},  {QSE_AUDIO_CONFIG, 33},       {QSE_HOSTCALLBACK_REMOVE, 34},
        {QSE_PARAMETER_NAME_GET, 35}, {(int)QSE_HOST_MESSAGE, 4096}, {(int)QSE_HOST_PROGRESS_OPEN, 4097},
        {(int)QSE_HOST_PROGRESS_STEP, 4098}, {(int)QSE_HOST_PROGRESS_CLOSE, 4099},
        {(int)QSE_HOST_SLOT_CHANGED, 8194}, {(int)QSE_HOST_PARAMETER_CHANGED, 8195},
        {QSE_VENDOR_SPECIFIC_INDEX, 0x4B656C74}, {(int)CUSTOM_DATA_KIND_FILE, 61715},
        {(int)CUSTOM_DATA_KIND_BYTES, 22361},
    };
    // A failure prints just the two numbers, without the constant's name; the expected value is
    // what leads back to the row.
    for (const auto& c : codes) EXPECT_EQ(c.actual, c.expected);
}
