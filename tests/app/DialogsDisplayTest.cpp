// The Preferences and Render Offline dialogs on a virtual X display, over a
// fake host core that keeps device state, answers the listings and logs
// every command it receives (queries are answered, not logged).
#include <gtk/gtk.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DisplaySupport.h"
#include "DialogWindows.h"
#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "PrefsVNG.h"
#include "RenderOfflineVNG.h"
#include "TestEnv.h"
#include "VNG/Application.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeChoice.h"
#include "VNG/NativeListControl.h"
#include "VNG/NativeStaticText.h"
#include "VNG/PxProgressDialog.h"
#include "VNG/Window.h"
#include "WindowManagerClose.h"

// Xlib (through gdkx) last: its macros clash with GoogleTest's names.
#include <gdk/gdkx.h>

using namespace vantor;
using namespace vantor::samplerapp;
using namespace displaytest;

namespace {

QEAudioDeviceInfo audioDevice(int32_t id, int32_t api, std::string const& name, int32_t outputs) {
    QEAudioDeviceInfo d{};
    d.id = id;
    d.apiCode = api;
    std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
    d.defaultSampleRate = 48000;
    d.maxOutputs = outputs;
    return d;
}

QEMIDIDeviceInfo midiDevice(int32_t id, std::string const& name) {
    QEMIDIDeviceInfo d{};
    d.id = id;
    std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
    return d;
}

struct FakeHost {
    std::vector<QEAudioDeviceInfo> audio;
    int32_t device = -1;
    int32_t pair = 0;
    std::vector<QEMIDIDeviceInfo> midi;
    QEIdList used;
    std::vector<int32_t> rates{44100, 48000};
    std::vector<int32_t> sizes{256, 512, 1024};
    int32_t rate = 48000;
    int32_t size = 512;
    bool playing = false;
    std::map<int, int32_t> answers;  // replaces the answer of an opcode
    std::deque<double> positions;    // answers of 306, then 0.0
    int positionReads = 0;
    std::function<void()> onPositionRead;  // runs after a position is answered
    std::string midiLoadFault;             // non-empty: loads fail with this reason
    std::string midiLoadDamage;            // non-empty: loads succeed in part, with this reason
    std::vector<std::string> calls;

    template <typename T>
    static int32_t list(std::vector<T> const& items, void* p1, void* p2, long capacity) {
        if (!p1) {
            if (!p2) return 1;
            *static_cast<uint32_t*>(p2) = static_cast<uint32_t>(items.size());
            return 0;
        }
        const size_t n = std::min(items.size(), static_cast<size_t>(capacity));
        std::copy(items.begin(), items.begin() + static_cast<long>(n), static_cast<T*>(p1));
        if (p2) *static_cast<uint32_t*>(p2) = static_cast<uint32_t>(n);
        return p2 ? 0 : 1;
    }

