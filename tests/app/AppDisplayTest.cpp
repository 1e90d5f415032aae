// The application's pieces on a virtual X display: the real file chooser
// answered by xdotool, the progress window, and the transport strips over a
// scripted host and over the real host core with the stand-in engine.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioFileRecorderGUI.h"
#include "DisplaySupport.h"
#include "EngineOpcodes.h"
#include "FileChoosers.h"
#include "HostOpcodeEntry.h"
#include "MIDIFilePlayerGUI.h"
#include "MainWindow.h"
#include "SMPLModule.h"
#include "SMPLModuleGUI.h"
#include "SamplerApplication.h"
#include "TestEnv.h"
#include "VNG/Application.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeSlider.h"
#include "VNG/NativeStaticText.h"
#include "VNG/PFileSelector.h"
#include "VNG/PxProgressDialog.h"
#include "VNG/Window.h"
#include "VTC/Config.h"

using namespace vantor;
using namespace vantor::samplerapp;
using namespace displaytest;

namespace {

// Finds the open file chooser dialog, if any.
GtkFileChooser* openChooser() {
    // The loop runs to the end of the list instead of stopping at a match, so with several visible
    // choosers the last one listed wins. Null means that none is showing yet, and the timers below
    // take that as a sign to try again later.
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            found = GTK_FILE_CHOOSER(it->data);
    // GTK hands over the list cells but not the windows in them, so only the cells are freed and
    // the returned chooser still belongs to GTK.
    g_list_free(all);
    return found;
}

// gtest builds a new fixture object for each test, so home is constructed before SetUp runs and
// destroyed after TearDown. The derived fixtures below can therefore still use its paths while
// they close things down.
class AppDisplay : public testing::Test {
protected:
    testenv::ScopedHome home;
};

}  // namespace

TEST_F(AppDisplay, ChooserAnswersTheTypedPath) {
    const std::string midi = home / "intro.mid";
    testenv::writeFile(midi, "MThd");
    // The answer is arranged before the dialog exists, because selectMIDIFile comes back only once
    // its chooser has been answered. With the two lines swapped, nothing would be there to end the
    // wait.
    answerWindow("Select a MIDI file", typePath(midi));
    EXPECT_EQ(selectMIDIFile(nullptr), midi);

    // Escape: the run still answers true, with no file.
    PFileSelectorCocoa* chooser = PFileSelectorCocoa::create(nullptr, 0);
    // create answers null when there is no display, and each line below dereferences the result,
    // so the test has to stop here in that case.
    ASSERT_NE(chooser, nullptr);
    chooser->setTitle("Pick nothing");
    answerWindow("Pick nothing", "xdotool key Escape");
    EXPECT_TRUE(chooser->runModal());
    EXPECT_EQ(chooser->getNumSelectedFiles(), 0);
    // create hands the caller a reference, and forget gives it back. The results must be read
    // before this call, since the chooser may be gone after it.
    chooser->forget();
}

TEST_F(AppDisplay, ChooserOffersOnlyTheFilteredFiles) {
    PFileSelectorCocoa* chooser = PFileSelectorCocoa::create(nullptr, 0);
    ASSERT_NE(chooser, nullptr);
    chooser->addFileExtension(PFileExtension("MID", "mid", "", 0));
    chooser->addFileExtension(PFileExtension("MIDI", "midi", "", 0));
    // The timer below holds a bare pointer to this local. That works because the timer itself ends
    // runModal and then removes itself, so it does not run again after the test has left this
    // scope.
    struct Probe {
        std::vector<std::string> offered;
    } probe;
    // A GLib timer fires from the main loop, which the modal chooser keeps running, so this
    // callback gets its turn while runModal is still waiting. It repeats every 300 ms until it
    // finds the dialog.
    g_timeout_add(300, [](gpointer p) -> gboolean {
        GtkFileChooser* fc = openChooser();
        if (!fc) return G_SOURCE_CONTINUE;
        GtkFileFilter* filter = gtk_file_chooser_get_filter(fc);
        // The names probe the edges of the filter: B.MID must pass although the extension was
        // given in lower case, and e.mid.txt must fail because .mid has to stand at the end of the
        // name.
        for (const char* name : {"a.mid", "B.MID", "c.midi", "d.txt", "e.mid.txt"}) {
            GtkFileFilterInfo info{};
            // contains tells GTK which members of the struct are filled in. With the display name
            // alone the filter can be asked about names for which no file exists.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name;
            // A chooser without a filter records nothing, so the comparison at the end fails
            // instead of GTK being handed a null filter.
            if (filter && gtk_file_filter_filter(filter, &info)) static_cast<Probe*>(p)->offered.push_back(name);
        }
        // Cancelling is enough to end the run, as the filter has already been questioned. runModal
        // still answers true, as it does after Escape.
        gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }, &probe);
    EXPECT_TRUE(chooser->runModal());
    chooser->forget();
    EXPECT_EQ(probe.offered, (std::vector<std::string>{"a.mid", "B.MID", "c.midi"}));
}

