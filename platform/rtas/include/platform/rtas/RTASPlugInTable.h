/* The binary boundary between an RTAS host and a plug-in bundle.
 *
 * A bundle exports exactly two functions, NewMachOPlugIn and
 * CloseMachOPlugIn. NewMachOPlugIn builds the bundle's plug-in group and
 * answers a table of plain C functions; the host drives everything through
 * that table and never sees a C++ object. Every record here opens with its
 * size in bytes, filled by whoever hands the record over, so either side can
 * tell an older, shorter record from the current one.
 *
 * Results: 0 is success, a negative RTAS_ERR_ value a failure. No C++
 * exception ever leaves a table function.
 *
 * Threads: the host calls the group, process set-up and tear-down, chunk,
 * control and view functions from its set-up and user-interface threads;
 * pushMIDI and render from its audio thread, one block at a time (the MIDI of
 * a block is pushed before the block's render call). render allocates and
 * locks nothing. A host must not delete a process while another of its
 * threads is inside a call for it.
 *
 * This header is plain C so that hosts written in C can use it. */
#ifndef PLATFORM_RTAS_RTASPLUGINTABLE_H
#define PLATFORM_RTAS_RTASPLUGINTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTAS_TABLE_VERSION 1

#define RTAS_OK 0
#define RTAS_ERR_ARGUMENT (-1)      /* null pointer, short record, bad value */
#define RTAS_ERR_HANDLE (-2)        /* no live process has this id */
#define RTAS_ERR_INDEX (-3)         /* type, control, output or chunk index out of range */
#define RTAS_ERR_RECORD (-4)        /* a chunk record whose size field is not believable */
#define RTAS_ERR_UNKNOWN_CHUNK (-5) /* no chunk of this id */
#define RTAS_ERR_BUFFER (-6)        /* the caller's buffer is smaller than the answer */
#define RTAS_ERR_STATE (-7)         /* not allowed now (before init, no view, ...) */
#define RTAS_ERR_FAILED (-8)        /* the plug-in failed (threw, ran out of memory) */
#define RTAS_ERR_NO_TEMPO (-9145)   /* tempo asked while the MIDI connection is not set up */

/* The host's capability query that a type answers with its type setting. */
#define RTAS_QUERY_TYPE_SETTING 32

/* Four-character codes travel as 32-bit numbers. */
typedef uint32_t RTASCode;

/* A live process, 1 and up; 0 is never a process. */
typedef uint32_t RTASProcessID;

#define RTAS_NAME_CHARS 64    /* names: at most 63 characters and a NUL */
#define RTAS_MAX_SELECTORS 16 /* capability selectors per type */

typedef struct RTASGroupInfo {
    uint32_t size; /* sizeof(RTASGroupInfo), set by the host */
    int32_t version;
    RTASCode manufacturerID;
    int32_t numTypes;
    int32_t numGroupSelectors;
    int32_t groupSelectors[RTAS_MAX_SELECTORS];
    char plugInNames[RTAS_NAME_CHARS];
    char manufacturerNames[RTAS_NAME_CHARS];
} RTASGroupInfo;

typedef struct RTASTypeInfo {
    uint32_t size; /* sizeof(RTASTypeInfo), set by the host */
    RTASCode typeID;
    RTASCode productID;
    RTASCode thirdCode;
    uint32_t category;
    int32_t typeSetting;
    int32_t inputFormat;
    int32_t outputFormat;
    int32_t streamThird;
    int32_t numSelectors;
    int32_t selectors[RTAS_MAX_SELECTORS];
    char names[RTAS_NAME_CHARS];
    char pageTableName[RTAS_NAME_CHARS];
} RTASTypeInfo;

/* What a process looks like once created and initialised. Channel counts
 * follow the stream formats (1: stereo) and the auxiliary outputs. */
typedef struct RTASProcessInfo {
    uint32_t size; /* sizeof(RTASProcessInfo), set by the host */
    int32_t typeIndex;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t numControls;
    int32_t masterBypassIndex; /* 0 when none */
    int32_t numAuxOutputs;
    int32_t numChunks;
    int32_t defaultViewSetting;
    int32_t midiConnected;   /* 1 once the MIDI connection is set up */
    int32_t midiDropped;     /* events dropped because a block's node was full */
    int32_t resourceUseCount;
    int32_t currentResourceFile;
    int32_t viewFlag;        /* the flag of the first custom view, -1 with no view */
} RTASProcessInfo;