    int32_t handle(int32_t op, void* p1, void* p2, long l1, long l2) {
        auto log = [&](std::string line) { calls.push_back(std::to_string(op) + line); };
        switch (op) {
            case QE_ENGINE_AUDIO_ISPLAYING: *static_cast<uint8_t*>(p1) = playing; return 0;
            case QE_ENGINE_AUDIODEVICE_LIST: return list(audio, p1, p2, l1);
            case QE_ENGINE_AUDIODEVICE_GET: *static_cast<int32_t*>(p1) = device; return 0;
            case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET: *static_cast<int32_t*>(p1) = pair; return 0;
            case QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST:
            case QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST:
                return list(op == QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST ? rates : sizes, p1, p2, l1);
            case QE_ENGINE_AUDIODEVICE_SETTINGS_GET:
                *static_cast<int32_t*>(p1) = rate;
                *static_cast<int32_t*>(p2) = size;
                return 0;
            case QE_ENGINE_MIDIDEVICE_LIST: return list(midi, p1, p2, l1);
            case QE_ENGINE_MIDIDEVICE_GETUSED: *static_cast<QEIdList*>(p1) = used; return 0;
            case QE_ENGINE_MIDI_POSITION_GET: {
                ++positionReads;
                double p = 0.0;
                if (!positions.empty()) {
                    p = positions.front();
                    positions.pop_front();
                }
                *static_cast<double*>(p1) = p;
                if (onPositionRead) onPositionRead();
                return 0;
            }
            case QE_ENGINE_AUDIODEVICE_SET: log(" " + std::to_string(l1)); device = static_cast<int32_t>(l1); return 0;
            case QE_ENGINE_AUDIODEVICE_SETTINGS:
                log(" " + std::to_string(l1) + " " + std::to_string(l2));
                rate = static_cast<int32_t>(l1);
                size = static_cast<int32_t>(l2);
                return 0;
            case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET: log(" " + std::to_string(l1)); pair = static_cast<int32_t>(l1); return 0;
            case QE_ENGINE_MIDIDEVICE_ENABLE: log(" " + std::to_string(l1) + " " + std::to_string(l2)); return 0;
            case QE_ENGINE_OFFLINE_SET:
            case QE_ENGINE_MIDI_SEEK: log(" " + std::to_string(l1)); return 0;
            case QE_ENGINE_MIDI_LOAD:
                log(" " + std::string(static_cast<char*>(p1)));
                if (midiLoadFault.empty()) {
                    if (p2) *static_cast<std::string*>(p2) = midiLoadDamage;
                    return 0;
                }
                if (p2) *static_cast<std::string*>(p2) = midiLoadFault;
                return 1;
            case QE_ENGINE_RECORDING_FILE_SET:
                log(" " + std::string(static_cast<char*>(p1)) + " " + std::to_string(l1) + " " + std::to_string(l2));
                return 0;
            default: log(""); return 0;
        }
    }

    static FakeHost* current;
    static int32_t call(int32_t op, void* p1, void* p2, long l1, long l2, long, float) {
        const int32_t answer = current->handle(op, p1, p2, l1, l2);
        auto it = current->answers.find(op);
        return it == current->answers.end() ? answer : it->second;
    }
};
FakeHost* FakeHost::current = nullptr;

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        FakeHost::current = &host;
        setHostOpcodeFunction(&FakeHost::call);
    }
    void TearDown() override {
        pump(50);
        setHostOpcodeFunction(nullptr);
        FakeHost::current = nullptr;
    }

    static std::vector<std::string> titles(VNG::NativeChoice* c) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < c->getNumberOfItems(); ++i) out.push_back(c->getString(i));
        return out;
    }
    // What a user's pick in the pop-up does.
    static void pick(VNG::NativeChoice* c, int index) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(c->getControlHandle()), index);
    }
    static void click(VNG::Window* w, unsigned id) {
        gtk_button_clicked(GTK_BUTTON(w->findChildControl(id)->getControlHandle()));
    }

    testenv::ScopedHome home;
    FakeHost host;
};

using Strings = std::vector<std::string>;

}  // namespace