TEST_F(AppDisplay, SaveAddsTheExtensionAndAsksBeforeReplacing) {
    // A name without an extension gets the filter's.
    const std::string take = home / "take";
    answerChooser(kAudioChooser, take);
    // The chooser only answers a path and creates no file, so take.aiff does not exist yet and no
    // question about replacing it comes up here.
    EXPECT_EQ(selectAudioFile(nullptr), take + ".aiff");

    // Over an existing file: asked first; refusing returns to the chooser.
    testenv::writeFile(take + ".aiff", "old");
    struct Row {
        const char* what;
        int replace;           // the answer to the question
        std::string expected;  // what the chooser answers
    };
    const std::vector<Row> rows = {
        {"refused, then the chooser cancelled", GTK_RESPONSE_CANCEL, ""},
        {"replaced", GTK_RESPONSE_ACCEPT, take + ".aiff"},
    };
    for (auto const& row : rows) {
        // The steps are listed in the order in which the windows appear: first the chooser with
        // the typed name, then the question about the existing file.
        std::vector<std::pair<std::string, std::function<bool()>>> steps = {chooserStep(kAudioChooser, take),
                                                                            respondStep("Replace file", row.replace)};
        // Refusing brings the chooser back, so that row needs a third step to cancel it. Without
        // that step selectAudioFile would go on waiting for an answer.
        if (row.replace != GTK_RESPONSE_ACCEPT) steps.push_back(respondStep(kAudioChooser, GTK_RESPONSE_CANCEL));
        auto turns = answerInTurn(std::move(steps));
        EXPECT_EQ(selectAudioFile(nullptr), row.expected) << row.what;
        // The answer alone would not prove that the question appeared: in the "replaced" row the
        // path would be the same if the chooser had skipped it. Finished steps show that each
        // window turned up.
        EXPECT_TRUE(turns->finished()) << row.what << ": the question was asked";
        turns->stop();
        EXPECT_EQ(testenv::readFile(take + ".aiff"), "old") << row.what << ": the chooser itself never writes";
    }
}

TEST_F(AppDisplay, NamesThatAreNotUtf8ComeBackByteForByte) {
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the name
    // is invalid as UTF-8 while being a legal Linux file name. It is selected through the GTK call
    // rather than typed, because GTK text entries hold UTF-8.
    const std::string odd = home / "caf\xe9.mid";
    testenv::writeFile(odd, "MThd");
    struct Step {
        std::string path;
        int ticks = 0;
    } step{odd};
    // The callback works as a small state machine over ticks: the first tick that sees the dialog
    // asks for the selection, and the later ones wait until it has taken effect.
    g_timeout_add(200, [](gpointer p) -> gboolean {
        auto* s = static_cast<Step*>(p);
        GtkFileChooser* fc = openChooser();
        if (!fc) return G_SOURCE_CONTINUE;
        // GTK loads the folder in the background, so the selection is not there at once. Accepting
        // in this same tick could answer with no file.
        if (s->ticks++ == 0) {
            gtk_file_chooser_select_filename(fc, s->path.c_str());
            return G_SOURCE_CONTINUE;
        }
        GSList* names = gtk_file_chooser_get_filenames(fc);
        const bool selected = names != nullptr;
        // The names are copies owned by the caller, so both the strings and the list cells are
        // freed. Whether there were any is noted before that.
        g_slist_free_full(names, g_free);
        // The tick that made the selection left the count at 1, so up to 18 polls of 200 ms may
        // come back empty before the next one, with the count at 20, answers ACCEPT whatever is
        // selected. That bounds the polling to about four seconds.
        if (!selected && s->ticks < 20) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(fc), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
    }, &step);
    PFileSelectorCocoa* chooser = PFileSelectorCocoa::create(nullptr, 0);
    ASSERT_TRUE(chooser->runModal());
    ASSERT_EQ(chooser->getNumSelectedFiles(), 1);
    EXPECT_EQ(chooser->getSelectedFile(0), odd);
    chooser->forget();
}

