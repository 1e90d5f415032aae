/*
 * Carries the engine's calls on a plain record to the C++ plug-in object behind it. The Plugin
 * constructor fills that record with the entry functions and a pointer to the object. Each entry
 * recovers the object from the record, checks whether it is a source or an effect, and calls the
 * matching operation. Exceptions end in the entries.
 */
#include "KeltPlugin.h"

namespace vantor {
namespace KELTPluginSDK {

namespace {

constexpr double kDefaultRate = 44100.0;
constexpr int kDefaultBlock = 256;

// Opcodes each kind of plug-in answers. The engine sends each opcode only to
// its kind; anything else would reach the wrong virtual operation, so it is
// ignored here.
bool sourceTakes(int opcode) {
    // plugin_dispatch1 handles init and idle before it asks here, so just the two session opcodes
    // go on to dispatchSource.
    return opcode == PLUGIN_OP_INIT || opcode == PLUGIN_OP_IDLE || opcode == PLUGIN_OP_START_SESSION ||
           opcode == PLUGIN_OP_END_SESSION;
}

bool effectTakes(int opcode) {
    // This is a range test, so an opcode numbered above PLUGIN_OP_LAST is ignored even if
    // dispatchEffect has a case for it.
    return opcode >= PLUGIN_OP_INIT && opcode <= PLUGIN_OP_LAST && opcode != PLUGIN_OP_START_SESSION &&
           opcode != PLUGIN_OP_END_SESSION;
}

void dispatchSource(SourcePlugin* s, int opcode, void* data, int* value) {
    switch (opcode) {
        case PLUGIN_OP_START_SESSION:
            // The value argument carries a text pointer for this opcode, not an integer.
            s->startSession(static_cast<RenderingSession*>(data), reinterpret_cast<const char*>(value));
            break;
        case PLUGIN_OP_END_SESSION:
            s->endSession(static_cast<RenderingSession*>(data));
            break;
        default:
            break;
    }
}

void dispatchEffect(EffectPlugin* e, int opcode, void* data, int* value) {
    switch (opcode) {
        case PLUGIN_OP_SET_DSP_INFO:
            e->setDSPInfo(static_cast<DSPInfo*>(data));
            break;
        case PLUGIN_OP_GET_NUM_AUDIO_INS:
            if (value) *value = e->getNumAudioIns();
            break;
        case PLUGIN_OP_GET_NUM_AUDIO_OUTS:
            if (value) *value = e->getNumAudioOuts();
            break;
        case PLUGIN_OP_GET_NUM_MIDI_INS:
            if (value) *value = e->getNumMIDIIns();
            break;
        case PLUGIN_OP_GET_NUM_MIDI_OUTS:
            if (value) *value = e->getNumMIDIOuts();
            break;
        case PLUGIN_OP_CAPABLE_OF:
            // Here value is the input, the bits asked about, and the answer goes out through data;
            // the count opcodes above answer through value.
            if (data && value) *static_cast<int*>(data) = e->capableOf(static_cast<unsigned int>(*value)) ? 1 : 0;
            break;
        case PLUGIN_OP_START:
            e->start();
            break;
        case PLUGIN_OP_STOP:
            e->stop();
            break;
        case PLUGIN_OP_GET_DEFAULTS:
            e->getDefaults(static_cast<HDMIDIEvents*>(data));
            break;
        case PLUGIN_OP_GET_CHUNK:
            // data points to where the effect puts the chunk's address; the size comes back
            // through value.
            if (value) *value = e->getChunk(static_cast<void**>(data));
            break;
        case PLUGIN_OP_SET_CHUNK:
            if (value) e->setChunk(static_cast<unsigned char*>(data), static_cast<unsigned int>(*value));
            break;
        case PLUGIN_OP_GET_PARAMETER_DETAILS:
            // value is really the details record to fill, and data receives 1 or 0.
            if (data)
                *static_cast<int*>(data) =
                    e->getParameterDetails(reinterpret_cast<ParameterDetails*>(value)) ? 1 : 0;
            break;
        case PLUGIN_OP_SET_CUSTOM_DATA_PTR:
            if (value) e->setCustomDataPtr(static_cast<unsigned char*>(data), static_cast<unsigned int>(*value));
            break;
        case PLUGIN_OP_SET_IO_CONFIG:
            e->setIOConfig(static_cast<ChannelInfo*>(data), value);
            break;
        default:
            break;
    }
}

}  // namespace

// --- Plugin ---

Plugin::Plugin(Host* h) : host(h), pluginStruct{} {
    pluginStruct.version = kPluginStructVersion;
    pluginStruct.dispatch = plugin_dispatch1;
    pluginStruct.process = plugin_process;
    // Stays null for effects; the SourcePlugin constructor sets it once this base constructor is
    // done.
    pluginStruct.render = nullptr;
    pluginStruct.object = this;
}

Plugin::~Plugin() = default;

void Plugin::idle() {}

// --- EffectPlugin ---

EffectPlugin::EffectPlugin(Host* h)
    : Plugin(h), dspInfo{}, capabilities(0), numAudioIns(0), numAudioOuts(0), numMIDIIns(0), numMIDIOuts(0) {
    // Usable settings until the first setDSPInfo: a block of 256 frames at 44100 Hz lasts about
    // 5.8 ms.
    dspInfo.sampleRate = kDefaultRate;
    dspInfo.sampleRateInt = static_cast<int32_t>(kDefaultRate);
    dspInfo.samplePeriod = 1.0 / kDefaultRate;
    dspInfo.blockSize = kDefaultBlock;
    dspInfo.blockDuration = kDefaultBlock / kDefaultRate;
    dspInfo.blockSizeInverse = 1.0 / kDefaultBlock;
}

void EffectPlugin::start() {}
void EffectPlugin::stop() {}

void EffectPlugin::setDSPInfo(DSPInfo* info) {
    if (!info) return;
    // The derived fields are copied as sent, not recomputed, so the sender must keep them
    // consistent with the rate and block size. A null record leaves the earlier settings in place.
    dspInfo.sampleRate = info->sampleRate;
    dspInfo.sampleRateInt = info->sampleRateInt;
    dspInfo.samplePeriod = info->samplePeriod;
    dspInfo.blockSize = info->blockSize;
    dspInfo.blockDuration = info->blockDuration;
    dspInfo.blockSizeInverse = info->blockSizeInverse;
    for (int i = 0; i < 5; ++i) dspInfo.flags[i] = info->flags[i];
}

// True only if every requested bit is set: with capabilities 6, asking for 2 succeeds, while 3
// fails because 3 & 6 is 2. Asking for 0 succeeds.
bool EffectPlugin::capableOf(unsigned int bits) { return (bits & capabilities) == bits; }

bool EffectPlugin::getParameterDetails(ParameterDetails*) { return false; }

void EffectPlugin::setIOConfig(ChannelInfo*, int* answer) {
    if (answer) *answer = 0;
}

void EffectPlugin::setCustomDataPtr(unsigned char*, unsigned int) {}

// --- SourcePlugin ---

SourcePlugin::SourcePlugin() : Plugin(nullptr) { pluginStruct.render = plugin_render; }

// The constructor passes a null host, so host is null until this call.
void SourcePlugin::setHost(Host* h) { host = h; }

// --- entries ---

void plugin_dispatch1(PluginStruct* record, PluginOpcodes1 opcode, void* data, int* value) {
    Plugin* p = Plugin::fromRecord(record);
    if (!p) return;
    const int op = static_cast<int>(opcode);
    try {
        if (op == PLUGIN_OP_INIT) {
            p->init(static_cast<const char*>(data), reinterpret_cast<const char*>(value));
        } else if (op == PLUGIN_OP_IDLE) {
            p->idle();
        } else if (p->isSource()) {
            // isSource chooses the static_cast, so its answer must match the class the object
            // really derives from.
            if (sourceTakes(op)) dispatchSource(static_cast<SourcePlugin*>(p), op, data, value);
        } else if (effectTakes(op)) {
            dispatchEffect(static_cast<EffectPlugin*>(p), op, data, value);
        }
    } catch (...) {
        // Nothing may unwind into the engine.
    }
}

void plugin_process(PluginStruct* record, float** channels, int frames, HDMIDIEvents* in, HDMIDIEvents* out,
                    const SyncInfo* sync) {
    Plugin* p = Plugin::fromRecord(record);
    // A source is turned away because the cast below would treat it as an effect.
    if (!p || p->isSource()) return;
    try {
        static_cast<EffectPlugin*>(p)->process(channels, frames, in, out, sync);
    } catch (...) {
    }
}

int plugin_render(PluginStruct* record, RenderingSession* session, int frames) {
    Plugin* p = Plugin::fromRecord(record);
    if (!p || !p->isSource()) return 0;
    try {
        return static_cast<SourcePlugin*>(p)->render(session, frames) ? 1 : 0;
    } catch (...) {
        // An exception gives the same 0 as a null object, an effect, or a render that returns
        // false.
        return 0;
    }
}

}  // namespace KELTPluginSDK
}  // namespace vantor
