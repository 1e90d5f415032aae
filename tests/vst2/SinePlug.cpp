// A small instrument on our VST 2 layer, for the tests only: a sine per held
// note, one parameter (level) kept in a chunk, and an X11 editor that opens
// a coloured child window inside the host's window.
//
// Besides playing, it answers the vendor-specific index 'info' with what it
// learnt from the host (product, capability, process level, tempo), echoes
// every note-on back to the host, and throws from the vendor-specific index
// 'thrw', so the tests can see the layer's services and guards at work.
#include <X11/Xlib.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/AudioEffectX.h"

namespace {

// MIDI events arrive through processEvents, which copies them into a fixed queue. processReplacing
// then walks that queue frame by frame, lets handle start or stop voices, and mixes the active
// voices into both outputs. The same call notes the process level and tempo that vendorSpecific
// later reports, so a block has to run before those two mean anything. Queue, voices and echo
// storage sit inside the object, so a block needs no allocation here. resume refreshes the sample
// rate from which new voices take their step.
constexpr int kVoices = 16;
constexpr int kPending = 512;
constexpr VstInt32 kInfoIndex = 0x696E666F;   // 'info'
constexpr VstInt32 kThrowIndex = 0x74687277;  // 'thrw'

// Saved as raw memory: a four-byte tag and a four-byte float, eight bytes together, in the
// machine's own byte order.
struct Chunk {
    char magic[4];
    float level;
};

class SineEditor : public AEffEditor {
public:
    explicit SineEditor(AudioEffect* effect) : AEffEditor(effect) {
        // ERect runs top, left, bottom, right, so this is 200 wide and 120 high.
        rect_ = {0, 0, 120, 200};
    }
    ~SineEditor() override { close(); }

    bool getRect(ERect** rect) override {
        *rect = &rect_;
        return true;
    }
    bool open(void* ptr) override {
        // A second open without a close in between would otherwise lose the old connection and
        // window.
        close();
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        Window parent = static_cast<Window>(reinterpret_cast<uintptr_t>(ptr));
        child_ = XCreateSimpleWindow(display_, parent, 0, 0, rect_.right, rect_.bottom, 0, 0, 0x3366CC);
        XStoreName(display_, child_, "sineplug editor");
        XMapWindow(display_, child_);
        // Xlib buffers requests; the sync makes the server handle them before open returns, so the
        // host finds the child already there.
        XSync(display_, False);
        systemWindow = ptr;
        return true;
    }
    void close() override {
        // display_ doubles as the "is open" mark, so closing twice, or closing after a failed
        // open, does nothing.
        if (display_) {
            XDestroyWindow(display_, child_);
            XCloseDisplay(display_);
        }
        display_ = nullptr;
        child_ = 0;
        systemWindow = nullptr;
    }
    void idle() override {
        if (!display_) return;
        // The events are read and dropped, which keeps the connection's queue from growing while
        // the editor is open.
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
        }
    }

private:
    ERect rect_;
    Display* display_ = nullptr;
    Window child_ = 0;
};

class SinePlug : public AudioEffectX {
public:
    explicit SinePlug(audioMasterCallback master) : AudioEffectX(master, 1, 1), editor_(this) {
        setUniqueID(0x4B735470);  // 'KsTp'
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing(true);
        programsAreChunks(true);
        isSynth(true);
        setEditor(&editor_);
        std::memset(&echo_, 0, sizeof echo_);
        std::memset(echoStore_, 0, sizeof echoStore_);
    }

    void setParameter(VstInt32 index, float value) override {
        if (index == 0) level_ = value;
    }
    float getParameter(VstInt32 index) override { return index == 0 ? level_ : 0.0f; }
    void getParameterName(VstInt32 index, char* text) override {
        std::snprintf(text, kVstMaxParamStrLen, "%s", index == 0 ? "Level" : "");
    }
    void getProgramName(char* name) override { std::snprintf(name, kVstMaxProgNameLen, "Sine"); }

    // The host gets a pointer into this object, not a copy to free. It stays valid as long as the
    // plug-in does, but the next getChunk writes over the same bytes.
    VstInt32 getChunk(void** data, bool) override {
        std::memcpy(chunk_.magic, "KSPC", 4);
        chunk_.level = level_;
        *data = &chunk_;
        return sizeof chunk_;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override {
        // Size and tag are checked before level_ is touched, so a refused chunk leaves the old
        // level in place. The copy into a local also means data needs no particular alignment.
        Chunk in;
        if (size != sizeof in) return 1;
        std::memcpy(&in, data, sizeof in);
        if (std::memcmp(in.magic, "KSPC", 4) != 0) return 1;
        level_ = in.level;
        return 0;
    }

    bool getEffectName(char* name) override {
        std::snprintf(name, kVstMaxEffectNameLen, "Sine Test");
        return true;
    }
    bool getVendorString(char* text) override {
        std::snprintf(text, kVstMaxVendorStrLen, "Kelt Tests");
        return true;
    }
    bool getProductString(char* text) override {
        std::snprintf(text, kVstMaxProductStrLen, "Sine Test Instrument");
        return true;
    }
    VstInt32 getVendorVersion() override { return 1000; }
    VstInt32 canDo(char* text) override {
        return (std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0) ? 1
                                                                                                            : -1;
    }
    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override {
        if (index < 0 || index >= 2) return false;
        std::snprintf(p->label, kVstMaxLabelLen, "Out %d", index + 1);
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }

    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr, void* ptr, float) override {
        // Comes before the null check on ptr, so a caller can ask for the throw without passing a
        // buffer.
        if (index == kThrowIndex) throw std::runtime_error("asked to throw");
        if (index != kInfoIndex || !ptr) return 0;
        char product[kVstMaxProductStrLen] = {0};
        getHostProductString(product);
        char timeInfo[] = "sendVstTimeInfo";
        // The caller's buffer must hold at least 256 bytes; longer text is cut there.
        std::snprintf(static_cast<char*>(ptr), 256, "product=%s timeinfo=%d level=%d tempo=%g rate=%g", product,
                      canHostDo(timeInfo), lastLevel_, lastTempo_, sampleRate);
        return 1;
    }