TEST_F(AppDisplay, ProgressWindowIsCentredKeepsOpenAndShowsItsText) {
    auto* dialog = new PxProgressDialog("Rendering", nullptr, 100, 0);
    // Mapping and placing a window takes a round trip through the X server, so its position and
    // size are read only after the main loop has had time to run.
    pump(300);
    auto* window = GTK_WINDOW(dialog->cocoa()->window());
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Rendering");
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 70);
    // The checks assume a 1280 by 900 screen. The centre must lie at 640, 450 within two pixels,
    // so a 400 by 70 window should have its corner near 440, 415. A display of another size needs
    // other numbers here.
    EXPECT_NEAR(x + w / 2, 1280 / 2, 2);
    EXPECT_NEAR(y + h / 2, 900 / 2, 2);
    // gtk_window_close only queues the request and the main loop delivers it later. Without the
    // pump that follows, the window would still be visible simply because nobody had asked it to
    // close yet.
    gtk_window_close(window);
    pump(100);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "a close request is refused";
    // The loop makes 99 steps and "Closing ..." is the hundredth, which brings the count exactly
    // to the total of 100. The label must then show the last text rather than one of the earlier
    // blocks.
    for (int i = 1; i < 100; ++i) dialog->step("Rendering block " + std::to_string(i));
    dialog->step("Closing ...");
    pump(100);
    // The label is the first child of the content.
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    std::string text;
    for (GList* it = children; it; it = it->next)
        if (GTK_IS_LABEL(it->data)) text = gtk_label_get_text(GTK_LABEL(it->data));
    // As with the window list, only the cells belong to the caller. The label text was copied into
    // a std::string, so it does not depend on the widget any more.
    g_list_free(children);
    EXPECT_EQ(text, "Closing ...");
    delete dialog;
    pump(50);
}

namespace {

// A scripted host: answers per opcode and a log of every call.
struct ScriptedHost {
    // The host function is called without an object, so its state has to be static. It therefore
    // outlives each test, and the fixtures clear it in SetUp to keep one test's calls and answers
    // out of the next.
    static std::vector<std::string> calls;
    static std::map<int, int32_t> answers;
    static HostOpcodeFunction forward;
    static int32_t call(int32_t op, void* p1, void* p2, long l1, long l2, long l3, float f) {
        // A log line is the opcode number, followed by arguments for a few opcodes only: a seek
        // reads "305 37", a MIDI load "307 path" and a recording file "530 path 1 16". Changing
        // this format means changing the expected strings in the tests.
        std::string line = std::to_string(op);
        if (op == QE_ENGINE_MIDI_SEEK) line += " " + std::to_string(l1);
        if ((op == QE_ENGINE_MIDI_LOAD || op == QE_ENGINE_RECORDING_FILE_SET) && p1)
            line += " " + std::string(static_cast<char*>(p1));
        if (op == QE_ENGINE_RECORDING_FILE_SET) line += " " + std::to_string(l1) + " " + std::to_string(l2);
        // The line is logged before the call is answered or forwarded, so calls that the host
        // makes in turn through this function appear after the one that caused them.
        calls.push_back(line);
        // A forward function takes precedence over the scripted answers, which are then not looked
        // at. The logging above happens either way.
        if (forward) return forward(op, p1, p2, l1, l2, l3, f);
        auto it = answers.find(op);
        // An opcode without a scripted answer gets 0, which the strips take as success. A test
        // therefore scripts only the calls that are meant to fail.
        return it == answers.end() ? 0 : it->second;
    }
};
std::vector<std::string> ScriptedHost::calls;
std::map<int, int32_t> ScriptedHost::answers;
HostOpcodeFunction ScriptedHost::forward = nullptr;

class Strips : public AppDisplay {
protected:
    // The host function is in place before the strips are built, so anything they ask for while
    // being constructed or shown would be logged. The player test relies on that being nothing:
    // its first check expects a log with the load alone.
    void SetUp() override {
        ScriptedHost::calls.clear();
        ScriptedHost::answers.clear();
        ScriptedHost::forward = nullptr;
        setHostOpcodeFunction(&ScriptedHost::call);
        window = new VNG::Window(VNG::Point{0, 0}, VNG::Size{755, 140}, VNG::kWindowNormal, 0, "Strips", "strips");
        player = new MIDIFilePlayerGUI(window, VNG::Point{0, 100}, KELT_DATA_DIR);
        recorder = new AudioFileRecorderGUI(window, VNG::Point{465, 100}, KELT_DATA_DIR);
        window->show(true);
        pump(200);
    }
    // The strips go before the window they sit in, and the host function goes last, because a
    // recorder deleted while recording still sends its stop opcode. A test may delete the recorder
    // itself if it sets the pointer to null, since deleting null does nothing.
    void TearDown() override {
        delete recorder;
        delete player;
        window->close();
        pump(50);
        setHostOpcodeFunction(nullptr);
    }
    bool enabled(VNG::NativeControl* c) { return c->isEnabled(); }