typedef struct RTASControlInfo {
    uint32_t size; /* sizeof(RTASControlInfo), set by the host */
    RTASCode controlID;
    int32_t numSteps;  /* discrete positions; values run 0 .. numSteps - 1 */
    int32_t defaultValue;
    int32_t value;
    int32_t automatable;
    int32_t editDepth; /* nested edits open now */
    int32_t reserved;
    double minimum;    /* what position 0 and the last position stand for */
    double maximum;
    char names[RTAS_NAME_CHARS]; /* long, medium, short, separated by '\n' */
    char unit[16];
} RTASControlInfo;

typedef struct RTASAuxOutputInfo {
    uint32_t size; /* sizeof(RTASAuxOutputInfo), set by the host */
    int32_t stemFormat;
    int32_t firstChannel; /* counted from 1 */
    int32_t flag;
    char name[RTAS_NAME_CHARS];
} RTASAuxOutputInfo;

typedef struct RTASChunkInfo {
    uint32_t size; /* sizeof(RTASChunkInfo), set by the host */
    RTASCode chunkID;
    int32_t userValue; /* the third value given when the chunk was registered */
    char name[RTAS_NAME_CHARS];
} RTASChunkInfo;

/* Every chunk travels as one record: this header, then the chunk's bytes.
 * size is the whole record, header included; the plug-in sets it when it
 * fills a record, and a record handed to the plug-in is believed only when
 * 56 <= size <= the length the host handed over. The library fills the rest
 * of the header. */
#define RTAS_CHUNK_HEADER_BYTES 56
typedef struct RTASChunkHeader {
    uint32_t size;        /* +0  record size including this header */
    uint32_t version;     /* +4  1 */
    RTASCode chunkID;     /* +8 */
    int32_t userValue;    /* +12 the registration's third value */
    char name[32];        /* +16 the chunk's name, NUL-terminated */
    uint32_t reserved[2]; /* +48 zero */
} RTASChunkHeader;

/* One MIDI message, in arrival order: as the host hands it over and as the
 * plug-in's MIDI node gives it per block. */
typedef struct RTASMIDIEvent {
    uint32_t offset;      /* +0  frame within the block the event belongs to */
    uint32_t reserved0;   /* +4 */
    uint8_t bytes[4];     /* +8  status, data 1, data 2, fourth byte */
    uint8_t now;          /* +12 the host's arrival marker, passed through */
    uint8_t reserved1[3]; /* +13 */
} RTASMIDIEvent;

/* The schedule notification record; its first field is a float. */
typedef struct RTASScheduleRecord {
    float value;
    int32_t kind;
    int32_t reserved[2];
} RTASScheduleRecord;

typedef struct RTASRect {
    int16_t top, left, bottom, right;
} RTASRect;

/* The plug-in window's graphics port: an X11 window and its bounds. */
typedef struct RTASPort {
    uint32_t size; /* sizeof(RTASPort), set by the host */
    uint32_t reserved;
    uint64_t window; /* X11 Window id */
    RTASRect bounds;
} RTASPort;

/* Set-up of a new process, before it is initialised. */
typedef struct RTASProcessSetup {
    uint32_t size;          /* sizeof(RTASProcessSetup), set by the host */
    int32_t sampleRate;     /* Hz */
    int32_t maxBlockSize;   /* 0: the host gives none */
    int32_t hostBlockSize;  /* the host's current block size; 0: unknown */
    int32_t processAttribute; /* the host's view attribute (2 or other) */
} RTASProcessSetup;

/* What the plug-in tells its host. Any member may be null. */
#define RTAS_EDIT_BEGIN 1 /* first of nested edits of a control opened */
#define RTAS_EDIT_END 2   /* last of nested edits of a control closed */
#define RTAS_AUTOMATE 3   /* the plug-in sets a control through automation */
typedef struct RTASHostCallbacks {
    uint32_t size; /* sizeof(RTASHostCallbacks), set by the host */
    void* context;
    void (*controlEvent)(void* context, RTASProcessID process, int32_t kind, int32_t controlIndex,
                         int32_t value);
} RTASHostCallbacks;

