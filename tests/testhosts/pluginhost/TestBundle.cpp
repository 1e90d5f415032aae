// A small plug-in bundle for the host's tests: a sine source and a gain
// effect that behave well by default and commit one fault on request.
//
// Source "com.Test.Tone": a sine of 0.5 at the voice's frequency. The
// session text names a fault: "overrun-output", "overrun-scratch",
// "overrun-session", "engine-bytes", "start-writes-engine" (at session
// start), "alloc", "nan", "allowed-writes"
// (writes only the fields a plug-in may write), "end:N" (ends after N frames),
// "mod-amp" (amplitude from modulation input 0). It copies what it was given
// into its plug-in area (see ToneState) so the tests can see it.
//
// Effect "com.Test.Gain": 2 in, 2 out; multiplies by the value of
// controller 7 (default 0.5); passes every input event on with data1 + 1;
// a custom data block of kind 0xF113 makes it load the named audio file
// through the host and add its first channel to channel 0. The init text
// names a fault: "nan", "overrun", "alloc", "events", "spill" (an event
// written past the list's 1024), "late" (an event stamped past the block).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KeltPluginInterface.h"
#include "TestBundleState.h"

using namespace vantor::KELTPluginSDK;

namespace {

void* volatile gSink;  // keeps a deliberate allocation from being optimised away

ToneState* state(RenderingSession* s) { return reinterpret_cast<ToneState*>(s->pluginArea); }

struct Tone {
    PluginStruct record;
    Host* host;
};

struct Gain {
    PluginStruct record;
    Host* host;
    DSPInfo dsp;
    float gain = 0.5f;
    char fault[32] = {};
    HostAudioFile file;
    bool haveFile = false;
    std::size_t filePos = 0;
};

void toneDispatch(PluginStruct* r, PluginOpcodes1 op, void* data, int* value) {
    (void)r;
    if (op == PLUGIN_OP_START_SESSION) {
        auto* s = static_cast<RenderingSession*>(data);
        ToneState* st = state(s);
        std::memset(st, 0, sizeof *st);
        const char* text = reinterpret_cast<const char*>(value);
        st->textWasNull = text == nullptr;
        if (text) std::strncpy(st->text, text, sizeof st->text - 1);
        if (std::strncmp(st->text, "end:", 4) == 0) st->endAfter = std::atol(st->text + 4);
        CustomDataBlock* b = s->customData;
        if (b) {
            st->customKind = customDataKind(b);
            if (st->customKind == CUSTOM_DATA_KIND_BYTES) {
                st->customLength = customDataLength(b);
                std::memcpy(st->customHead, customDataBytes(b), st->customLength < 8 ? st->customLength : 8);
            }
        }
        for (int i = 0; i < 4; ++i) st->modSeen[i] = s->modInputs[i] ? *s->modInputs[i] : -1.0f;
        s->started = 1;
        s->auxPhase = 0;
        if (std::strcmp(st->text, "start-writes-engine") == 0) s->engine0[3] = 7;
    }
}

int toneRender(PluginStruct*, RenderingSession* s, int frames) {
    ToneState* st = state(s);
    float* out = s->output;
    float* scratch = s->scratch;
    const char* f = st->text;
    double amp = std::strcmp(f, "mod-amp") == 0 ? *s->modInputs[0] : 0.5;
    double w = 2.0 * M_PI * 261.6255653006 * s->pitchRatio / s->sampleRate;
    std::memset(scratch, 0, (static_cast<std::size_t>(frames) + 16) * sizeof(float));
    int ends = -1;
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amp * std::sin(w * static_cast<double>(st->done)));
        ++st->done;
        if (st->endAfter > 0 && st->done >= st->endAfter && ends < 0) ends = i;
    }
    if (std::strcmp(f, "overrun-output") == 0) out[frames] = 1.0f;
    if (std::strcmp(f, "overrun-scratch") == 0) scratch[frames + 16] = 1.0f;
    if (std::strcmp(f, "overrun-session") == 0) reinterpret_cast<unsigned char*>(s)[kRenderingSessionMinSize] = 1;
    if (std::strcmp(f, "engine-bytes") == 0) s->engine6[2] ^= 0xFF;  // byte 200
    if (std::strcmp(f, "nan") == 0) out[frames / 2] = std::nanf("");
    if (std::strcmp(f, "alloc") == 0) {
        gSink = std::malloc(32);
        std::free(gSink);
    }
    if (std::strcmp(f, "allowed-writes") == 0) {
        s->startOffset = 0;
        s->auxPhase += 1.0;
        s->started = 1;
    }
    return ends >= 0 ? 0 : 1;
}