    VNG::Window* window = nullptr;
    MIDIFilePlayerGUI* player = nullptr;
    AudioFileRecorderGUI* recorder = nullptr;
};

}  // namespace

TEST_F(Strips, PlayerLoadsPlaysAndSeeks) {
    EXPECT_FALSE(enabled(player->button(MIDIFilePlayerGUI::kPlay)));
    EXPECT_TRUE(enabled(player->button(MIDIFilePlayerGUI::kLoad)));
    EXPECT_FALSE(enabled(player->slider()));
    const std::string path = home / "intro.mid";
    testenv::writeFile(path, "MThd");
    answerChooser(kMIDIChooser, path);
    // The clicked signal is handled before this call returns, so the chooser has been opened,
    // answered and closed and the file loaded by the time the label is checked.
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kLoad)->getControlHandle()));
    EXPECT_EQ(player->label()->getLabel(), "intro");
    EXPECT_TRUE(enabled(player->button(MIDIFilePlayerGUI::kPlay)));
    EXPECT_TRUE(enabled(player->button(MIDIFilePlayerGUI::kRewind)));
    EXPECT_TRUE(enabled(player->slider()));
    EXPECT_EQ(ScriptedHost::calls, (std::vector<std::string>{"307 " + path}));

    ScriptedHost::calls.clear();
    // The log was cleared just before, so the comparison below covers exactly the play, the seeks
    // and the stop.
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kPlay)->getControlHandle()));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(enabled(player->button(MIDIFilePlayerGUI::kPlay)));
    EXPECT_TRUE(enabled(player->button(MIDIFilePlayerGUI::kStop)));
    // The user moves the slider: a seek. The idle timer's updates: none.
    gtk_range_set_value(GTK_RANGE(player->slider()->getControlHandle()), 37);
    // Passing the player's own listener id keeps the player from hearing about the change. The 60
    // is therefore missing from the expected log, while the 37 set through GTK shows up as "305
    // 37".
    player->slider()->setValue(60, player->sliderListenerId());
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kRewind)->getControlHandle()));
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kStop)->getControlHandle()));
    // The log reads in order: play, the seek to 37, rewind as a seek to 0, and stop.
    EXPECT_EQ(ScriptedHost::calls, (std::vector<std::string>{"303", "305 37", "305 0", "304"}));

    // A new file that fails to load keeps the label, but a reload retries it.
    ScriptedHost::answers[QE_ENGINE_MIDI_LOAD] = 1;
    const std::string other = home / "other.mid";
    testenv::writeFile(other, "MThd");
    answerChooser(kMIDIChooser, other);
    player->load();
    EXPECT_EQ(player->label()->getLabel(), "intro");
    EXPECT_EQ(player->midiFilePath(), other);
    ScriptedHost::answers[QE_ENGINE_MIDI_LOAD] = 0;
    // reload opens no chooser and uses the stored path, which is why no answer is arranged for it.
    // Only now that the host accepts the file does the label change.
    player->reload();
    EXPECT_EQ(player->label()->getLabel(), "other");
}

TEST_F(Strips, RecorderArmsRecordsAndStops) {
    // The typed name has no extension. The chooser adds .aiff, which the label leaves out again
    // but the path sent to the host keeps.
    answerChooser(kAudioChooser, home / "take");
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kLoad)->getControlHandle()));
    EXPECT_EQ(recorder->label()->getLabel(), "take");
    EXPECT_TRUE(enabled(recorder->button(AudioFileRecorderGUI::kRecord)));

    // The host refuses the file: the strip stays armed.
    ScriptedHost::answers[QE_ENGINE_RECORDING_FILE_SET] = 11;
    recorder->record();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(enabled(recorder->button(AudioFileRecorderGUI::kRecord)));
    EXPECT_TRUE(enabled(recorder->button(AudioFileRecorderGUI::kLoad)));

    ScriptedHost::answers.clear();
    ScriptedHost::calls.clear();
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kRecord)->getControlHandle()));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(enabled(recorder->button(AudioFileRecorderGUI::kLoad)));
    // The file has to be set before recording starts, so 530 comes before 531. The 16 is the
    // sample size that the test with the real host core later reads back from the finished file.
    EXPECT_EQ(ScriptedHost::calls, (std::vector<std::string>{"530 " + (home / "take.aiff") + " 1 16", "531"}));
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kStop)->getControlHandle()));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->label()->getLabel(), "Empty");
    EXPECT_FALSE(enabled(recorder->button(AudioFileRecorderGUI::kRecord))) << "until a new file is chosen";

    // Deleting a recording strip stops the recording first.
    answerChooser(kAudioChooser, home / "take2");
    recorder->load();
    recorder->record();
    // Clearing the log here leaves only what the destructor sends, so the single expected line
    // cannot come from the earlier record call.
    ScriptedHost::calls.clear();
    delete recorder;
    // TearDown deletes the recorder too, and the null pointer turns that into a harmless second
    // delete.
    recorder = nullptr;
    EXPECT_EQ(ScriptedHost::calls, (std::vector<std::string>{"532"}));
}

