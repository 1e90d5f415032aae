#pragma once
// The engine's plug-in interface: what a plug-in bundle exports, the plug-in
// record the engine drives it through, the dispatch opcodes and every record
// that crosses between the engine and a plug-in. Binary contract, laid out
// for x86_64; every size and offset is pinned at the end of this header.
//
// A bundle exports four C functions found by name:
//   int            getNumKeltPlugins(void);
//   int            fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info);  // 0 ok, 1 out of range
//   PluginStruct*  newInstance(const char* id, Host* host);                      // NULL for an unknown id
//   void           deleteInstance(PluginStruct* record);
// Calling order: count and infos; newInstance; opcode 0 (init) once; then
//   effects: opcode 2, 3..10 and 13..17 as needed, 8, plugin_process per block, 9;
//   sources: per voice opcode 11, plugin_render per block until it answers 0, opcode 12;
// deleteInstance last. The engine calls an instance from one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "EngineProtocol.h"

namespace vantor {
namespace KELTPluginSDK {

struct PluginStruct;
struct RenderingSession;
struct HDMIDIEvents;
struct Host;

// The transport of one block: field for field the engine protocol's record.
using SyncInfo = ::QESyncInfo;

// Records no plug-in of ours reads or writes; passed through by pointer.
struct ChannelInfo;
struct ParameterDetails;

// Kind: E effects only, S sources only, B both. A source receives only 0, 1, 11 and 12.
enum PluginOpcodes1 : int32_t {
    PLUGIN_OP_INIT = 0,                   // B data: init text, value: second text
    PLUGIN_OP_IDLE = 1,                   // B
    PLUGIN_OP_SET_DSP_INFO = 2,           // E data: DSPInfo*
    PLUGIN_OP_GET_NUM_AUDIO_INS = 3,      // E value: int* out
    PLUGIN_OP_GET_NUM_AUDIO_OUTS = 4,     // E value: int* out
    PLUGIN_OP_GET_NUM_MIDI_INS = 5,       // E value: int* out
    PLUGIN_OP_GET_NUM_MIDI_OUTS = 6,      // E value: int* out
    PLUGIN_OP_CAPABLE_OF = 7,             // E data: int* out 1/0, value: int* capability bits
    PLUGIN_OP_START = 8,                  // E
    PLUGIN_OP_STOP = 9,                   // E
    PLUGIN_OP_GET_DEFAULTS = 10,          // E data: HDMIDIEvents* out
    PLUGIN_OP_START_SESSION = 11,         // S data: RenderingSession*, value: session text (const char*)
    PLUGIN_OP_END_SESSION = 12,           // S data: RenderingSession*
    PLUGIN_OP_GET_CHUNK = 13,             // E data: void** out, value: int* size out
    PLUGIN_OP_SET_CHUNK = 14,             // E data: bytes, value: int* size
    PLUGIN_OP_GET_PARAMETER_DETAILS = 15, // E data: int* out 1/0, value: ParameterDetails*
    PLUGIN_OP_SET_CUSTOM_DATA_PTR = 16,   // E data: CustomDataBlock bytes, value: int* size
    PLUGIN_OP_SET_IO_CONFIG = 17,         // E data: ChannelInfo*, value: int* out
};
constexpr int32_t PLUGIN_OP_LAST = PLUGIN_OP_SET_IO_CONFIG;  // anything above is ignored

// The record's three entries.
typedef void (*PluginDispatchProc)(PluginStruct* record, PluginOpcodes1 opcode, void* data, int* value);
typedef void (*PluginProcessProc)(PluginStruct* record, float** channels, int frames, HDMIDIEvents* in,
                                  HDMIDIEvents* out, const SyncInfo* sync);
typedef int (*PluginRenderProc)(PluginStruct* record, RenderingSession* session, int frames);

// The plug-in record; part of the plug-in object. render is NULL for effects:
// that is how the two kinds are told apart.
struct PluginStruct {
    int32_t version;  // 0: always 1000
    int32_t unused;   // 4
    PluginDispatchProc dispatch;  // 8
    PluginProcessProc process;    // 16
    PluginRenderProc render;      // 24
    void* object;                 // 32: the plug-in object
};
constexpr int32_t kPluginStructVersion = 1000;

// Engine-owned description of one plug-in of a bundle. A plug-in writes only
// the fields it sets and leaves every other byte as the engine prepared it.
struct KeltPluginInfo {
    char id[256];              // 0: NUL-terminated id, later passed to newInstance
    int32_t flagA;             // 256
    int32_t flagB;             // 260
    uint8_t reserved0[184];    // 264
    int32_t flagC;             // 448
    int32_t customDataKind;    // 452: kind of custom data accepted through opcode 16
    int32_t engineQuery;       // 456
    int32_t queryAnswer;       // 460
    int32_t queryAnswer2;      // 464
    uint8_t reserved1[44];     // 468
    char name[512];            // 512: display name
    char menuPath[512];        // 1024: menu levels separated by TAB
    int32_t flagD;             // 1536
};

// The engine's audio settings for effects (opcode 2).
struct DSPInfo {
    double sampleRate;        // 0
    int32_t sampleRateInt;    // 8
    int32_t padding0;         // 12
    double samplePeriod;      // 16: 1 / sampleRate
    int32_t blockSize;        // 24: largest frame count of one process call
    int32_t padding1;         // 28
    double blockDuration;     // 32: blockSize / sampleRate
    double blockSizeInverse;  // 40: 1 / blockSize
    uint8_t flags[5];         // 48
    uint8_t padding2[3];      // 53
};

// One MIDI event between the engine and an effect. Status carries no channel.
struct HDMIDIEvent {
    int32_t status;       // 0: 0x90 note on, 0x80 note off, 0xB0 controller
    int32_t data1;        // 4: note or controller number
    float value;          // 8: velocity or controller value, 0..1
    uint8_t auxBytes[4];  // 12: 0 in created events, kept when passed on
    int32_t auxWords[3];  // 16: likewise
    int32_t frameOffset;  // 28
};

constexpr size_t kMaxHDMIDIEvents = 1024;
struct HDMIDIEvents {
    uint64_t numEvents;                    // 0: at most 1024
    HDMIDIEvent events[kMaxHDMIDIEvents];  // 8
};

// The engine's per-voice block, one per sounding voice (opcodes 11, 12 and
// every render call). Plug-ins read the named fields below 1024, write only
// startOffset, auxPhase, started and the plug-in area, and never touch the
// engine's reserved bytes.
struct CustomDataBlock;
struct RenderingSession {
    uint8_t engine0[12];          // 0
    uint32_t loopStart;           // 12: step where loop mode 3 resumes
    uint32_t loopEnd;             // 16: step at which loop mode 3 jumps back
    uint8_t engine1[44];          // 20
    float constParams[5];         // 64: leak, chip clock Hz, divider factor, smallest and largest divider
    uint8_t engine2[44];          // 84
    double sampleRate;            // 128
    double pitchRatio;            // 136: played frequency = 261.6255653006 Hz * pitchRatio
    double dataLengthLimit;       // 144: upper bound of every pattern length (truncated to 32 bits)
    uint8_t engine3[8];           // 152
    double startOffset;           // 160: first pattern step when > 0
    double auxPhase;              // 168: plug-in's; 0 at session start
    uint8_t engine4[17];          // 176
    uint8_t started;              // 193: plug-in sets 1 at session start
    uint8_t engine5[3];           // 194
    uint8_t loopMode;             // 197: 0/1 once, 2 whole pattern, 3 loopStart..loopEnd
    uint8_t engine6[346];         // 198
    float* scratch;               // 544: frames + 16 floats of work space
    CustomDataBlock* customData;  // 552: block of kind 0x5759 or NULL
    uint8_t engine7[80];          // 560
    float* output;                // 640: frames floats
    uint8_t engine8[120];         // 648
    const float* modInputs[4];    // 768: modulation inputs, meaning per generator
    uint8_t engine9[224];         // 800
    uint8_t pluginArea[1050];     // 1024..2073: the generator's per-voice state
};
constexpr size_t kRenderingSessionMinSize = 2074;
constexpr size_t kPluginAreaOffset = 1024;
constexpr size_t kPluginAreaSize = 1050;
constexpr double kMiddleCHz = 261.6255653006;

// Engine-owned block handed to a plug-in; starts with a 32-bit kind. A
// plug-in ignores a block of a kind it does not know.
constexpr uint32_t CUSTOM_DATA_KIND_FILE = 0xF113;   // effects, opcode 16: a file path
constexpr uint32_t CUSTOM_DATA_KIND_BYTES = 0x5759;  // generators, session: pattern bytes
struct CustomDataBlock {
    uint32_t kind;  // 0
};
// Kind 0xF113: offset 17 u8 changed (plug-in clears it after taking the path), offset 544 the path.
constexpr size_t kCustomDataChangedOffset = 17;
constexpr size_t kCustomDataPathOffset = 544;
// Kind 0x5759: offset 40 u32 length, offset 48 the bytes.
constexpr size_t kCustomDataLengthOffset = 40;
constexpr size_t kCustomDataBytesOffset = 48;

inline uint32_t customDataKind(const CustomDataBlock* b) { return b ? b->kind : 0; }
inline uint32_t customDataLength(const CustomDataBlock* b) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(b) + kCustomDataLengthOffset, sizeof n);
    return n;
}
inline const uint8_t* customDataBytes(const CustomDataBlock* b) {
    return reinterpret_cast<const uint8_t*>(b) + kCustomDataBytesOffset;
}
inline uint8_t* customDataChangedFlag(CustomDataBlock* b) {
    return reinterpret_cast<uint8_t*>(b) + kCustomDataChangedOffset;
}
inline const char* customDataPath(const CustomDataBlock* b) {
    return reinterpret_cast<const char*>(b) + kCustomDataPathOffset;
}