// The device choice shows the ALSA and JACK devices only, on the current
// one; the pair choice offers the current device's pairs on the pair it
// reports, and opening moves nothing.
TEST_F(Dialogs, PrefsShowTheDevicesAndThePairsWithoutMovingTheOutput) {
    struct Row {
        int32_t outputs;
        int32_t reportedPair;
        Strings pairs;
        int selected;
    };
    const Row rows[] = {
        {8, 2, {"1-2", "3-4", "5-6", "7-8"}, 2},
        {8, 9, {"1-2", "3-4", "5-6", "7-8"}, 0},  // out of range
        {3, 0, {"1-2"}, 0},
        {1, 0, {}, -1},  // no pair at all
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.outputs);
        host = FakeHost{};
        host.audio = {audioDevice(1, 10, "Core", 2), audioDevice(2, 12, "jack system", 2),
                      audioDevice(3, 0, "MME", 2), audioDevice(4, 11, "hw:0", row.outputs)};
        host.device = 4;
        host.pair = row.reportedPair;
        {
            PrefsVNG prefs;
            EXPECT_EQ(titles(prefs.choice(PrefsVNG::kAudioDevice)), (Strings{"jack system", "hw:0"}));
            EXPECT_EQ(prefs.choice(PrefsVNG::kAudioDevice)->getValue(), 1);
            EXPECT_EQ(titles(prefs.choice(PrefsVNG::kStereoPair)), row.pairs);
            EXPECT_EQ(prefs.choice(PrefsVNG::kStereoPair)->getValue(), row.selected);
            EXPECT_EQ(titles(prefs.choice(PrefsVNG::kSampleRate)), (Strings{"44100 Hz", "48000 Hz"}));
            EXPECT_EQ(prefs.choice(PrefsVNG::kSampleRate)->getValue(), 1);
            EXPECT_EQ(titles(prefs.choice(PrefsVNG::kBufferSize)), (Strings{"256", "512", "1024"}));
            EXPECT_EQ(prefs.choice(PrefsVNG::kBufferSize)->getValue(), 1);
        }
        EXPECT_EQ(host.calls, (Strings{"286 48000 512", "286 48000 512"})) << "no 288, no 281";
        EXPECT_EQ(host.pair, row.reportedPair);
    }
}

// Audio that ran is stopped while the dialog is open and started again when
// it closes; the rate and size fills send the current settings again. OK
// and Cancel both just close.
TEST_F(Dialogs, PrefsStopAndRestartAudioThatRan) {
    host.audio = {audioDevice(2, 12, "jack system", 2)};
    host.device = 2;
    for (const unsigned button : {PrefsVNG::kCancel, PrefsVNG::kOK}) {
        const bool playing = button == PrefsVNG::kOK;
        SCOPED_TRACE(playing);
        host.calls.clear();
        host.playing = playing;
        {
            PrefsVNG prefs;
            struct Click {
                VNG::Window* window;
                unsigned id;
            } clickAt{prefs.window(), button};
            g_idle_add(
                [](gpointer p) -> gboolean {
                    auto* c = static_cast<Click*>(p);
                    Dialogs::click(c->window, c->id);
                    return G_SOURCE_REMOVE;
                },
                &clickAt);
            EXPECT_EQ(prefs.showModal(), button);
            EXPECT_EQ(prefs.window(), nullptr);
            Strings open = playing ? Strings{"301"} : Strings{};
            open.insert(open.end(), {"286 48000 512", "286 48000 512"});
            EXPECT_EQ(host.calls, open);
            host.calls.clear();
        }
        EXPECT_EQ(host.calls, playing ? Strings{"300"} : Strings{});
    }
}

// Another device: 281, the pairs of the new device with nothing sent for
// them, then the settings through the rate and size fills. The user's own
// picks of pair, rate and size go out at once.
TEST_F(Dialogs, PrefsSendTheUsersChoices) {
    host.audio = {audioDevice(4, 11, "hw:0", 8), audioDevice(2, 12, "jack system", 2)};
    host.device = 4;
    host.pair = 1;
    PrefsVNG prefs;
    host.calls.clear();
    pick(prefs.choice(PrefsVNG::kAudioDevice), 1);
    EXPECT_EQ(host.calls, (Strings{"281 2", "286 48000 512", "286 48000 512"}));
    EXPECT_EQ(titles(prefs.choice(PrefsVNG::kStereoPair)), (Strings{"1-2"}));
    EXPECT_EQ(host.pair, 1) << "no pair is sent for the new device";

    host.calls.clear();
    pick(prefs.choice(PrefsVNG::kAudioDevice), 0);
    pick(prefs.choice(PrefsVNG::kStereoPair), 3);
    pick(prefs.choice(PrefsVNG::kSampleRate), 0);
    pick(prefs.choice(PrefsVNG::kBufferSize), 0);
    EXPECT_EQ(host.calls, (Strings{"281 4", "286 48000 512", "286 48000 512", "288 3", "286 44100 512",
                                   "286 44100 256"}));
}