TEST_F(Strips, ButtonImagesAreDrawnAndTheRecordDiscIsRed) {
    auto* button = GTK_WIDGET(recorder->button(AudioFileRecorderGUI::kRecord)->getControlHandle());
    EXPECT_TRUE(recorder->button(AudioFileRecorderGUI::kRecord)->hasImage());
    // A theme may draw a disabled button with a dimmed image, so the button is enabled first to
    // get the colours of the image itself.
    recorder->button(AudioFileRecorderGUI::kRecord)->enable(true);
    pump(100);
    const int w = gtk_widget_get_allocated_width(button), h = gtk_widget_get_allocated_height(button);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 24);
    // The button is drawn into a surface in memory, so the pixels do not depend on what else is on
    // the screen or on a screenshot.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(button, cr);
    cairo_destroy(cr);
    // Cairo may still hold drawing that has not reached the memory. The flush is required before
    // the pixels are read directly.
    cairo_surface_flush(surface);
    // The stride counts bytes, so the row offset is added before the cast, while w / 2 is added
    // after it and counts pixels. For a 24 by 24 button this is the pixel at 12, 12. The pointer
    // is valid only until the surface is destroyed.
    const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                       (h / 2) * cairo_image_surface_get_stride(surface)) + w / 2;
    // An ARGB32 pixel is one 32-bit number with alpha in the top byte, then red, green and blue.
    // The shifts by 16 and 8 pick out red and green whatever the byte order of the machine.
    EXPECT_GT((*px >> 16) & 0xff, 180u);
    EXPECT_LT((*px >> 8) & 0xff, 60u);
    EXPECT_LT(*px & 0xff, 60u);
    cairo_surface_destroy(surface);
    // The star stands outside the quotes so that the shell expands it, while a folder name with
    // spaces stays in one piece. identify prints a line per image, so the expected text also fixes
    // the number of images at five.
    const auto r = testenv::run("identify -format '%w %h %[channels]\\n' '" + std::string(KELT_DATA_DIR) + "/GUI/'*.png");
    EXPECT_EQ(r.output, "24 24 srgba\n24 24 srgba\n24 24 srgba\n24 24 srgba\n24 24 srgba\n");
}

namespace {

std::string soxi(std::string const& option, std::string const& path) {
    // The path is put between single quotes for the shell, so it must not contain one itself. The
    // line end that soxi prints is cut off afterwards, which lets callers compare with plain text
    // such as "16".
    auto r = testenv::run("soxi " + option + " '" + path + "'");
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
    return r.output;
}

}  // namespace