void gainDispatch(PluginStruct* r, PluginOpcodes1 op, void* data, int* value) {
    auto* g = static_cast<Gain*>(r->object);
    switch (op) {
        case PLUGIN_OP_INIT:
            if (data) std::strncpy(g->fault, static_cast<const char*>(data), sizeof g->fault - 1);
            break;
        case PLUGIN_OP_SET_DSP_INFO: std::memcpy(&g->dsp, data, sizeof g->dsp); break;
        case PLUGIN_OP_GET_NUM_AUDIO_INS:
        case PLUGIN_OP_GET_NUM_AUDIO_OUTS: *value = 2; break;
        case PLUGIN_OP_GET_NUM_MIDI_INS:
        case PLUGIN_OP_GET_NUM_MIDI_OUTS: *value = 1; break;
        case PLUGIN_OP_CAPABLE_OF: *static_cast<int*>(data) = (*value & ~4) == 0 ? 1 : 0; break;
        case PLUGIN_OP_GET_DEFAULTS: {
            auto* ev = static_cast<HDMIDIEvents*>(data);
            std::memset(ev, 0, sizeof *ev);
            ev->numEvents = 1;
            ev->events[0].status = 0xB0;
            ev->events[0].data1 = 7;
            ev->events[0].value = 0.5f;
            break;
        }
        case PLUGIN_OP_GET_CHUNK: *value = 0; break;
        case PLUGIN_OP_SET_CUSTOM_DATA_PTR: {
            auto* b = static_cast<CustomDataBlock*>(data);
            if (customDataKind(b) != CUSTOM_DATA_KIND_FILE || !*customDataChangedFlag(b)) break;
            *customDataChangedFlag(b) = 0;
            if (g->haveFile) g->host->callback(g->host, HOST_OP_RELEASE_AUDIO_FILE, 0, &g->file);
            std::memset(&g->file, 0, sizeof g->file);
            g->file.version = 1;
            g->file.path = customDataPath(b);
            g->file.sampleRate = g->dsp.sampleRate;
            g->host->callback(g->host, HOST_OP_LOAD_AUDIO_FILE, 0, &g->file);
            g->file.path = nullptr;  // the block is the engine's
            g->haveFile = g->file.loaded != 0;
            g->filePos = 0;
            break;
        }
        default: break;
    }
}

void gainProcess(PluginStruct* r, float** ch, int frames, HDMIDIEvents* in, HDMIDIEvents* out, const SyncInfo*) {
    auto* g = static_cast<Gain*>(r->object);
    if (in) {
        for (uint64_t i = 0; i < in->numEvents && i < kMaxHDMIDIEvents; ++i)
            if (in->events[i].status == 0xB0 && in->events[i].data1 == 7) g->gain = in->events[i].value;
    }
    if (out) {
        out->numEvents = 0;
        for (uint64_t i = 0; in && i < in->numEvents && i < kMaxHDMIDIEvents; ++i) {
            out->events[out->numEvents] = in->events[i];
            out->events[out->numEvents].data1 += 1;
            ++out->numEvents;
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) ch[c][i] *= g->gain;
    if (g->haveFile) {
        for (int i = 0; i < frames && g->filePos < g->file.numFrames; ++i) ch[0][i] += g->file.channels[0][g->filePos++];
    }
    if (std::strcmp(g->fault, "nan") == 0 && frames > 0) ch[1][0] = std::nanf("");
    if (std::strcmp(g->fault, "overrun") == 0) ch[1][frames] = 2.0f;
    if (std::strcmp(g->fault, "alloc") == 0) {
        gSink = ::operator new(64);
        ::operator delete(gSink);
    }
    if (std::strcmp(g->fault, "events") == 0 && out) out->numEvents = 2000;
    if (std::strcmp(g->fault, "spill") == 0 && out) {
        HDMIDIEvent e{};
        e.status = 0x90;
        std::memcpy(reinterpret_cast<unsigned char*>(out) + sizeof(HDMIDIEvents), &e, sizeof e);
    }
    if (std::strcmp(g->fault, "late") == 0 && out) {
        out->events[0] = HDMIDIEvent{};
        out->events[0].status = 0x90;
        out->events[0].frameOffset = frames;
        out->numEvents = 1;
    }
}

void toneProcess(PluginStruct*, float**, int, HDMIDIEvents*, HDMIDIEvents*, const SyncInfo*) {}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getNumKeltPlugins(void) { return 2; }

__attribute__((visibility("default"))) int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info) {
    static const char* ids[] = {"com.Test.Tone", "com.Test.Gain"};
    static const char* names[] = {"Tone", "Gain"};
    if (index > 1) return 1;
    std::strcpy(info->id, ids[index]);
    std::strcpy(info->name, names[index]);
    std::strcpy(info->menuPath, "Test\t");
    std::strcat(info->menuPath, names[index]);
    return 0;
}

__attribute__((visibility("default"))) PluginStruct* newInstance(const char* id, Host* host) {
    if (std::strcmp(id, "com.Test.Tone") == 0) {
        auto* t = new Tone();
        t->host = host;
        t->record = {kPluginStructVersion, 0, toneDispatch, toneProcess, toneRender, t};
        return &t->record;
    }
    if (std::strcmp(id, "com.Test.Gain") == 0) {
        auto* g = new Gain();
        g->host = host;
        g->record = {kPluginStructVersion, 0, gainDispatch, gainProcess, nullptr, g};
        return &g->record;
    }
    return nullptr;
}

__attribute__((visibility("default"))) void deleteInstance(PluginStruct* record) {
    if (!record || !record->object) return;
    if (record->render) {
        delete static_cast<Tone*>(record->object);
    } else {
        auto* g = static_cast<Gain*>(record->object);
        if (g->haveFile) g->host->callback(g->host, HOST_OP_RELEASE_AUDIO_FILE, 0, &g->file);
        delete g;
    }
}

}  // extern "C"