// Listings that fail leave their controls empty; nothing is sent for them.
TEST_F(Dialogs, PrefsWithFailingListingsStayEmpty) {
    host.audio = {audioDevice(4, 11, "hw:0", 8)};
    host.midi = {midiDevice(3, "Keys")};
    host.device = 4;
    for (int op : {QE_ENGINE_AUDIODEVICE_LIST, QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST,
                   QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, QE_ENGINE_MIDIDEVICE_LIST})
        host.answers[op] = 1;
    PrefsVNG prefs;
    for (unsigned id : {PrefsVNG::kAudioDevice, PrefsVNG::kStereoPair, PrefsVNG::kSampleRate, PrefsVNG::kBufferSize}) {
        EXPECT_EQ(prefs.choice(id)->getNumberOfItems(), 0u) << id;
        EXPECT_EQ(prefs.choice(id)->getValue(), -1) << id;
    }
    EXPECT_EQ(prefs.midiList()->rowCount(), 0u);
    EXPECT_TRUE(host.calls.empty());
}

// The MIDI rows: filled quietly with the devices in use checked; the user's
// boxes enable and disable; a device that cannot be opened says so and its
// row stays as the user left it. A name that is not UTF-8 shows repaired.
TEST_F(Dialogs, PrefsMIDIRows) {
    host.midi = {midiDevice(3, "Keys"), midiDevice(5, "Pads"), midiDevice(7, "caf\xe9")};
    host.used = {5};
    PrefsVNG prefs;
    VNG::NativeListControl* list = prefs.midiList();
    ASSERT_EQ(list->rowCount(), 3u);
    EXPECT_EQ(list->rowLabel(0), "Keys");
    EXPECT_EQ(list->rowLabel(2), "caf\xef\xbf\xbd");
    EXPECT_EQ((std::vector<bool>{list->rowState(0), list->rowState(1), list->rowState(2)}),
              (std::vector<bool>{false, true, false}));
    host.calls.clear();

    list->setRowStateFromUser(1, false);
    EXPECT_EQ(host.calls, (Strings{"511 5 -1"}));

    host.answers[QE_ENGINE_MIDIDEVICE_ENABLE] = 9;
    testing::internal::CaptureStderr();
    list->setRowStateFromUser(0, true);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("KELT Standalone: This MIDI device is currently unavailable"), std::string::npos) << said;
    EXPECT_TRUE(list->rowState(0));
    EXPECT_EQ(host.calls.back(), "511 3 1");
}

namespace {

class Render : public Dialogs {
protected:
    // Chooses both files through the real choosers.
    void chooseFiles(RenderOfflineVNG& dialog, std::string const& audioName = "out") {
        if (!std::filesystem::exists(midi)) testenv::writeFile(midi, "MThd");
        answerChooser(kMIDIChooser, midi);
        click(dialog.window(), RenderOfflineVNG::kMIDIFile);
        answerChooser(kAudioChooser, home / audioName);
        click(dialog.window(), RenderOfflineVNG::kAudioFile);
    }
    bool renderEnabled(RenderOfflineVNG& d) { return d.renderButton()->isEnabled(); }
    static std::string progressText(PxProgressDialog* p) {
        auto* window = GTK_WINDOW(p->cocoa()->window());
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
        std::string text;
        for (GList* it = children; it; it = it->next)
            if (GTK_IS_LABEL(it->data)) text = gtk_label_get_text(GTK_LABEL(it->data));
        g_list_free(children);
        return text;
    }

    std::string midi = home / "song.mid";
};

const Strings kFinalSteps{"304", "305 0", "532", "301", "265 0"};

}  // namespace

