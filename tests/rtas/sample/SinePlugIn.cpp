// A small instrument on our RTAS library, for the tests: a sine per held
// note, a stereo type and a multi-output type, one chunk of its own (a tuning
// and a label), a bypass and a gain control, and a custom view that opens an
// X11 child window inside the host's plug-in window.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/rtas/CProcess.h"
#include "platform/rtas/CProcessGroup.h"

namespace {

// Only a four-character literal fits the parameter, since the array of five includes the
// terminator. The first character lands in the top byte, so code("SINE") gives 0x53494E45. Going
// through unsigned char keeps a character above 0x7F from sign-extending over the bytes beside it.
constexpr RTASCode code(const char (&s)[5]) {
    return (static_cast<RTASCode>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<RTASCode>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<RTASCode>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<RTASCode>(static_cast<unsigned char>(s[3]));
}

constexpr RTASCode kStateChunk = code("SINE");
constexpr int kMultiOutputs = 8;  // the multi type: main pair and three stereo stems
constexpr int kVoices = 16;

// The chunk's bytes after the record header.
struct SineState {
    uint32_t version;  // 1
    float tuningCents;
    char label[24];
};
// The struct is copied byte for byte into and out of the chunk, so its layout is the saved format:
// 4 + 4 + 24 bytes, no padding. SetChunk refuses any other size, so a new field would shut out
// chunks already saved.
static_assert(sizeof(SineState) == 32);

class SineView : public CCustomView {
public:
    // The child has to go first, because destroying it needs the connection that XCloseDisplay
    // ends.
    ~SineView() override { CloseChild(); if (display_) XCloseDisplay(display_); }

    void OpenChild(WindowRef parent, const Rect& bounds) {
        // Closing first lets the call be repeated without leaving an earlier child behind. It also
        // means a null parent ends with no child at all.
        CloseChild();
        if (!parent) return;
        // The connection is opened once and reused by later calls; CloseChild leaves it open.
        if (!display_) display_ = XOpenDisplay(nullptr);
        if (!display_) {
            std::fprintf(stderr, "SineView: no X display\n");
            return;
        }
        const Rect& f = GetFrame();
        // X refuses a window of zero width or height, so an empty frame still asks for one pixel.
        const int width = std::max(1, f.right - f.left);
        const int height = std::max(1, f.bottom - f.top);
        // The port's bounds may start above or left of the window's corner.
        child_ = XCreateSimpleWindow(display_, parent, -bounds.left, -bounds.top, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, 0, 0x3366CC);
        XStoreName(display_, child_, "SineView");
        XMapWindow(display_, child_);
        // Waits until the server has handled the requests, so the child exists when this returns.
        XSync(display_, False);
    }

    void CloseChild() {
        if (display_ && child_) {
            XDestroyWindow(display_, child_);
            // The sync makes sure the child is gone on return, before the host can go on to take
            // down the parent window.
            XSync(display_, False);
        }
        child_ = 0;
    }

    void DrawView(const Rect* area) override {
        (void)area;
        ++draws;
        if (display_ && child_) {
            // Clearing repaints the window with its background colour. Nothing here reads events
            // from this connection, so the flush is what sends the request.
            XClearWindow(display_, child_);
            XFlush(display_);
        }
    }
    void ClickView(const EventRecord* event) override {
        (void)event;
        ++clicks;
    }

    int draws = 0;
    int clicks = 0;

private:
    Display* display_ = nullptr;
    ::Window child_ = 0;
};

CCustomView* NewSineView() { return new SineView; }

// RenderBlock drives the sound: it takes the buffered events from node_, lets handle() start and
// stop entries of voices_, and sums the running voices. The chunk methods save and restore state_,
// whose tuning handle() reads when a note starts.
class SineProcess : public CEffectProcessRTAS, public PSM_IScheduleNotifySink {
public:
    explicit SineProcess(bool multi) : multi_(multi) {
        AddChunk(kStateChunk, "Sine State", -152);
        state_.version = 1;
        std::snprintf(state_.label, sizeof state_.label, "plain");
    }

    ~SineProcess() override {
        // If the connection is not open or does not close, node_ is left to the member destruction
        // that follows this body.
        if (IsMIDIConnectionOpen() && CloseMIDIConnection() == RTAS_OK) node_.reset();
    }

    void EffectInit() override {
        // RenderBlock looks up the bypass as control 1, not by the index answered here, so it has
        // to stay the first control added.
        DefineMasterBypassControlIndex(AddControl(new CPluginControl_OnOff(code("bypa"), "Master Bypass\nBypass", false, true)));
        gain_ = static_cast<CPluginControl_LinearGain*>(
            GetControl(AddControl(new CPluginControl_LinearGain(code("gain"), "Gain\nGain\nGn", 0.0, 1.0, 11, 1.0, true, "dB"))));
        SetDefaultViewSetting(GetProcessAttribute() == 2 ? 2 : 128);
        // The loop runs for n = 3, 5 and 7, giving three stems that start after the main pair and
        // fill the eight channels RenderBlock clears.
        if (multi_)
            for (int n = 3; n < kMultiOutputs; n += 2)
                AddAuxOutputStem(new CAOSInfo(1, n, CAOSInfo::NumberedName("Stereo", n).c_str(), 1));
        // Without a connection or an effect type node_ stays null, and RenderBlock then plays no
        // events.
        if (SetupMIDIConnection() == RTAS_OK && GetProcessType() && GetProcessType()->IsEffectType()) {
            unsigned char pname[64];
            GetProcessType()->GetProcessTypeName(pname);
            char name[64];
            // The name comes with its length in the first byte: "Sine" is a 4 and four letters.
            // The copy drops that byte and adds a terminator, so a length of up to 63 fits.
            std::memcpy(name, pname + 1, pname[0]);
            name[pname[0]] = '\0';
            node_ = std::make_unique<CEffectMIDIRTASBufferedNode>(GetMIDIConnection(), name);
            node_->Setup(0xFFFF, 0);
        }
        tempo_ = std::make_unique<CTempoQuery>(GetMIDIConnection());
    }

    void RenderBlock(float** inputs, float** outputs, int32_t frames) override {
        (void)inputs;
        const int channels = multi_ ? kMultiOutputs : 2;
        // Clears every channel in use, skipping null pointers. Only the first two are written
        // later, so the stems of the multi type stay silent.
        for (int c = 0; c < channels; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        double bpm = 120.0;
        // A failed query falls back to 120, whatever it may have left in bpm. The tempo is only
        // recorded in lastTempo and does not change the sound.
        if (!tempo_ || tempo_->GetTempo(&bpm) != RTAS_OK) bpm = 120.0;
        lastTempo = bpm;
        const bool bypassed = GetControl(1) && GetControl(1)->GetValue() != 0;
        // Read once per block, so a gain or bypass change takes effect at the next block's start.
        const float gain = gain_ ? static_cast<float>(gain_->GainAt(gain_->GetValue())) : 1.0f;
        const int32_t count = node_ ? node_->GetEventCount() : 0;
        const RTASMIDIEvent* ev = node_ ? node_->GetEvents() : nullptr;
        // Index of the first event not yet handled. Events are taken strictly in list order and
        // before the sample at their offset is computed, so one at offset 16 is already heard in
        // frame 16.
        int32_t next = 0;
        for (int32_t f = 0; f < frames; ++f) {
            while (next < count && static_cast<int32_t>(ev[next].offset) <= f) handle(ev[next++].bytes);
            float s = 0.0f;
            for (auto& v : voices_) {
                if (!v.on) continue;
                s += v.level * static_cast<float>(std::sin(v.phase));
                v.phase += v.step;
                // Keeps the phase small so the sine stays precise over long notes. One subtraction
                // is enough while a step is under a full turn, that is, while the note's frequency
                // is below the sample rate.
                if (v.phase > 2.0 * M_PI) v.phase -= 2.0 * M_PI;
            }
            // Bypass mutes the result only. Events are still handled and phases still advance, so
            // a held note carries on when bypass is lifted.
            s = bypassed ? 0.0f : s * gain;
            if (outputs[0]) outputs[0][f] = s;
            if (outputs[1]) outputs[1][f] = s;
        }
        while (next < count) handle(ev[next++].bytes);  // offsets past the block: at its end
    }

    int32_t ScheduleNotify(const RTASScheduleRecord* record) override {
        lastSchedule = record->value;
        return RTAS_OK;
    }

    int32_t GetChunkSize(RTASCode id, uint32_t* size) override {
        if (id != kStateChunk) return CEffectProcessRTAS::GetChunkSize(id, size);
        *size = RTAS_CHUNK_HEADER_BYTES + sizeof(SineState);
        return RTAS_OK;
    }
    int32_t GetChunk(RTASCode id, RTASChunkHeader* record) override {
        if (id != kStateChunk) return CEffectProcessRTAS::GetChunk(id, record);
        // The caller's record must have room for the size GetChunkSize answers, as the state is
        // written straight behind the header.
        record->size = RTAS_CHUNK_HEADER_BYTES + sizeof(SineState);
        std::memcpy(reinterpret_cast<unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES, &state_, sizeof state_);
        return RTAS_OK;
    }
    int32_t SetChunk(RTASCode id, const RTASChunkHeader* record) override {
        if (id != kStateChunk) return CEffectProcessRTAS::SetChunk(id, record);
        // The exact match also keeps the copy below from reading past the state bytes.
        if (record->size != RTAS_CHUNK_HEADER_BYTES + sizeof(SineState)) return RTAS_ERR_RECORD;
        // The bytes are checked in a local copy, so a refused chunk leaves state_ as it was.
        SineState s;
        std::memcpy(&s, reinterpret_cast<const unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES, sizeof s);
        // A tuning that is not finite would spread through the pitch into the phase and every
        // sample of the voice.
        if (s.version != 1 || !std::isfinite(s.tuningCents)) return RTAS_ERR_RECORD;
        s.label[sizeof s.label - 1] = '\0';
        // Voices already sounding keep their step; the new tuning applies to notes started from
        // now on.
        state_ = s;
        return RTAS_OK;
    }

    // The window: a 300 x 200 view made of a container and our view.
    void QueryViewRect(Rect* rect) override { *rect = Rect{0, 0, 200, 300}; }
    CView* MakeCustomView() override {
        auto root = std::make_unique<CNoResourceView>();
        root->SetSize(300, 200);
        // The name in the description must match the kind SineGroup registers. view_ only borrows
        // the view, while the caller takes over the root and with it the tree.
        view_ = static_cast<SineView*>(root->AddSubViewFromDescription("!SineView[('Sine')]", 0, 0, 300, 200));
        return root.release();
    }
    void AttachPort(GrafPtr port) override {
        CEffectProcessRTAS::AttachPort(port);
        if (!view_) return;
        // A null port means detach: the child window is closed, but the view and its display
        // connection stay for the next attach.
        if (!port) {
            view_->CloseChild();
            view_->SetViewFlag(0);
            return;
        }
        Rect bounds;
        GetPortBounds(port, &bounds);
        // For bounds whose top is -22, OpenChild places the child 22 pixels below the window's
        // corner.
        view_->OpenChild(GetWindowFromPort(port), bounds);
        view_->SetViewFlag(1);
    }

    double lastTempo = 0.0;
    float lastSchedule = 0.0f;

private:
    // The phase is in radians and the step is radians per sample. Full velocity gives a level of
    // 0.25, so four such voices can add up to 1.0 before the gain.
    struct Voice {
        bool on = false;
        int note = 0;
        float level = 0.0f;
        double phase = 0.0;
        double step = 0.0;
    };

    void handle(const uint8_t* m) {
        // Drops the channel bits, so all sixteen channels play the same voices.
        const int kind = m[0] & 0xF0;
        // A note-on with velocity 0 counts as a note-off and falls through to the branch below.
        if (kind == 0x90 && m[2] > 0) {
            // Voice 0 is the fallback when none is free, so a seventeenth held note cuts off
            // whatever plays there.
            Voice* v = &voices_[0];
            for (auto& c : voices_)
                if (!c.on) { v = &c; break; }
            // Note 69 without tuning gives 440 Hz; with 1200 cents the exponent becomes 1 and the
            // result 880 Hz.
            const double hz = 440.0 * std::pow(2.0, (m[1] - 69 + state_.tuningCents / 100.0) / 12.0);
            *v = Voice{true, m[1], 0.25f * m[2] / 127.0f, 0.0, 2.0 * M_PI * hz / std::max(1, GetSampleRate())};
        } else if (kind == 0x80 || kind == 0x90) {
            // Releases every voice on this note, so one note-off ends a note that was started
            // twice. The sound stops at once, without a fade.
            for (auto& c : voices_)
                if (c.on && c.note == m[1]) c.on = false;
        }
    }

    bool multi_;
    // Zeroed so that the tuning starts at 0 and the label bytes behind "plain" are defined when
    // GetChunk copies the whole struct.
    SineState state_{};
    Voice voices_[kVoices];
    std::unique_ptr<CEffectMIDIRTASBufferedNode> node_;
    std::unique_ptr<CTempoQuery> tempo_;
    CPluginControl_LinearGain* gain_ = nullptr;
    SineView* view_ = nullptr;  // in the library's view tree
};

CEffectProcess* NewStereoSine() { return new SineProcess(false); }
CEffectProcess* NewMultiSine() { return new SineProcess(true); }

class SineGroup : public CEffectGroupMIDI {
public:
    SineGroup() {
        DefinePlugInNamesAndVersion("Sine Sample", 1);
        DefineManufacturerNamesAndID("Kelt Test Works", code("KTst"));
        AddGroupSelector(14);
    }
    int32_t InitializeGroup() override {
        const int32_t r = CEffectGroupMIDI::InitializeGroup();
        // Registered whatever the base class answered; MakeCustomView depends on this name.
        RegisterViewKind("SineView", NewSineView);
        return r;
    }
    void RegisterEffectTypes() override {
        auto* stereo = new CEffectTypeRTAS(code("SinS"), code("SinP"), 0x800);
        stereo->DefineTypeNames("Sine");
        stereo->DefineThirdCode(code("KTSN"));
        stereo->DefineTypeSetting(6);
        for (int s : {8, 48, 55}) stereo->AddCapabilitySelector(s);
        stereo->DefineStreamConfiguration(1, 1, 0);
        stereo->DefineCreator(NewStereoSine);
        stereo->DefinePageTableName("StereoPageTables");
        AddEffectType(stereo);

        // Differs from the stereo type in its first code, name, creator and the extra selector 41.
        // The stream configuration is the same, since the additional outputs come from the stems
        // added in EffectInit.
        auto* multi = new CEffectTypeRTAS(code("SinM"), code("SinP"), 0x800);
        multi->DefineTypeNames("Sine (Multi)");
        multi->DefineThirdCode(code("KTSN"));
        multi->DefineTypeSetting(6);
        for (int s : {8, 48, 55, 41}) multi->AddCapabilitySelector(s);
        multi->DefineStreamConfiguration(1, 1, 0);
        multi->DefineCreator(NewMultiSine);
        multi->DefinePageTableName("StereoPageTables");
        AddEffectType(multi);
    }
};

}  // namespace

CProcessGroupInterface* NewPlugInGroup() { return new SineGroup; }