// Engine callbacks a plug-in may make through its Host (convolution reverbs only).
enum HostOpcodes : int32_t {
    HOST_OP_LOAD_AUDIO_FILE = 1,     // data: HostAudioFile*, filled when the call returns
    HOST_OP_RELEASE_AUDIO_FILE = 2,  // data: HostAudioFile* that was loaded
};
typedef int (*HostCallbackProc)(Host* host, int32_t opcode, int32_t zero, void* data);
struct Host {
    HostCallbackProc callback;  // 0: called as callback(host, opcode, 0, data); result ignored
};

constexpr size_t kHostAudioFileMaxChannels = 32;
// Created and freed by the plug-in; the engine fills the results on load.
struct HostAudioFile {
    int32_t version;        // 0: 1
    int32_t loaded;         // 4: not 0 once loaded
    const char* path;       // 8
    double sampleRate;      // 16: the rate the data are wanted in
    uint64_t numChannels;   // 24: filled by the engine
    float* channels[kHostAudioFileMaxChannels];  // 32: filled by the engine
    uint64_t numFrames;     // 288: filled by the engine
    uint8_t unused[32];     // 296: not written by the plug-in
    uint64_t reserved[2];   // 328: 0
};

// The four bundle exports.
typedef int (*GetNumKeltPluginsProc)(void);
typedef int (*FillKeltPluginInfoProc)(unsigned long index, KeltPluginInfo* info);
typedef PluginStruct* (*NewInstanceProc)(const char* id, Host* host);
typedef void (*DeleteInstanceProc)(PluginStruct* record);