// Render is enabled once both files are chosen, and only by a MIDI file
// that loaded; the labels show the files' names.
TEST_F(Render, FilesEnableRender) {
    RenderOfflineVNG dialog;
    EXPECT_FALSE(renderEnabled(dialog));
    answerChooser(kAudioChooser, home / "out");
    click(dialog.window(), RenderOfflineVNG::kAudioFile);
    EXPECT_EQ(dialog.audioFileLabel()->getLabel(), "out");
    EXPECT_EQ(dialog.audioFilePath(), home / "out.aiff");
    EXPECT_FALSE(renderEnabled(dialog));

    testenv::writeFile(midi, "MThd");
    host.midiLoadFault = "not a Standard MIDI file, or a damaged one (premature EOF)";
    answerChooser(kMIDIChooser, midi);
    testing::internal::CaptureStderr();
    click(dialog.window(), RenderOfflineVNG::kMIDIFile);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialog.midiFileLabel()->getLabel(), "No Selection") << "a file that did not load";
    EXPECT_FALSE(renderEnabled(dialog));
    EXPECT_NE(said.find("The MIDI file \"" + midi + "\" could not be loaded: " + host.midiLoadFault),
              std::string::npos)
        << "the user is told which file and why: " << said;

    host.midiLoadFault.clear();
    answerChooser(kMIDIChooser, midi);
    click(dialog.window(), RenderOfflineVNG::kMIDIFile);
    EXPECT_EQ(dialog.midiFileLabel()->getLabel(), "song");
    EXPECT_TRUE(renderEnabled(dialog));
    EXPECT_EQ(host.calls, (Strings{"307 " + midi, "307 " + midi}));
}

// A damaged file that loads in part is chosen like any other, and the user
// is told what was wrong without being refused.
TEST_F(Render, DamagedMIDIFileIsChosenAndNamed) {
    RenderOfflineVNG dialog;
    answerChooser(kAudioChooser, home / "out");
    click(dialog.window(), RenderOfflineVNG::kAudioFile);
    testenv::writeFile(midi, "MThd");
    host.midiLoadDamage = "it is damaged, only what comes before the fault plays (premature EOF in track 2)";
    answerChooser(kMIDIChooser, midi);
    testing::internal::CaptureStderr();
    click(dialog.window(), RenderOfflineVNG::kMIDIFile);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialog.midiFileLabel()->getLabel(), "song");
    EXPECT_TRUE(renderEnabled(dialog));
    EXPECT_NE(said.find("The MIDI file \"" + midi + "\" was loaded, but " + host.midiLoadDamage + "."),
              std::string::npos)
        << "the user is told which file and what was wrong: " << said;
    EXPECT_EQ(said.find("could not be loaded"), std::string::npos) << said;
}

// A render: offline, the recording armed, the file played; then the ticks:
// the progress follows the position, at the end "Closing ..." and 49 more
// ticks, and the 50th tick after the end ends it all in order. Afterwards a
// new output file is needed and enables Render at once.
TEST_F(Render, TicksFollowThePositionThenTheTail) {
    RenderOfflineVNG dialog;
    chooseFiles(dialog);
    host.calls.clear();
    click(dialog.window(), RenderOfflineVNG::kRender);
    EXPECT_EQ(host.calls, (Strings{"265 1", "530 " + (home / "out.aiff") + " 1 16", "531", "303", "300"}));
    EXPECT_FALSE(renderEnabled(dialog));
    ASSERT_TRUE(dialog.isRendering());
    ASSERT_NE(dialog.progress(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog.progress()->cocoa()->window())), "Rendering");

    host.calls.clear();
    host.positions = {0.1, 0.5};
    host.positions.insert(host.positions.end(), RenderOfflineVNG::kTailTicks, 1.0);
    std::vector<unsigned long long> progress;
    std::string closingText;
    for (int tick = 0; tick < 2 + RenderOfflineVNG::kTailTicks - 1; ++tick) {
        dialog.idle();
        ASSERT_NE(dialog.progress(), nullptr) << tick;
        progress.push_back(dialog.progress()->count());
        if (tick == 2) closingText = progressText(dialog.progress());
    }
    std::vector<unsigned long long> expected{10, 50, 1};  // "Closing ..." is a step after 0
    for (int n = 2; n < RenderOfflineVNG::kTailTicks; ++n) expected.push_back(2 * n);
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(closingText, "Closing ...");
    EXPECT_TRUE(host.calls.empty());

    dialog.idle();
    EXPECT_EQ(host.calls, kFinalSteps);
    EXPECT_FALSE(dialog.isRendering());
    EXPECT_EQ(dialog.progress(), nullptr);
    EXPECT_EQ(dialog.midiFileLabel()->getLabel(), "No Selection");
    EXPECT_EQ(dialog.audioFileLabel()->getLabel(), "No Selection");
    EXPECT_FALSE(renderEnabled(dialog));
    EXPECT_EQ(dialog.audioFilePath(), "");

    answerChooser(kAudioChooser, home / "second");
    click(dialog.window(), RenderOfflineVNG::kAudioFile);
    EXPECT_TRUE(renderEnabled(dialog)) << "the MIDI file is still loaded in the player";
}

