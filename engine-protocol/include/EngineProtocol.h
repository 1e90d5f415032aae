#pragma once
// The Kelt engine protocol: the one entry point `keltOpcode` that an engine
// bundle exports, its opcodes, the records that cross it and the
// engine-to-host callback. Every front end (standalone, VST, RTAS) and the
// stand-in engine include this header; it is the whole contract.
//
// Layouts are those of the 64-bit build (x86_64, little-endian, 8-byte
// `long` and pointers); every size and offset is pinned below.
#include <cstddef>
#include <cstdint>

extern "C" {

// keltOpcode(handle, opcode, p1, p2, p3, i1, i2, i3, f) -> 0 on success.
// handle: NULL for the global opcodes (8, 9, 23), the instance handle for
// instance opcodes, the editor handle for editor opcodes. Unused arguments
// are passed as 0.
typedef int32_t (*KeltOpcodeProc)(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1,
                                  int32_t i2, int32_t i3, float f);

// Opcodes. Handle: N = NULL, I = instance, E = editor.
enum QSE_Opcode : int32_t {
    QSE_VERSION_GET = 8,            // N  p1: char[40] receives the version text ("1025" = 1.025)
    QSE_INSTANCE_CREATE = 9,        // N  p1: EngineCreateRecord*, p2: void** receives the instance
    QSE_INSTANCE_DESTROY = 10,      // I
    QSE_AUDIO_SETTINGS = 11,        // I  i1 sample rate (Hz), i2 largest block size
    QSE_AUDIO_STOP = 12,            // I
    QSE_AUDIO_START = 13,           // I  i1 1 when rendering offline
    QSE_PROCESS = 15,               // I  p1 EngineEventBlock*, p2 float** outputs, p3 QESyncInfo* or NULL, i1 frames
    QSE_PARAMETER_GET = 16,         // I  p1 float* receives parameter i1
    QSE_PARAMETER_SET = 17,         // I  i1 index, f value
    QSE_CHUNK_SAVE = 18,            // I  p1 void** receives engine-owned bytes, p2 long* receives their count
    QSE_CHUNK_LOAD = 19,            // I  p1 bytes, i1 count
    QSE_GUI_ATTACH = 21,            // I  p1 editor
    QSE_GUI_DETACH = 22,            // I  p1 editor
    QSE_GUI_CREATE = 23,            // N  p1 setup file path, p2 void** receives the editor, p3 instance
    QSE_GUI_DESTROY = 24,           // E
    QSE_GUI_OPEN = 25,              // E  p1 native parent window, i2 top offset in pixels
    QSE_GUI_IDLE = 26,              // E
    QSE_GUI_SIZE_GET = 27,          // E  p1 long* height, p2 long* width
    QSE_GUI_DRAW = 29,              // E  i1 top, i2 left, i3 bottom, f right
    QSE_VENDOR_SPECIFIC = 30,       // I  p1, i1, f of a VST vendor-specific call with index 'Kelt'
    QSE_PROCESS_RECORD = 31,        // I  p1 EngineProcessRecord*
    QSE_HOSTCALLBACK_SET = 32,      // I  p1 QSE_HostCallback, p2 context, i1 48
    QSE_AUDIO_CONFIG = 33,          // I  p1 EngineAudioConfig*
    QSE_HOSTCALLBACK_REMOVE = 34,   // I  p1, p2 as registered, i1 0
    QSE_PARAMETER_NAME_GET = 35,    // I  p1 const char** receives the name of parameter i1 (or stays NULL)
};

// The four-byte index of the VST vendor-specific call forwarded with QSE_VENDOR_SPECIFIC.
constexpr int32_t QSE_VENDOR_SPECIFIC_INDEX = 0x4B656C74;  // 'Kelt'

// Size of the host buffer that receives the version text.
constexpr size_t QSE_VERSION_TEXT_SIZE = 40;
// Version 1.025 turns on the compatibility mode (status bytes lose their channel).
constexpr int32_t QSE_COMPATIBILITY_VERSION = 1025;
// From version 1.056 on, hosts with audio inputs or MIDI output send QSE_PROCESS_RECORD.
constexpr int32_t QSE_PROCESS_RECORD_VERSION = 1056;
// Events one processing call carries at most.
constexpr size_t QSE_MAX_EVENTS = 1024;

// p1 of QSE_INSTANCE_CREATE; the host keeps it (and dataPath's text) for the instance's life.
struct EngineCreateRecord {
    long numInputs;          // 0
    long numOutputs;         // 8
    long compatibilityMode;  // 16: 1 when the engine reported version 1025
    const char* dataPath;    // 24: the installed data folder ("base_dir")
};

// p1 of QSE_AUDIO_CONFIG (sent by the VST front end).
struct EngineAudioConfig {
    int32_t version;           // 0: 1
    int32_t padding0;          // 4
    long numInputs;            // 8
    long numOutputs;           // 16
    int32_t audioFlag;         // 24: 1
    int32_t padding1;          // 28
    unsigned long sampleRate;  // 32: the host's rate truncated to an integer
    long blockSize;            // 40
};

// One MIDI event of a processing call (the standalone's vantor::MIDIEvent).
struct MIDIEvent {
    uint8_t status;       // 0: status byte, channel in the low nibble
    uint8_t data1;        // 1
    uint8_t data2;        // 2
    uint8_t zero;         // 3: always 0
    int32_t frameOffset;  // 4: 0 <= frameOffset < frames
    int64_t timeStamp;    // 8: host time in nanoseconds, 0 when none
    float detune;         // 16: cents
    uint8_t unset[12];    // 20: not written by the hosts
};

// The events of one block: a count, then room for exactly 1024 events.
struct EngineEventBlock {
    long numEvents;  // 0: at most 1024
    MIDIEvent events[QSE_MAX_EVENTS];  // 8
};

struct QESyncInfo;

// p1 of QSE_PROCESS_RECORD.
struct EngineProcessRecord {
    int32_t version;             // 0: 1
    int32_t padding0;            // 4
    EngineEventBlock* midiIn;    // 8
    EngineEventBlock* midiOut;   // 16: or NULL; the host reads then clears its count
    float** inputs;              // 24
    float** outputs;             // 32
    QESyncInfo* sync;            // 40
    int32_t numFrames;           // 48
    int32_t padding1;            // 52
};

// The host transport of one block (also the plug-in interface's SyncInfo).
struct QESyncInfo {
    double samplePos;            // 0
    double sampleRate;           // 8
    double nanoSeconds;          // 16
    double ppqPos;               // 24
    double tempo;                // 32
    double barStartPos;          // 40
    double loopStartPos;         // 48
    double loopEndPos;           // 56
    int32_t timeSigNumerator;    // 64
    int32_t timeSigDenominator;  // 68
    int32_t samplesToNextClock;  // 72
    int32_t smpteOffset;         // 76
    int32_t smpteFrameRate;      // 80
    uint8_t playing;             // 84
    uint8_t reserved0;           // 85
    uint8_t loopActive;          // 86
    uint8_t transportChanged;    // 87
    uint8_t barStartsInBlock;    // 88
    uint8_t loopStartsInBlock;   // 89
    int16_t blockLength;         // 90
    int32_t samplesToNextBar;    // 92
    double barLengthPpq;         // 96
    double blockLengthPpq;       // 104
    double previousPpqPos;       // 112
    uint8_t reserved1[8];        // 120
};

// Engine-to-host callback ids.
enum QSE_HostOpcode : uint32_t {
    QSE_HOST_MESSAGE = 0x1000,            // text1 title, text2 content, a severity 0/1/2
    QSE_HOST_PROGRESS_OPEN = 0x1001,      // text1 title, a element count
    QSE_HOST_PROGRESS_STEP = 0x1002,
    QSE_HOST_PROGRESS_CLOSE = 0x1003,
    QSE_HOST_SLOT_CHANGED = 0x2002,       // a slot
    QSE_HOST_PARAMETER_CHANGED = 0x2003,  // a slot, b parameter, f value
};

// Result of the callback: 0 handled, 2 unknown id.
typedef int32_t (*QSE_HostCallback)(uint32_t id, const char* text1, const char* text2, int32_t a, int32_t b,
                                    int32_t c, float f, void* context);

}  // extern "C"