// The strips over the real host core (offline mode: no sound device) with
// the stand-in engine, whose call log shows what reached it.
TEST_F(Strips, RealHostCorePlaysAndRecords) {
    const std::string data = home / "data";
    std::filesystem::create_directories(data);
    // The settings and the log variable are in place before QE_ENGINE_INITIALIZE, so the host core
    // and the engine find them whenever they look them up.
    ASSERT_TRUE(writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", data, CONFIG_LEVEL_USER));
    ASSERT_TRUE(writeConfigStringValue("com.vantor.kelt", "path", std::string(KELT_LIB_DIR) + "/keltengine.so",
                                       CONFIG_LEVEL_USER));
    const std::string engineLog = home / "engine.log";
    setenv("KELT_ENGINE_LOG", engineLog.c_str(), 1);
    const std::string midi = home / "intro.mid";
    // The file holds a single note, key 60, lasting 480 ticks. With mido's default of 480 ticks
    // per beat and the MIDI default tempo of 120 beats a minute, that is half a second.
    const auto made = testenv::run(testenv::python() +
                                   " -c \"import mido; f = mido.MidiFile(); t = mido.MidiTrack(); f.tracks.append(t); "
                                   "t.append(mido.Message('note_on', note=60, velocity=100, time=0)); "
                                   "t.append(mido.Message('note_off', note=60, velocity=0, time=480)); "
                                   "f.save('" + midi + "')\"");
    ASSERT_EQ(made.status, 0) << made.output;

    // From here on the strips' calls go to the real host core and are still logged on the way.
    ScriptedHost::forward = &engineOpcode;
    QEStringList args{"blipforge"};
    ASSERT_EQ(hostOpcode(QE_ENGINE_APP_ARGUMENTS_SET, &args), 0);
    ASSERT_EQ(hostOpcode(QE_ENGINE_INITIALIZE), 0);
    ASSERT_EQ(hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
    ASSERT_EQ(hostOpcode(QE_ENGINE_INSTRUMENT_ADD), 0);

    answerChooser(kMIDIChooser, midi);
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kLoad)->getControlHandle()));
    EXPECT_EQ(player->label()->getLabel(), "intro");
    EXPECT_TRUE(enabled(player->button(MIDIFilePlayerGUI::kPlay)));

    answerChooser(kAudioChooser, home / "take");
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kLoad)->getControlHandle()));
    // Recording and playback are both requested before the audio starts. Rendering offline does
    // not wait for real time, so the note could be over before a later click on record.
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kRecord)->getControlHandle()));
    EXPECT_TRUE(recorder->isRecording());
    gtk_button_clicked(GTK_BUTTON(player->button(MIDIFilePlayerGUI::kPlay)->getControlHandle()));
    ASSERT_EQ(hostOpcode(QE_ENGINE_AUDIO_START), 0);
    // Offline, the render thread runs as fast as it can: a moment is seconds of audio.
    for (int i = 0; i < 100 && testenv::readFile(engineLog).find(" ev=") == std::string::npos; ++i) pump(20);
    // This point is reached once an event shows up in the engine log, or after 100 waits of 20 ms,
    // about two seconds. In the second case the check of the log below fails, and the test does
    // not hang.
    gtk_button_clicked(GTK_BUTTON(recorder->button(AudioFileRecorderGUI::kStop)->getControlHandle()));
    ASSERT_EQ(hostOpcode(QE_ENGINE_AUDIO_STOP), 0);
    // 0x90 is the MIDI status byte for a note-on on the first channel and 60 is the key from the
    // file. The velocity is left out of the comparison.
    EXPECT_NE(testenv::readFile(engineLog).find("ev=0x90:60:"), std::string::npos) << "the note reached the engine";

    const std::string take = home / "take.aiff";
    EXPECT_EQ(soxi("-t", take), "aiff");
    EXPECT_EQ(soxi("-c", take), "2");
    EXPECT_EQ(soxi("-b", take), "16");
    // The length depends on how far the render got before the stop, so the only demand is that
    // there are samples at all.
    EXPECT_GT(std::atol(soxi("-s", take).c_str()), 0);
    ASSERT_EQ(hostOpcode(QE_ENGINE_SHUTDOWN), 0);
    unsetenv("KELT_ENGINE_LOG");
}

