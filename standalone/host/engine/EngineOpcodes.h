#pragma once
// The standalone's host opcode API: one plain function, engineOpcode, through
// which the application drives the host core (start-up and shutdown, audio
// devices and settings, audio start and stop, MIDI file playback, the engine
// in slot 0 with its editor and state, gains and meters, MIDI devices,
// recording and the command line).
//
// Every call comes from the main thread. Results:
//   0 done, 1 refused or failed, 3 unknown or not available here,
//   7 audio start or stop refused, 9 MIDI device created but not initialised,
//   11 libsndfile missing (no recording).
//
// The records below cross between the application and the host core; their
// layout is fixed and pinned by the static_asserts at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum QE_ENGINE_OPCODE : int32_t {
    QE_ENGINE_VERSION = 260,
    QE_ENGINE_INITIALIZE = 261,
    QE_ENGINE_SHUTDOWN = 262,
    // 263 has no name: it reports the loads through the host callback and
    // fires the idle listeners (never logged).
    QE_ENGINE_OFFLINE_SET = 265,
    QE_ENGINE_AUDIODEVICE_LIST = 280,
    QE_ENGINE_AUDIODEVICE_SET = 281,
    QE_ENGINE_AUDIODEVICE_GET = 282,
    QE_ENGINE_AUDIODEVICE_SHOWPANEL = 283,
    QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST = 284,
    QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST = 285,
    QE_ENGINE_AUDIODEVICE_SETTINGS = 286,
    QE_ENGINE_AUDIODEVICE_SETTINGS_GET = 287,
    QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET = 288,
    QE_ENGINE_AUDIODEVICE_LATENCY_GET = 289,
    QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET = 290,
    QE_ENGINE_AUDIO_START = 300,
    QE_ENGINE_AUDIO_STOP = 301,
    QE_ENGINE_AUDIO_ISPLAYING = 302,
    QE_ENGINE_MIDI_PLAY = 303,
    QE_ENGINE_MIDI_STOP = 304,
    QE_ENGINE_MIDI_SEEK = 305,
    QE_ENGINE_MIDI_POSITION_GET = 306,
    // ptr1: the path; ptr2: null, or a std::string that receives the
    // reason of a failed load, or after a load (answer 0) of a damaged file
    // that plays only in part, what was wrong (else it is left empty).
    QE_ENGINE_MIDI_LOAD = 307,
    QE_ENGINE_INSTRUMENT_ADD = 330,
    QE_ENGINE_INSTRUMENT_REMOVE = 331,
    QE_ENGINE_INSTRUMENT_GUI_SHOW = 332,
    QE_ENGINE_INSTRUMENT_GUI_CLOSE = 333,
    QE_ENGINE_INSTRUMENT_GUI_ISSHOWN = 334,
    QE_ENGINE_INSTRUMENT_GAINDRY_SET = 337,
    QE_ENGINE_INSTRUMENT_GAINDRY_GET = 338,
    QE_ENGINE_INSTRUMENT_CHUNK_SAVE = 354,
    QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END = 355,
    QE_ENGINE_INSTRUMENT_CHUNK_LOAD = 356,
    QE_ENGINE_MASTER_GAIN_SET = 506,
    QE_ENGINE_MASTER_GAIN_GET = 507,
    QE_ENGINE_AUDIOSTAT_GET = 508,
    QE_ENGINE_MIDIDEVICE_LIST = 509,
    QE_ENGINE_MIDIDEVICE_GET = 510,
    QE_ENGINE_MIDIDEVICE_ENABLE = 511,
    QE_ENGINE_MIDIDEVICE_GETUSED = 512,
    QE_ENGINE_RECORDING_FILE_SET = 530,
    QE_ENGINE_RECORDING_START = 531,
    QE_ENGINE_RECORDING_STOP = 532,
    QE_ENGINE_APP_ARGUMENTS_SET = 533,
    QE_ENGINE_APP_ARGUMENTS_GET = 534,
};

// The opcode without a name (idle and load reports).
constexpr int32_t QE_ENGINE_IDLE_REPORT = 263;

// Callback ids of QEEngineCallback.
enum QE_ENGINE_CALLBACK_ID : uint32_t {
    QE_CALLBACK_CPU_LOAD = 3,         // f: the audio stream's load, 0 to 1
    QE_CALLBACK_DISK_LOAD = 4,        // f: the disk writer's busy fraction (0 when not recording)
    QE_CALLBACK_RECORD_PROGRESS = 5,  // a: kilobytes written, b: seconds recorded
};

// Host callback given to QE_ENGINE_INITIALIZE; the result is not examined.
typedef int32_t (*QEEngineCallback)(uint32_t id, void* p1, void* p2, long a, long b, long c, float f,
                                    void* userData);

// The command line (533, 534): a vector of strings.
using QEStringList = std::vector<std::string>;
// The MIDI devices in use (512): a vector of 64-bit ids.
using QEIdList = std::vector<long>;

// One audio device, filled by QE_ENGINE_AUDIODEVICE_LIST.
struct QEAudioDeviceInfo {
    int32_t id;                 // 0:   device id
    int32_t apiCode;            // 4:   0 MME, 1 DirectSound, 2 ASIO, 3 WASAPI, 10 Core Audio, 11 ALSA, 12 JACK
    char name[128];             // 8:   display name, NUL-terminated, at most 127 bytes
    uint8_t asioDevice;         // 136: 1 when apiCode is 2
    int32_t defaultSampleRate;  // 140: Hz, truncated
    int32_t maxOutputs;         // 144: output channels
};

// One MIDI device, filled by QE_ENGINE_MIDIDEVICE_LIST.
struct QEMIDIDeviceInfo {
    int32_t id;      // 0: device id
    char name[256];  // 4: display name, NUL-terminated, at most 255 bytes
};

// The meters of one output channel, filled by QE_ENGINE_AUDIOSTAT_GET.
struct QEAudioStatInfo {
    uint8_t clipped;   // 0:  a sample beyond full scale since the last read
    float level;       // 4:  highest decaying level since the last read
    float peakHold;    // 8:  held peak (kept for one second)
    float peakSample;  // 12: signed sample of largest magnitude in the last block
};

static_assert(sizeof(QEAudioDeviceInfo) == 148);
static_assert(offsetof(QEAudioDeviceInfo, apiCode) == 4);
static_assert(offsetof(QEAudioDeviceInfo, name) == 8);
static_assert(offsetof(QEAudioDeviceInfo, asioDevice) == 136);
static_assert(offsetof(QEAudioDeviceInfo, defaultSampleRate) == 140);
static_assert(offsetof(QEAudioDeviceInfo, maxOutputs) == 144);
static_assert(sizeof(QEMIDIDeviceInfo) == 260);
static_assert(offsetof(QEMIDIDeviceInfo, name) == 4);
static_assert(sizeof(QEAudioStatInfo) == 16);
static_assert(offsetof(QEAudioStatInfo, level) == 4);
static_assert(offsetof(QEAudioStatInfo, peakHold) == 8);
static_assert(offsetof(QEAudioStatInfo, peakSample) == 12);

// The host core's single entry. The first call creates the engine manager
// (and its log file); QE_ENGINE_SHUTDOWN deletes it again.
int32_t engineOpcode(int32_t opcode, void* ptr1, void* ptr2, long long1, long long2, long long3, float fval);