namespace vantor {
using MIDIEvent = ::MIDIEvent;
}

// The record layouts are the contract: pin them.
static_assert(sizeof(long) == 8 && sizeof(void*) == 8, "the engine protocol is laid out for x86_64");
static_assert(sizeof(EngineCreateRecord) == 32);
static_assert(offsetof(EngineCreateRecord, numOutputs) == 8);
static_assert(offsetof(EngineCreateRecord, compatibilityMode) == 16);
static_assert(offsetof(EngineCreateRecord, dataPath) == 24);
static_assert(sizeof(EngineAudioConfig) == 48);
static_assert(offsetof(EngineAudioConfig, numInputs) == 8);
static_assert(offsetof(EngineAudioConfig, numOutputs) == 16);
static_assert(offsetof(EngineAudioConfig, audioFlag) == 24);
static_assert(offsetof(EngineAudioConfig, sampleRate) == 32);
static_assert(offsetof(EngineAudioConfig, blockSize) == 40);
static_assert(sizeof(MIDIEvent) == 32);
static_assert(offsetof(MIDIEvent, frameOffset) == 4);
static_assert(offsetof(MIDIEvent, timeStamp) == 8);
static_assert(offsetof(MIDIEvent, detune) == 16);
static_assert(sizeof(EngineEventBlock) == 32776);
static_assert(offsetof(EngineEventBlock, events) == 8);
static_assert(sizeof(EngineProcessRecord) == 56);
static_assert(offsetof(EngineProcessRecord, midiIn) == 8);
static_assert(offsetof(EngineProcessRecord, midiOut) == 16);
static_assert(offsetof(EngineProcessRecord, inputs) == 24);
static_assert(offsetof(EngineProcessRecord, outputs) == 32);
static_assert(offsetof(EngineProcessRecord, sync) == 40);
static_assert(offsetof(EngineProcessRecord, numFrames) == 48);
static_assert(sizeof(QESyncInfo) == 128);
static_assert(offsetof(QESyncInfo, ppqPos) == 24);
static_assert(offsetof(QESyncInfo, tempo) == 32);
static_assert(offsetof(QESyncInfo, barStartPos) == 40);
static_assert(offsetof(QESyncInfo, loopEndPos) == 56);
static_assert(offsetof(QESyncInfo, timeSigNumerator) == 64);
static_assert(offsetof(QESyncInfo, smpteFrameRate) == 80);
static_assert(offsetof(QESyncInfo, playing) == 84);
static_assert(offsetof(QESyncInfo, loopActive) == 86);
static_assert(offsetof(QESyncInfo, transportChanged) == 87);
static_assert(offsetof(QESyncInfo, barStartsInBlock) == 88);
static_assert(offsetof(QESyncInfo, loopStartsInBlock) == 89);
static_assert(offsetof(QESyncInfo, blockLength) == 90);
static_assert(offsetof(QESyncInfo, samplesToNextBar) == 92);
static_assert(offsetof(QESyncInfo, barLengthPpq) == 96);
static_assert(offsetof(QESyncInfo, blockLengthPpq) == 104);
static_assert(offsetof(QESyncInfo, previousPpqPos) == 112);
