// The arpeggiator plug-in: option string, parameters, echoes, defaults and
// the per-block event loop around vantor::Arpeggiator.
#include "ArpeggiatorPlugin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "NumericGuards.h"
#include "PluginEvents.h"

namespace raro {

namespace {

constexpr int32_t kAllSoundOff = 120;
constexpr int32_t kAllNotesOff = 123;
constexpr uint32_t kCapabilities = 4;
constexpr int32_t kTempoParam = 5;
constexpr int32_t kActiveParam = 15;
constexpr int32_t kLastParam = ArpeggiatorPlugin::kParamCount - 1;

// Reads an option value as a decimal integer: optional sign and leading
// digits, 0 when there are none, held within 32 bits.
int32_t readOptionInt(const std::string& s) {
    errno = 0;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t clampNote(int32_t n) { return std::clamp(n, 0, 127); }

// A note event (note-on or note-off, any channel) as the arpeggiator and
// the engine take it: a note 0..127 and a velocity 0..1. A note outside is
// no key: the event is dropped. A velocity beyond the range is clamped (a
// note-on clamped to 0 is a release, as MIDI has it); one that is not a
// number drops a note-on and is 0 on a note-off, so no release is lost.
// Answers false for an event to drop.
bool admitNote(sdk::HDMIDIEvent& e) {
    // Clears the channel nibble, so 0x93 is judged as 0x90.
    const int32_t kind = e.status & ~0x0F;
    if (e.status < 0 || e.status > 0xFF || (kind != sdk::kNoteOnStatus && kind != sdk::kNoteOffStatus)) return true;
    if (e.data1 < 0 || e.data1 > 127) return false;
    // Only NaN differs from itself. The test must precede the clamp, because std::clamp hands NaN
    // back unchanged.
    if (!(e.value == e.value)) {
        if (kind == sdk::kNoteOnStatus) return false;
        e.value = 0.0f;
    }
    e.value = std::clamp(e.value, 0.0f, 1.0f);
    return true;
}

// Appends to an output list, dropping what does not fit in its 1024 events.
void append(sdk::HDMIDIEvents* out, const sdk::HDMIDIEvent& e) {
    if (out->numEvents < sdk::kMaxHDMIDIEvents) out->events[out->numEvents++] = e;
}

// A passing event leaves at its frame held inside the block.
void appendAt(sdk::HDMIDIEvents* out, const sdk::HDMIDIEvent& e, uint32_t frame, uint32_t frames) {
    sdk::HDMIDIEvent copy = e;
    // In a block of 64 frames, an event held at frame 64 leaves at 63. With no frames there is no
    // last frame to move to, and the frame stays as it is.
    copy.frameOffset = static_cast<int32_t>(frames > 0 && frame >= frames ? frames - 1 : frame);
    append(out, copy);
}

}  // namespace

// Cuts at each delimiter and appends to out without clearing it. "low:36|high:60" split at '|'
// gives "low:36" and "high:60", which init then splits at ':'.
void PSimpleStringTokenizer2(const char* text, char delimiter, std::vector<std::string>& out) {
    if (!text) return;
    const char* start = text;
    const char* p = text;
    bool any = false;
    for (; *p; ++p) {
        if (*p == delimiter) {
            out.emplace_back(start, static_cast<size_t>(p - start));
            start = p + 1;
            any = true;
        }
    }
    if (any && *start) out.emplace_back(start);
}

ArpeggiatorPlugin::ArpeggiatorPlugin(sdk::Host* h) : EffectPlugin(h) {
    std::memset(&defaultEvents, 0, sizeof defaultEvents);
    defaultEvents.numEvents = kParamCount;
    capabilities = kCapabilities;
    numMIDIIns = 1;
    numMIDIOuts = 1;
}

ArpeggiatorPlugin::~ArpeggiatorPlugin() = default;

// Options are read before buildDefaults runs, because the default events carry controller numbers
// shifted by paramOffset: with p_offset 20, the tempo default is sent as controller 25.
bool ArpeggiatorPlugin::init(const char* text, const char*) {
    if (text) {
        int32_t low = 0, high = 127;
        std::vector<std::string> pieces;
        // A text without '|' yields no pieces, so a single option needs a closing bar, as in
        // "low:36|".
        PSimpleStringTokenizer2(text, '|', pieces);
        for (const std::string& piece : pieces) {
            std::vector<std::string> kv;
            PSimpleStringTokenizer2(piece.c_str(), ':', kv);
            // Skips whatever is not exactly one key and one value: "low:" gives one part and
            // "low:1:2" gives three. When a key is repeated, the last value wins.
            if (kv.size() != 2) continue;
            const int32_t v = readOptionInt(kv[1]);
            if (kv[0] == "low")
                low = v;
            else if (kv[0] == "high")
                high = v;
            else if (kv[0] == "p_offset")
                paramOffset = std::min(v, INT32_MAX - kLastParam);  // paramOffset + 15 stays in range
            else if (kv[0] == "active")
                activeCC = v;
        }
        arpeggiator.setBounds(clampNote(low), clampNote(high));
    }
    buildDefaults();
    return true;
}

void ArpeggiatorPlugin::buildDefaults() {
    std::memset(&defaultEvents, 0, sizeof defaultEvents);
    defaultEvents.numEvents = kParamCount;
    ownTempo = static_cast<float>(arpeggiator.getTempo());
    const vantor::Arpeggiator& a = arpeggiator;
    const float values[kParamCount] = {
        static_cast<float>(a.getMode()),
        static_cast<float>(a.getPlayMode()),
        static_cast<float>(a.getEventRatioPPQ()),
        0.0f,
        static_cast<float>(a.getGateLengthRatio()),
        ownTempo,
        static_cast<float>(a.getOctaveRange()),
        static_cast<float>(a.getVelocityMode()),
        a.getSequenceBased() ? 1.0f : 0.0f,
        a.getSyncToHost() ? 1.0f : 0.0f,
        a.getOneNoteRepeat() ? 1.0f : 0.0f,
        0.0f,
        0.0f,
        0.0f,
        static_cast<float>(a.getSwing()),
        a.getActive() ? 1.0f : 0.0f,
    };
    for (int32_t i = 0; i < kParamCount; ++i) {
        // The slots keep their place in the list, so entry i still belongs to parameter i and
        // numEvents stays 16.
        if (i >= 11 && i <= 13) continue;  // no parameter: left all zero
        defaultEvents.events[i] = sdk::controllerEvent(paramOffset + i, values[i]);
    }
}

void ArpeggiatorPlugin::start() {}
void ArpeggiatorPlugin::stop() {}

void ArpeggiatorPlugin::setDSPInfo(sdk::DSPInfo* info) {
    // The base call goes first, since the next line takes the rate from dspInfo and not from info.
    EffectPlugin::setDSPInfo(info);
    arpeggiator.setSampleRate(dspInfo.sampleRate);
}

void ArpeggiatorPlugin::getDefaults(sdk::HDMIDIEvents* events) {
    if (events) std::memcpy(events, &defaultEvents, sizeof defaultEvents);
}

int ArpeggiatorPlugin::getChunk(void**) { return 0; }
void ArpeggiatorPlugin::setChunk(unsigned char*, unsigned int) {}

void ArpeggiatorPlugin::echo(int32_t controller, float value) {
    // push refuses a new element when the ring is full, so room is made first. Of nine echoes
    // queued between two blocks, the last eight survive, and with them the newest values.
    if (echoQueue.full()) echoQueue.pop();  // the oldest echo gives way
    echoQueue.push(sdk::controllerEvent(controller, value));
}

// Used by process when the switch controller lies above the parameter numbers. The echo goes to
// the controller the caller names and carries the state read back from the arpeggiator.
// setParameter does the reverse for parameter 15 and echoes to activeCC.
void ArpeggiatorPlugin::switchActive(float v, int32_t echoController) {
    arpeggiator.setActive(v > 0.0f);
    echo(echoController, arpeggiator.getActive() ? 1.0f : 0.0f);
}

void ArpeggiatorPlugin::setParameter(int32_t index, float v) {
    vantor::Arpeggiator& a = arpeggiator;
    switch (index) {
        // Casting a float that is NaN or outside the int32_t range is undefined, so the integer
        // parameters go through truncToInt32.
        case 0: a.setMode(truncToInt32(v)); break;
        case 1: a.setPlayMode(truncToInt32(v)); break;
        case 2: a.setEventRatioPPQ(v); break;
        case 4: a.setGateLengthRatio(v); break;
        case kTempoParam:
            if (a.getSyncToHost()) {
                // The host's tempo rules: the change is refused and answered.
                echo(paramOffset + kTempoParam, static_cast<float>(a.getTempo()));
            } else if (v == v) {
                // Kept apart from the arpeggiator's tempo, which the host overwrites while sync is
                // on. Parameter 9 restores this value when sync ends.
                ownTempo = v;
                a.setTempo(v);
            }
            break;
        case 6: a.setOctaveRange(truncToInt32(v)); break;
        case 7: a.setVelocityMode(truncToInt32(v)); break;
        // The on/off parameters 8, 9 and 10 are on at exactly 1; 0.5 counts as off. Parameter 15
        // is on for anything above 0.
        case 8: a.setSequenceBased(v == 1.0f); break;
        case 9:
            a.setSyncToHost(v == 1.0f);
            // With an own tempo of 120 and a host at 140, leaving sync sets 120 again and echoes
            // it, so the displayed tempo follows.
            if (v != 1.0f) {
                a.setTempo(ownTempo);
                echo(paramOffset + kTempoParam, ownTempo);
            }
            break;
        case 10: a.setOneNoteRepeat(v == 1.0f); break;
        case 14: a.setSwing(v); break;
        case kActiveParam:
            a.setActive(v > 0.0f);
            if (activeCC >= 0) echo(activeCC, a.getActive() ? 1.0f : 0.0f);
            break;
        default: break;
    }
}

void ArpeggiatorPlugin::process(float**, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out,
                                const sdk::SyncInfo* sync) {
    // Returning here leaves the queued echoes in place for the next block that has an output list.
    if (!out) return;
    // Cleared before the input is read, so in and out must be different lists.
    out->numEvents = 0;
    const uint32_t nframes = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    vantor::Arpeggiator& a = arpeggiator;

    // Sends the echoes queued since the last drain. Those caused by controllers in the loop below
    // wait for the next block.
    while (!echoQueue.empty()) {
        append(out, echoQueue.front());
        echoQueue.pop();
    }

    // Host tempo and position are taken once per block, before any event, so a sync switch
    // arriving in this block first reads them in the next one. ownTempo is left alone, and the
    // tempo is echoed only when it changed.
    if (sync && a.getSyncToHost()) {
        if (a.getTempo() != sync->tempo) {
            a.setTempo(sync->tempo);
            append(out, sdk::controllerEvent(paramOffset + kTempoParam, static_cast<float>(a.getTempo())));
        }
        a.setPPQPosSynced(sync->ppqPos);
    }

    // Moves what the arpeggiator queued to the output, each at its frame.
    auto drain = [&]() {
        const uint64_t n = a.getNbEvents();
        for (uint64_t k = 0; k < n; ++k) {
            int status = 0, note = 0;
            float value = 0;
            unsigned offset = 0;
            if (!a.getNextEvent(status, note, value, offset)) break;
            sdk::HDMIDIEvent e;
            std::memset(&e, 0, sizeof e);
            e.status = status;
            e.data1 = note;
            e.value = value;
            if (nframes > 0 && offset >= nframes) offset = nframes - 1;
            e.frameOffset = static_cast<int32_t>(offset);
            append(out, e);
        }
    };

    uint32_t last = 0;
    // The count comes from outside and is capped at the array's 1024 entries, so the loop cannot
    // read past the list.
    const uint64_t count = in ? std::min<uint64_t>(in->numEvents, sdk::kMaxHDMIDIEvents) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        sdk::HDMIDIEvent ev = in->events[i];
        // Offsets come from outside: held within [last, frames].
        const int64_t f64 = std::clamp<int64_t>(ev.frameOffset, last, nframes);
        const uint32_t f = static_cast<uint32_t>(f64);
        // The clock is brought up to the event's frame before the event takes effect, and the
        // notes due by then are drained first. Applying the event earlier would let a key change
        // affect notes that precede it.
        if (f > last) {
            a.setElapsedSamples(f - last, last, nframes);
            last = f;
        }
        drain();

        if (!admitNote(ev)) continue;
        // A note-on with velocity 0 fails this test and is handled as a release below. The whole
        // status is compared, so a note with other channel bits than the constant is passed on
        // untouched.
        if (ev.status == sdk::kNoteOnStatus && ev.value != 0.0f) {
            if (a.isActive() && a.inBounds(ev.data1)) {
                a.addElem(ev.data1, ev.value);
                continue;
            }
        } else if (ev.status == sdk::kNoteOffStatus || ev.status == sdk::kNoteOnStatus) {
            // Only a release that removeElem accepts is swallowed. Any other is passed on, so a
            // key whose note-on went through while the arpeggiator was inactive still gets its
            // note-off.
            if (a.isActive() && a.inBounds(ev.data1) && a.removeElem(ev.data1, f)) continue;
        } else if (ev.status == sdk::kControllerStatus) {
            const int32_t number = ev.data1;
            // Both controllers also stay in the stream: they are still matched against the
            // parameters below and then passed on.
            if (number == kAllSoundOff || number == kAllNotesOff) a.allNoteOff();
            if (activeCC >= 0 && number == activeCC) {
                if (activeCC <= kLastParam)
                    setParameter(activeCC, ev.value);
                else
                    switchActive(ev.value, paramOffset + kActiveParam);
            } else {
                // Subtracted in 64 bits, because a large negative paramOffset would overflow 32.
                const int64_t index = static_cast<int64_t>(number) - paramOffset;
                if (index >= 0 && index <= kLastParam) setParameter(static_cast<int32_t>(index), ev.value);
            }
        }
        appendAt(out, ev, f, nframes);
    }
    // Runs the clock over the rest of the block, also when there were no events. After a last
    // event at frame 100 of 512, that is 412 samples starting at 100.
    a.setElapsedSamples(nframes - last, last, nframes);
    drain();
}

}  // namespace raro