    void resume() override {
        updateSampleRate();
        updateBlockSize();
        wantEvents();
    }

    VstInt32 processEvents(VstEvents* events) override {
        // Events past the 512 places in the queue are dropped. Later calls before the next block
        // append behind the earlier ones.
        for (VstInt32 i = 0; i < events->numEvents && pending_ < kPending; ++i) {
            const VstEvent* e = events->events[i];
            // The whole event is copied, so the host's list need not outlive this call. Other
            // event types are skipped.
            if (e && e->type == kVstMidiType) queue_[pending_++] = *reinterpret_cast<const VstMidiEvent*>(e);
        }
        return 1;
    }

    void processReplacing(float** /*inputs*/, float** outputs, VstInt32 frames) override {
        lastLevel_ = getCurrentProcessLevel();
        // With no time information the last known tempo stays.
        if (VstTimeInfo* t = getTimeInfo(kVstTempoValid)) lastTempo_ = t->tempo;
        int next = 0;
        int echoed = 0;
        for (VstInt32 i = 0; i < frames; ++i) {
            // Relies on the queue being in time order. With offsets 10 and then 5, the second
            // event waits behind the first and takes effect at frame 10.
            while (next < pending_ && queue_[next].deltaFrames <= i) {
                const VstMidiEvent& e = queue_[next++];
                handle(e);
                // The status alone decides, so a note-on with velocity 0 is echoed too. Past
                // kEchoes notes still play but are not sent back.
                if ((e.midiData[0] & 0xF0) == 0x90 && echoed < kEchoes) echoStore_[echoed++] = e;
            }
            float sum = 0.0f;
            for (Voice& v : voices_) {
                if (!v.active) continue;
                sum += static_cast<float>(std::sin(v.phase));
                v.phase += v.step;
                // One subtraction is enough while the step stays below a full turn. The highest
                // note, 127, is about 12544 Hz, a step of about 1.8 at 44100.
                if (v.phase > 2 * M_PI) v.phase -= 2 * M_PI;
            }
            // One voice peaks at 0.2 at full level; five in phase would reach 1.0.
            outputs[0][i] = outputs[1][i] = sum * 0.2f * level_;
        }
        while (next < pending_) handle(queue_[next++]);
        pending_ = 0;
        if (echoed > 0) {
            echo_.list.numEvents = echoed;
            // The list's pointers run on past the declared two, into more[].
            char* slots = reinterpret_cast<char*>(&echo_) + offsetof(VstEvents, events);
            for (int i = 0; i < echoed; ++i) {
                VstEvent* e = reinterpret_cast<VstEvent*>(&echoStore_[i]);
                // Copied by byte position because indexing events[] beyond its two declared
                // entries would be outside the array.
                std::memcpy(slots + i * sizeof e, &e, sizeof e);
            }
            sendVstEventsToHost(&echo_.list);
        }
    }

private:
    struct Voice {
        bool active = false;
        int note = 0;
        double phase = 0, step = 0;
    };
    static constexpr int kEchoes = 32;
    // A VstEvents with room for kEchoes pointers.
    struct EchoList {
        VstEvents list;
        VstEvent* more[kEchoes - 2];
    };

    void handle(const VstMidiEvent& e) {
        // midiData holds plain char, so 0x90 may read as a negative int; the masks bring back 0x90
        // and also strip the channel.
        int status = e.midiData[0] & 0xF0, note = e.midiData[1] & 0x7F, velocity = e.midiData[2] & 0x7F;
        if (status == 0x90 && velocity > 0) {
            // The first free voice takes the note. When all sixteen are busy the new note is
            // dropped and none is stolen.
            for (Voice& v : voices_)
                if (!v.active) {
                    v.active = true;
                    v.note = note;
                    v.phase = 0;
                    // Phase advance per sample in radians. Note 81 is 440 * 2^(12/12) = 880 Hz,
                    // about 0.125 at 44100. The step is fixed here, so a later rate change does
                    // not retune a sounding note.
                    v.step = 2 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) / sampleRate;
                    return;
                }
        } else if (status == 0x80 || status == 0x90) {
            // Every voice on this note stops, so one note-off ends a note that was started twice.
            // The sound cuts at once, with no release.
            for (Voice& v : voices_)
                if (v.active && v.note == note) v.active = false;
        }
    }

    SineEditor editor_;
    float level_ = 1.0f;
    Chunk chunk_{};
    Voice voices_[kVoices];
    VstMidiEvent queue_[kPending];
    int pending_ = 0;
    EchoList echo_;
    VstMidiEvent echoStore_[kEchoes];
    VstInt32 lastLevel_ = 0;
    double lastTempo_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    try {
        // A host answering version 0 is refused before anything is built. The catch below turns a
        // failed construction into the same null answer, since an exception must not cross into
        // the host.
        if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        return (new SinePlug(audioMaster))->getAeffect();
    } catch (...) {
        return nullptr;
    }
}