typedef struct RTASPlugInTable {
    uint32_t size;    /* sizeof(RTASPlugInTable) of the bundle */
    uint32_t version; /* RTAS_TABLE_VERSION */

    /* The group and its types. */
    int32_t (*getGroupInfo)(RTASGroupInfo* out);
    int32_t (*getTypeInfo)(int32_t typeIndex, RTASTypeInfo* out);
    /* The answer of a type to a host capability query (32: type setting). */
    int32_t (*queryType)(int32_t typeIndex, int32_t selector, int32_t* answer);

    /* Processes: create, then initialise, then use, then delete. */
    int32_t (*createProcess)(int32_t typeIndex, const RTASProcessSetup* setup, RTASProcessID* out);
    int32_t (*initProcess)(RTASProcessID process);
    int32_t (*deleteProcess)(RTASProcessID process);
    int32_t (*getProcessInfo)(RTASProcessID process, RTASProcessInfo* out);
    int32_t (*setAudioSettings)(RTASProcessID process, int32_t sampleRate, int32_t maxBlockSize,
                                int32_t hostBlockSize);
    /* The library's idle state and pending value (state 1 with a non-zero
     * pending value makes the idle step answer that value). */
    int32_t (*setIdleState)(RTASProcessID process, int32_t state, uint32_t pendingValue);

    /* Audio thread. */
    int32_t (*pushMIDI)(RTASProcessID process, const RTASMIDIEvent* events, int32_t count);
    /* status 0 answers bpm to the plug-in's tempo query; any other status
     * makes the query fail with it. */
    int32_t (*setTempo)(RTASProcessID process, int32_t status, double bpm);
    int32_t (*render)(RTASProcessID process, float** inputs, float** outputs, int32_t frames);
    int32_t (*scheduleNotify)(RTASProcessID process, const RTASScheduleRecord* record);

    /* Chunks. getChunk wants at least the size getChunkSize last answered. */
    int32_t (*getChunkInfo)(RTASProcessID process, int32_t chunkIndex, RTASChunkInfo* out);
    int32_t (*getChunkSize)(RTASProcessID process, RTASCode chunkID, uint32_t* size);
    int32_t (*getChunk)(RTASProcessID process, RTASCode chunkID, void* record, uint32_t capacity);
    int32_t (*setChunk)(RTASProcessID process, RTASCode chunkID, const void* record, uint32_t length);

    /* Controls, indexed from 1. */
    int32_t (*getControlInfo)(RTASProcessID process, int32_t controlIndex, RTASControlInfo* out);
    int32_t (*setControl)(RTASProcessID process, int32_t controlIndex, int32_t value);
    int32_t (*getControl)(RTASProcessID process, int32_t controlIndex, int32_t* value);
    int32_t (*getAuxOutputInfo)(RTASProcessID process, int32_t outputIndex, RTASAuxOutputInfo* out);

    /* The plug-in window. */
    int32_t (*queryViewRect)(RTASProcessID process, RTASRect* out);
    int32_t (*makeCustomView)(RTASProcessID process);
    int32_t (*attachPort)(RTASProcessID process, const RTASPort* port); /* null: the port goes */
    int32_t (*idle)(RTASProcessID process, uint32_t* answer);
    int32_t (*drawView)(RTASProcessID process, const RTASRect* area);
    int32_t (*clickView)(RTASProcessID process, int16_t h, int16_t v);
    int32_t (*highlightControl)(RTASProcessID process, int32_t kind, int16_t a, int16_t b);
    int32_t (*controlAtPoint)(RTASProcessID process, int16_t h, int16_t v, int32_t* controlIndex);
    int32_t (*updateControlView)(RTASProcessID process, int32_t controlIndex);
} RTASPlugInTable;

/* The bundle's two exports. NewMachOPlugIn builds the group (once per load;
 * a second call answers the same table) and keeps the callbacks, which must
 * outlive the group; it answers null when the group cannot be made.
 * CloseMachOPlugIn deletes every process left and the group. */
typedef const RTASPlugInTable* (*RTASNewMachOPlugInProc)(const RTASHostCallbacks* host);
typedef void (*RTASCloseMachOPlugInProc)(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(RTASChunkHeader) == RTAS_CHUNK_HEADER_BYTES, "chunk header is 56 bytes");
static_assert(offsetof(RTASChunkHeader, chunkID) == 8 && offsetof(RTASChunkHeader, name) == 16);
static_assert(sizeof(RTASMIDIEvent) == 16, "MIDI records are 16 bytes");
static_assert(offsetof(RTASMIDIEvent, bytes) == 8 && offsetof(RTASMIDIEvent, now) == 12);
static_assert(sizeof(RTASScheduleRecord) == 16 && offsetof(RTASScheduleRecord, value) == 0);
static_assert(sizeof(RTASRect) == 8);
static_assert(sizeof(RTASPort) == 24 && offsetof(RTASPort, window) == 8 && offsetof(RTASPort, bounds) == 16);
#else
_Static_assert(sizeof(RTASChunkHeader) == RTAS_CHUNK_HEADER_BYTES, "chunk header is 56 bytes");
_Static_assert(sizeof(RTASMIDIEvent) == 16, "MIDI records are 16 bytes");
#endif

#endif