namespace {

// The engine module's window over the real host core with the stand-in
// engine: the main window, its idle timer's work, the start-up document.
class EditorWindow : public AppDisplay {
protected:
    // The order matters: settings and log variable first, then the host function and the module's
    // UI, and only then the opcodes that start the core, add the instrument and show its window.
    // Each ASSERT ends SetUp at the first failing step, and gtest then skips the test body.
    void SetUp() override {
        data = home / "data";
        std::filesystem::create_directories(data);
        ASSERT_TRUE(
            writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", data, CONFIG_LEVEL_USER));
        ASSERT_TRUE(writeConfigStringValue("com.vantor.kelt", "path", std::string(KELT_LIB_DIR) + "/keltengine.so",
                                           CONFIG_LEVEL_USER));
        engineLog = home / "engine.log";
        setenv("KELT_ENGINE_LOG", engineLog.c_str(), 1);
        ScriptedHost::calls.clear();
        ScriptedHost::answers.clear();
        ScriptedHost::forward = &engineOpcode;
        setHostOpcodeFunction(&ScriptedHost::call);
        setSMPLModuleUI(&gui);
        QEStringList args{"blipforge"};
        ASSERT_EQ(hostOpcode(QE_ENGINE_APP_ARGUMENTS_SET, &args), 0);
        ASSERT_EQ(hostOpcode(QE_ENGINE_INITIALIZE), 0);
        ASSERT_EQ(hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        ASSERT_EQ(hostOpcode(QE_ENGINE_INSTRUMENT_ADD), 0);
        hostOpcode(QE_ENGINE_INSTRUMENT_GUI_SHOW);  // its answer is not examined
        ASSERT_NE(gui.mainWindow(), nullptr);
    }
    // gtest calls this even when SetUp stopped half way, hence the check for a window. The
    // shutdown opcode still needs the host function, so that is removed afterwards, and the module
    // must let go of gui before the fixture destroys it.
    void TearDown() override {
        if (gui.mainWindow()) gui.mainWindow()->close();
        pump(50);
        hostOpcode(QE_ENGINE_SHUTDOWN);
        setSMPLModuleUI(nullptr);
        ScriptedHost::forward = nullptr;
        setHostOpcodeFunction(nullptr);
        unsetenv("KELT_ENGINE_LOG");
    }
    // Only matches at the start of a line count: with the prefix "26 editor", a line that starts
    // "126 editor" is passed over. The whole log is read on each call, so callers compare counts
    // from before and after.
    size_t engineLines(std::string const& prefix) {
        const std::string log = testenv::readFile(engineLog);
        size_t n = 0;
        for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
            if (at == 0 || log[at - 1] == '\n') ++n;
        return n;
    }
    // Ticks the idle timer's work `ticks` times; answers the ticks (from 1)
    // on which the player's position was read.
    std::vector<int> tick(int ticks) {
        std::vector<int> reads;
        for (int t = 1; t <= ticks; ++t) {
            // Clearing the log before each tick ties a position read to the tick that caused it.
            // Tests must therefore not expect older calls to survive a call of this helper.
            ScriptedHost::calls.clear();
            gui.idle();
            for (const std::string& c : ScriptedHost::calls)
                if (c == std::to_string(QE_ENGINE_MIDI_POSITION_GET)) reads.push_back(t);
        }
        return reads;
    }

    SMPLModuleGUI gui;
    std::string data;
    std::string engineLog;
};

}  // namespace

// The idle timer's work: the editor's idle (26) on every tick, online or
// not; the player's position read on every 21st tick (21, 42, 63 counting
// from a read), never while offline, and the count resumes where it was.
TEST_F(EditorWindow, IdleCadence) {
    struct Row {
        bool offline;
        int ticks;
        std::vector<int> reads;
    };
    // The rows share one window and run in order, each going on from the count that the one before
    // left behind. Reordering them or changing a number of ticks shifts the expected reads of the
    // later rows.
    const Row rows[] = {
        {false, 63, {21, 42, 63}},
        {true, 63, {}},
        {false, 21, {21}},
    };
    // Line up with a read first.
    ASSERT_EQ(hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0), 0);
    // With a read on every 21st tick, any 22 ticks in a row contain at least one, wherever the
    // count stood when the test began.
    ASSERT_FALSE(tick(22).empty());
    // Ticks are made one at a time until one of them reads the position, which leaves the count
    // just after a read. Only from there does the first row see its reads at exactly 21, 42 and
    // 63.
    for (int t = 0; t < 22 && tick(1).empty(); ++t) {
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offline ? "offline" : "online");
        ASSERT_EQ(hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, row.offline ? 1 : 0), 0);
        ASSERT_EQ(gui.mainWindow()->module()->offline(), row.offline);
        // The log has been growing since SetUp, so the number of lines is noted first and only the
        // difference is compared.
        const size_t idles = engineLines("26 editor");
        EXPECT_EQ(tick(row.ticks), row.reads);
        EXPECT_EQ(engineLines("26 editor") - idles, static_cast<size_t>(row.ticks)) << "26 on every tick";
    }
}

