// kelt-vsthost against our own plug-ins: refusals, rendering, MIDI files,
// chunks through files, the editor inside the host's window, the exported
// symbols, and a scan by a real Linux VST 2 host when one is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestEnv.h"
#include "VstHostEditor.h"

namespace {

// Runs the command-line tool as a separate process and judges it by exit status, printed text and
// the files it leaves. Rendered audio is measured by outside programs: sox for length and
// amplitude, a Python script for pitch. Tests that write files do so under a ScopedHome. The
// editor and scanner tests skip themselves when the programs they need are not installed.
const std::string kTool = KELT_BIN_DIR "/kelt-vsthost";
const std::string kSinePlug = KELT_LIB_DIR "/sineplug.so";
const std::string kPitch = KELT_SOURCE_DIR "/tests/vst2/pitch.py";
const std::string kScanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Text that is not a number reads as 0 through atof, so a failed script also fails the caller's
// pitch check.
double pitchOf(const std::string& wav) {
    auto r = testenv::run(testenv::python() + " " + kPitch + " " + wav);
    EXPECT_EQ(r.status, 0) << r.output;
    return std::atof(r.output.c_str());
}

// Takes the text between the colon after the field's name and the end of that line. "Samples read:
// 60000" gives "   60000", and the callers' atol or atof skips the blanks. A missing field gives
// an empty string, which they read as 0.
std::string soxStat(const std::string& wav, const std::string& field) {
    auto r = testenv::run("sox " + wav + " -n stat");
    size_t at = r.output.find(field);
    if (at == std::string::npos) return "";
    size_t colon = r.output.find(':', at);
    return r.output.substr(colon + 1, r.output.find('\n', colon) - colon - 1);
}

}  // namespace