// Pinned layouts.
static_assert(sizeof(PluginStruct) == 40);
static_assert(offsetof(PluginStruct, dispatch) == 8);
static_assert(offsetof(PluginStruct, process) == 16);
static_assert(offsetof(PluginStruct, render) == 24);
static_assert(offsetof(PluginStruct, object) == 32);
static_assert(sizeof(KeltPluginInfo) == 1540);
static_assert(offsetof(KeltPluginInfo, flagA) == 256);
static_assert(offsetof(KeltPluginInfo, flagB) == 260);
static_assert(offsetof(KeltPluginInfo, flagC) == 448);
static_assert(offsetof(KeltPluginInfo, customDataKind) == 452);
static_assert(offsetof(KeltPluginInfo, engineQuery) == 456);
static_assert(offsetof(KeltPluginInfo, queryAnswer) == 460);
static_assert(offsetof(KeltPluginInfo, queryAnswer2) == 464);
static_assert(offsetof(KeltPluginInfo, name) == 512);
static_assert(offsetof(KeltPluginInfo, menuPath) == 1024);
static_assert(offsetof(KeltPluginInfo, flagD) == 1536);
static_assert(sizeof(DSPInfo) == 56);
static_assert(offsetof(DSPInfo, sampleRateInt) == 8);
static_assert(offsetof(DSPInfo, samplePeriod) == 16);
static_assert(offsetof(DSPInfo, blockSize) == 24);
static_assert(offsetof(DSPInfo, blockDuration) == 32);
static_assert(offsetof(DSPInfo, blockSizeInverse) == 40);
static_assert(offsetof(DSPInfo, flags) == 48);
static_assert(sizeof(HDMIDIEvent) == 32);
static_assert(offsetof(HDMIDIEvent, data1) == 4);
static_assert(offsetof(HDMIDIEvent, value) == 8);
static_assert(offsetof(HDMIDIEvent, auxBytes) == 12);
static_assert(offsetof(HDMIDIEvent, auxWords) == 16);
static_assert(offsetof(HDMIDIEvent, frameOffset) == 28);
static_assert(sizeof(HDMIDIEvents) == 32776);
static_assert(offsetof(HDMIDIEvents, events) == 8);
static_assert(sizeof(SyncInfo) == 128);
static_assert(offsetof(RenderingSession, loopStart) == 12);
static_assert(offsetof(RenderingSession, loopEnd) == 16);
static_assert(offsetof(RenderingSession, constParams) == 64);
static_assert(offsetof(RenderingSession, sampleRate) == 128);
static_assert(offsetof(RenderingSession, pitchRatio) == 136);
static_assert(offsetof(RenderingSession, dataLengthLimit) == 144);
static_assert(offsetof(RenderingSession, startOffset) == 160);
static_assert(offsetof(RenderingSession, auxPhase) == 168);
static_assert(offsetof(RenderingSession, started) == 193);
static_assert(offsetof(RenderingSession, loopMode) == 197);
static_assert(offsetof(RenderingSession, scratch) == 544);
static_assert(offsetof(RenderingSession, customData) == 552);
static_assert(offsetof(RenderingSession, output) == 640);
static_assert(offsetof(RenderingSession, modInputs) == 768);
static_assert(offsetof(RenderingSession, pluginArea) == kPluginAreaOffset);
static_assert(offsetof(RenderingSession, pluginArea) + sizeof(RenderingSession::pluginArea) == kRenderingSessionMinSize);
static_assert(sizeof(RenderingSession) >= kRenderingSessionMinSize);
static_assert(sizeof(Host) == 8);
static_assert(sizeof(HostAudioFile) == 344);
static_assert(offsetof(HostAudioFile, loaded) == 4);
static_assert(offsetof(HostAudioFile, path) == 8);
static_assert(offsetof(HostAudioFile, sampleRate) == 16);
static_assert(offsetof(HostAudioFile, numChannels) == 24);
static_assert(offsetof(HostAudioFile, channels) == 32);
static_assert(offsetof(HostAudioFile, numFrames) == 288);
static_assert(offsetof(HostAudioFile, reserved) == 328);

}  // namespace KELTPluginSDK
}  // namespace vantor