// Refusals: offline mode refused sends nothing more and keeps Render
// disabled; a recording file that cannot be set returns to real time, says
// so naming the file, and lets the user try again.
TEST_F(Render, RefusalsEndTheRenderBeforeItStarts) {
    struct Row {
        int op;
        int32_t answer;
        Strings calls;
        bool enabledAfter;
    };
    const std::string out = home / "out.aiff";
    const Row rows[] = {
        {QE_ENGINE_OFFLINE_SET, 1, {"265 1"}, false},
        {QE_ENGINE_RECORDING_FILE_SET, 11, {"265 1", "530 " + out + " 1 16", "265 0"}, true},
        {QE_ENGINE_RECORDING_FILE_SET, 1, {"265 1", "530 " + out + " 1 16", "265 0"}, true},
        {QE_ENGINE_RECORDING_START, 1, {"265 1", "530 " + out + " 1 16", "531", "265 0"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.op) + " answering " + std::to_string(row.answer));
        host = FakeHost{};
        RenderOfflineVNG dialog;
        chooseFiles(dialog);
        host.calls.clear();
        host.answers[row.op] = row.answer;
        testing::internal::CaptureStderr();
        dialog.render();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(host.calls, row.calls);
        EXPECT_FALSE(dialog.isRendering());
        EXPECT_EQ(dialog.progress(), nullptr);
        EXPECT_EQ(renderEnabled(dialog), row.enabledAfter);
        if (row.enabledAfter)
            EXPECT_NE(said.find("Nothing was rendered into " + out), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
}

// Close during a render (inside the modal loop, with the real timer
// ticking) ends it at once with the final steps; no tick comes after.
TEST_F(Render, CloseEndsARunningRender) {
    host.playing = true;
    {
        RenderOfflineVNG dialog;
        chooseFiles(dialog);
        host.playing = false;
        click(dialog.window(), RenderOfflineVNG::kRender);
        ASSERT_TRUE(dialog.isRendering());
        host.calls.clear();
        VNG::Window* window = dialog.window();
        g_timeout_add(
            700,
            [](gpointer w) -> gboolean {
                Dialogs::click(static_cast<VNG::Window*>(w), RenderOfflineVNG::kClose);
                return G_SOURCE_REMOVE;
            },
            window);
        EXPECT_EQ(dialog.showModal(), RenderOfflineVNG::kClose);
        EXPECT_GE(host.positionReads, 2) << "the timer ticks inside the modal loop";
        EXPECT_EQ(host.calls, kFinalSteps);
        EXPECT_FALSE(dialog.isRendering());
        host.calls.clear();
    }
    EXPECT_EQ(host.calls, (Strings{"300"})) << "audio that ran before starts again";
    const int reads = host.positionReads;
    pump(600);
    EXPECT_EQ(host.positionReads, reads);
}

namespace {

// Counts what a window tells its listeners on the way out.
struct ClosingCounter : VNG::WindowListener {
    int closings = 0;
    void windowClosing(unsigned) override { ++closings; }
};

// Sends the window manager's close request to a dialog's window once its
// modal loop runs, after `delayMs`.
void closeFromWindowManager(VNG::Window* window, unsigned delayMs) {
    g_timeout_add(
        delayMs,
        [](gpointer w) -> gboolean {
            GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(static_cast<VNG::Window*>(w)->getHandle()));
            EXPECT_TRUE(testenv::sendWindowManagerClose(gdk_x11_display_get_xdisplay(gdk_window_get_display(gdkWindow)),
                                                        gdk_x11_window_get_xid(gdkWindow)));
            return G_SOURCE_REMOVE;
        },
        window);
}

}  // namespace

namespace {

// What the Escape key does in a window: a key press as the X server
// delivers it to the focused top-level window.
void pressEscape(VNG::Window* window) {
    GtkWidget* widget = GTK_WIDGET(window->getHandle());
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    event->key.hardware_keycode = 9;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace

// Both dialogs belong to the main window (transient for it). Their close
// button (a window manager's close request) and Escape act as their Cancel
// or Close button: the modal loop ends with that code, a running render
// ends with its final steps, the window goes once, after the loop, and
// audio that ran starts again.
TEST_F(Render, CloseButtonAndEscapeOfEachDialogActAsCancel) {
    auto* main = new VNG::Window(VNG::Point{50, 50}, VNG::Size{300, 200}, VNG::kWindowNormal, 0, "Main", "MAIN");
    main->show(true);
    setDialogParent(main);
    enum Kind { Prefs, RenderIdle, RenderRunning };
    enum Way { CloseButton, Escape };
    struct Row {
        Kind kind;
        Way way;
        char const* what;
    };
    const Row rows[] = {
        {Prefs, CloseButton, "Preferences, close button"},
        {RenderIdle, CloseButton, "Render Offline, close button"},
        {RenderRunning, CloseButton, "Render Offline rendering, close button"},
        {Prefs, Escape, "Preferences, Escape"},
        {RenderIdle, Escape, "Render Offline, Escape"},
        {RenderRunning, Escape, "Render Offline rendering, Escape"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host = FakeHost{};
        host.playing = true;
        ClosingCounter counter;
        // Closes the dialog the row's way once its modal loop runs; a dialog
        // that ignores it is ended with code 0 after a while.
        auto run = [&](auto& dialog) {
            VNG::Window* window = dialog.window();
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window->getHandle())), GTK_WINDOW(main->getHandle()));
            window->addWindowListener(&counter);
            const unsigned delayMs = row.kind == RenderRunning ? 700 : 300;
            if (row.way == CloseButton) {
                closeFromWindowManager(window, delayMs);
            } else {
                g_timeout_add(delayMs, [](gpointer w) -> gboolean {
                    pressEscape(static_cast<VNG::Window*>(w));
                    return G_SOURCE_REMOVE;
                }, window);
            }
            struct Guard {
                VNG::Window* window;
                guint id;
            } guard{window, 0};
            guard.id = g_timeout_add(5000, [](gpointer g) -> gboolean {
                auto* guard = static_cast<Guard*>(g);
                guard->id = 0;
                guard->window->endModal(0);
                return G_SOURCE_REMOVE;
            }, &guard);
            host.calls.clear();
            const unsigned code = dialog.showModal();
            if (guard.id) g_source_remove(guard.id);
            EXPECT_EQ(dialog.window(), nullptr);
            return code;
        };
        unsigned code = 0;
        Strings callsInLoop;
        if (row.kind == Prefs) {
            PrefsVNG dialog;
            code = run(dialog);
            callsInLoop = host.calls;
            host.calls.clear();
        } else {
            RenderOfflineVNG dialog;
            host.playing = false;
            if (row.kind == RenderRunning) {
                chooseFiles(dialog);
                click(dialog.window(), RenderOfflineVNG::kRender);
                ASSERT_TRUE(dialog.isRendering());
            }
            code = run(dialog);
            EXPECT_FALSE(dialog.isRendering());
            EXPECT_EQ(dialog.progress(), nullptr);
            callsInLoop = host.calls;
            host.calls.clear();
        }
        EXPECT_EQ(code, 1002u);
        EXPECT_EQ(counter.closings, 1) << "the window went once";
        EXPECT_EQ(callsInLoop, row.kind == RenderRunning ? kFinalSteps : Strings{});
        EXPECT_EQ(host.calls, (Strings{"300"})) << "audio that ran starts again";
        const int reads = host.positionReads;
        pump(500);
        EXPECT_EQ(host.positionReads, reads) << "no tick after the dialog";
    }
    setDialogParent(nullptr);
    main->close();
    pump(50);
}

// A Close click queued when a tick redraws the progress window at once (the
// first tick at the file's end sets the progress to 0): the redraw paints
// the bar before the tick returns and runs nothing else, the click comes
// after the tick and ends the render.
TEST_F(Render, CloseQueuedBeforeATickThatPaintsAtOnce) {
    RenderOfflineVNG dialog;
    chooseFiles(dialog);
    click(dialog.window(), RenderOfflineVNG::kRender);
    ASSERT_TRUE(dialog.isRendering());
    pump(100);
    host.calls.clear();
    host.positions = {1.0};

    int barDraws = 0;
    GtkWidget* bar = nullptr;
    {
        GtkWidget* window = GTK_WIDGET(dialog.progress()->cocoa()->window());
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
        for (GList* it = children; it; it = it->next)
            if (GTK_IS_PROGRESS_BAR(it->data)) bar = GTK_WIDGET(it->data);
        g_list_free(children);
    }
    ASSERT_NE(bar, nullptr);
    g_signal_connect(bar, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }), &barDraws);
    VNG::Window* window = dialog.window();
    g_idle_add(
        [](gpointer w) -> gboolean {
            Dialogs::click(static_cast<VNG::Window*>(w), RenderOfflineVNG::kClose);
            return G_SOURCE_REMOVE;
        },
        window);

    dialog.idle();
    EXPECT_TRUE(dialog.isRendering()) << "nothing queued ran inside the tick";
    ASSERT_NE(dialog.progress(), nullptr);
    EXPECT_EQ(progressText(dialog.progress()), "Closing ...");
    EXPECT_GE(barDraws, 1) << "the bar was painted before the tick returned";
    EXPECT_EQ(host.calls, Strings{});

    pump(50);
    EXPECT_FALSE(dialog.isRendering());
    EXPECT_EQ(dialog.progress(), nullptr);
    EXPECT_EQ(host.calls, kFinalSteps);
}

// The render's end reached from inside a tick (a nested loop run by
// whatever the tick calls): the progress window outlives the tick, the
// steps are sent once, and the tick does not go on with a window that is
// gone.
TEST_F(Render, RenderEndedInsideATickIsSafe) {
    RenderOfflineVNG dialog;
    chooseFiles(dialog);
    click(dialog.window(), RenderOfflineVNG::kRender);
    ASSERT_TRUE(dialog.isRendering());
    host.calls.clear();
    host.positions = {1.0};
    // The host answers the position read by ending the render, as a Close
    // dispatched by a nested loop would.
    host.onPositionRead = [&] { click(dialog.window(), RenderOfflineVNG::kClose); };
    dialog.idle();
    host.onPositionRead = nullptr;
    EXPECT_FALSE(dialog.isRendering());
    EXPECT_EQ(dialog.progress(), nullptr);
    EXPECT_EQ(host.calls, kFinalSteps);
    dialog.idle();
    EXPECT_EQ(host.calls, kFinalSteps) << "a late tick does nothing";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    auto* app = new VNG::Application;
    if (!app->initialize()) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    delete app;
    return status;
}