// Each refusal runs in its own process (the tool) and writes nothing.
TEST(KeltVstHost, RefusesBrokenPluginsAndWritesNothing) {
    testenv::ScopedHome home;
    struct Row {
        std::string plugin, message;
    };
    // One row for each way a load can go wrong, with the words the tool must print so that the
    // user learns which it was.
    const Row rows[] = {
        {KELT_LIB_DIR "/vst2_bad_null.so", "answered no effect"},
        {KELT_LIB_DIR "/vst2_bad_magic.so", "wrong magic 0x12345678"},
        {KELT_LIB_DIR "/vst2_bad_channels.so", "absurd channel counts 2 in / 500 out"},
        {KELT_LIB_DIR "/vst2_bad_no_entry.so", "no VSTPluginMain"},
        {home / "missing.so", "cannot load"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        // The rows share this path, so a file left behind by one row would make the following ones
        // fail as well.
        std::string out = home / "out.wav";
        auto r = testenv::run(kTool + " render " + row.plugin + " " + out + " --note 60 --seconds 0.1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_FALSE(exists(out));
    }
}

// The command line as a user meets it: --help lists the commands and every
// option on standard output; a wrong command line gets the same text on
// standard error and status 2.
TEST(KeltVstHost, HelpListsCommandsAndOptions) {
    struct Row {
        std::string args;
        int status;
        testenv::Collect collect;
    };
    // A request for help counts as success, while no command or an unknown one is a usage error
    // with status 2.
    const Row rows[] = {
        {"--help", 0, testenv::Collect::OutputOnly},
        {"-h", 0, testenv::Collect::OutputOnly},
        {"", 2, testenv::Collect::OutputAndErrors},
        {"play " + kSinePlug, 2, testenv::Collect::OutputAndErrors},
    };
    const char* const expected[] = {"usage: kelt-vsthost info PLUGIN", "render PLUGIN OUT.wav", "editor PLUGIN",
                                    "--seconds", "--note", "--midi", "--chunk-in", "--idle", "--pixel",
                                    "--host-vendor", "--version-answer"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // For the help rows standard error is thrown away, so the text can be found only if it
        // went to standard output.
        auto r = testenv::run(kTool + " " + row.args + (row.status == 0 ? " 2>/dev/null" : ""), row.collect);
        EXPECT_EQ(r.status, row.status) << r.output;
        for (const char* text : expected) EXPECT_NE(r.output.find(text), std::string::npos) << text;
    }
}

TEST(KeltVstHost, RendersTheSinePluginToExactLength) {
    testenv::ScopedHome home;
    std::string out = home / "sine.wav";
    // 1.25 s at 48000 is 60000 samples, which is 600 blocks of 100. The length check below expects
    // that count exactly.
    auto r = testenv::run(kTool + " render " + kSinePlug + " " + out +
                          " --rate 48000 --block 100 --seconds 1.25 --note 69 --outputs 1");
    ASSERT_EQ(r.status, 0) << r.output;
    // The single --note comes back through the plug-in's echo, so one event is counted.
    EXPECT_NE(r.output.find("events from the plug-in: 1"), std::string::npos) << r.output;
    EXPECT_EQ(std::atol(soxStat(out, "Samples read").c_str()), 60000);
    // One voice at the default level peaks at 0.2, so 0.1 separates a real tone from silence
    // without depending on the exact peak.
    EXPECT_GT(std::atof(soxStat(out, "Maximum amplitude").c_str()), 0.1);
    EXPECT_NEAR(pitchOf(out), 440.0, 440.0 * 0.02);
}

TEST(KeltVstHost, PlaysAMidiFile) {
    testenv::ScopedHome home;
    std::string mid = home / "phrase.mid", out = home / "phrase.wav";
    // Note 81 (880 Hz) from 0.25 s to 1.25 s at 90 BPM.
    auto made = testenv::run(testenv::python() +
                             " -c \"import mido; f=mido.MidiFile(ticks_per_beat=480); t=mido.MidiTrack(); "
                             "f.tracks.append(t); t.append(mido.MetaMessage('set_tempo', tempo=666667)); "
                             "t.append(mido.Message('note_on', note=81, velocity=100, time=180)); "
                             "t.append(mido.Message('note_off', note=81, velocity=0, time=720)); f.save('" +
                             mid + "')\"");
    ASSERT_EQ(made.status, 0) << made.output;
    auto r = testenv::run(kTool + " render " + kSinePlug + " " + out + " --midi " + mid + " --seconds 1.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NEAR(pitchOf(out), 880.0, 880.0 * 0.02);
    // Silent before the note and after it.
    auto head = testenv::run("sox " + out + " -n trim 0 0.2 stat");
    EXPECT_NE(head.output.find("Maximum amplitude:     0.000000"), std::string::npos) << head.output;
    // Starts 0.05 s after the note-off. A voice stops at once with no release, so nothing may ring
    // on here.
    auto tail = testenv::run("sox " + out + " -n trim 1.3 stat");
    EXPECT_NE(tail.output.find("Maximum amplitude:     0.000000"), std::string::npos) << tail.output;
}

TEST(KeltVstHost, ChunkGoesOutToAFileAndComesBack) {
    testenv::ScopedHome home;
    std::string state = home / "state.bin";
    auto saved = testenv::run(kTool + " render " + kSinePlug + " " + (home / "a.wav") +
                              " --seconds 0.1 --param 0=0.5 --chunk-out " + state);
    ASSERT_EQ(saved.status, 0) << saved.output;
    // Checked before the file is used, so a bad save is not mistaken for a bad load later.
    ASSERT_EQ(testenv::readFile(state).size(), 8u);
    // Loaded again, the level is 0.5: half the amplitude of the default.
    auto loud = testenv::run(kTool + " render " + kSinePlug + " " + (home / "b.wav") + " --seconds 0.5 --note 69");
    // Loads the saved state and writes it out again in the same run, so one render shows both the
    // effect on the sound and the round trip.
    auto soft = testenv::run(kTool + " render " + kSinePlug + " " + (home / "c.wav") +
                             " --seconds 0.5 --note 69 --chunk-in " + state + " --chunk-out " + (home / "again.bin"));
    ASSERT_EQ(soft.status, 0) << soft.output;
    double a = std::atof(soxStat(home / "b.wav", "Maximum amplitude").c_str());
    double b = std::atof(soxStat(home / "c.wav", "Maximum amplitude").c_str());
    // The peaks should be near 0.2 and 0.1. Comparing their ratio keeps the test independent of
    // the plug-in's own scaling.
    EXPECT_NEAR(b / a, 0.5, 0.01);
    // Byte for byte, so the tag and the float must both survive.
    EXPECT_EQ(testenv::readFile(home / "again.bin"), testenv::readFile(state));
}

TEST(KeltVstHost, SinePluginExportsOnlyItsEntry) {
    // Lists the dynamic symbols the library defines itself; those it merely imports are left out.
    auto r = testenv::run("nm -D --defined-only " + kSinePlug);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line))
        if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
    // The whole list is compared, so any extra visible symbol fails, not just a missing entry.
    EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"}) << r.output;
}

// Under a virtual display: the editor's window is a child of the host's.
TEST(KeltVstHost, EditorOpensInsideTheHostWindow) {
    if (!testenv::haveEditorDisplayTools()) GTEST_SKIP() << "xvfb-run or xwininfo missing";
    testenv::ScopedHome home;
    // The hold keeps the editor open for a while, so the window tree can be read while the child
    // still exists.
    auto r = testenv::runVstHostEditor(home.path(), kSinePlug, "--hold 5");
    ASSERT_EQ(r.status, 0) << r.output;
    // Width comes first here, whereas the plug-in's rectangle stores bottom 120 before right 200.
    EXPECT_NE(r.output.find("size 200x120"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 child:"), std::string::npos) << r.output;
    // The title is the one the plug-in gives its window. The +0+0 shows the child sits in the
    // parent's top left corner.
    EXPECT_NE(r.output.find("\"sineplug editor\": ()  200x120+0+0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("editor closed"), std::string::npos) << r.output;
}

// A real Linux VST 2 host's scanner loads and describes the plug-in.
TEST(KeltVstHost, RealHostScansTheSinePlugin) {
#ifdef KELT_SANITIZED
    // A skip rather than a pass, so the report shows that the scan did not run in such a build.
    GTEST_SKIP() << "a sanitized plug-in does not load into the scanner";
#endif
    if (access(kScanner.c_str(), X_OK) != 0) GTEST_SKIP() << "qtractor's plug-in scanner is not installed";
    // The scanner takes its request on standard input, as a type and a path joined by a colon.
    auto r = testenv::run("echo 'VST2:" + kSinePlug + "' | " + kScanner);
    ASSERT_EQ(r.status, 0) << r.output;
    // 0:2 is inputs and outputs, matching the counts the plug-in sets in its constructor.
    EXPECT_NE(r.output.find("VST|Sine Test|0:2|"), std::string::npos) << r.output;
    // The last field is the plug-in's unique ID in hexadecimal, so the scanner read it from the
    // right place in the effect record.
    EXPECT_NE(r.output.find("|" + kSinePlug + "|0|0x4b735470"), std::string::npos) << r.output;
}