// The start-up document: a ".kelt" first argument that exists wins; then
// the user's default.kelt, then the installed one; with neither nothing is
// loaded. An argument that cannot be read is told to the user (a message
// window naming it and the reason) and the default loads in its place; one
// the engine refuses is told too.
TEST_F(EditorWindow, StartUpDocument) {
    const std::string userDefault = SamplerApplication::defaultDocumentPath();
    const std::string installed = data + "/default.kelt";
    const std::string document = home / "song.kelt";
    const std::string text = home / "song.txt";
    const std::string empty = home / "empty.kelt";
    const std::string appLog =
        std::filesystem::path(userDefault).parent_path() / "blipforge Standalone.log";
    const std::string garbage = home / "garbage.kelt";
    // Each possible source has a length of its own: 21 bytes for the document, 9 for the refused
    // one, 4 for the user's default and 6 for the installed one. The size in the engine's log thus
    // tells which file was loaded, so the lengths must stay distinct.
    testenv::writeFile(document, "KELT-STANDIN-STATE 1\n");  // 21 bytes the stand-in engine takes
    testenv::writeFile(garbage, "document!");                 // 9 bytes it refuses
    testenv::writeFile(text, "not a document");
    testenv::writeFile(empty, "");
    // A folder whose name ends in .kelt passes the check of the name, so it reaches the later one
    // for a regular file.
    std::filesystem::create_directories(home / "folder.kelt");
    struct Row {
        std::string argument;  // empty: none
        bool user;
        bool installed;
        bool answer;
        long loadedSize;     // 0: nothing reaches the engine
        const char* reason;  // null: nothing said
    };
    // A file that cannot be used at all falls back to a default, as the sizes 4 and 6 show. The
    // refused document is different: it has reached the engine with its 9 bytes, the answer is
    // still true, and no default follows it.
    const Row rows[] = {
        {"", true, true, true, 4, nullptr},
        {"", false, true, true, 6, nullptr},
        {"", false, false, false, 0, nullptr},
        {document, true, true, true, 21, nullptr},
        {document, false, false, true, 21, nullptr},
        {garbage, true, true, true, 9, "it is not a document of this instrument (the engine refused it)"},
        {text, true, true, true, 4, "its name does not end in .kelt"},
        {text, false, true, true, 6, "its name does not end in .kelt"},
        {home / "missing.kelt", true, true, true, 4, "No such file or directory"},
        {home / "folder.kelt", true, true, true, 4, "it is not a regular file"},
        {empty, true, true, true, 4, "the file is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument + (row.user ? " user" : "") + (row.installed ? " installed" : ""));
        // Both defaults are removed first, so a file written for one row cannot serve the next.
        // remove does not mind when the file is missing.
        std::filesystem::remove(userDefault);
        std::filesystem::remove(installed);
        if (row.user) testenv::writeFile(userDefault, "user");
        if (row.installed) testenv::writeFile(installed, "instal");
        // The first entry is the program's name, so a document can only come second. An empty
        // argument in the row means that nothing is added, which is not the same as passing an
        // empty string.
        QEStringList args{"blipforge"};
        if (!row.argument.empty()) args.push_back(row.argument);
        ASSERT_EQ(hostOpcode(QE_ENGINE_APP_ARGUMENTS_SET, &args), 0);
        // Both logs keep growing over the rows. Noting their sizes just before the load lets the
        // checks look only at what this row added.
        const size_t from = testenv::readFile(engineLog).size();
        // The host core's log takes standard error: the message window's line.
        const size_t said_from = testenv::readFile(appLog).size();
        EXPECT_EQ(gui.loadDefaultChunk(*gui.mainWindow()->module()), row.answer);
        const std::string said = testenv::readFile(appLog).substr(said_from);
        // The newline in front makes a load on the very first added line match the "\n19 instance"
        // pattern like one on any later line.
        const std::string added = "\n" + testenv::readFile(engineLog).substr(from);
        const size_t first = added.find("\n19 instance");
        if (row.loadedSize == 0) {
            EXPECT_EQ(first, std::string::npos) << added;
        } else {
            // The space after the number is part of the match, so a size of 4 does not match an
            // entry with size=42.
            EXPECT_EQ(added.find("\n19 instance size=" + std::to_string(row.loadedSize) + " "), first) << added;
            EXPECT_EQ(added.find("\n19 instance", first + 1), std::string::npos) << "one load";
        }
        if (row.reason)
            EXPECT_NE(said.find("The document \"" + row.argument + "\" could not be opened: " + row.reason),
                      std::string::npos)
                << said;
        else
            EXPECT_EQ(said.find("could not be opened"), std::string::npos) << said;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
    // The in-memory backend keeps GTK from reading or saving the user's own settings, such as the
    // size of the file chooser. It has to be chosen before the toolkit starts.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // With this value the text of a message goes to standard error and no window waits for a
    // click. StartUpDocument depends on it, as it looks for that text in the host core's log.
    setenv("KELT_MESSAGE_WINDOWS", "console", 1);
    auto* app = new VNG::Application;
    if (!app->initialize()) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    // All the tests share one application object. The result is kept so that the object can be
    // deleted after the last test and before the program returns.
    const int status = RUN_ALL_TESTS();
    delete app;
    return status;
}
