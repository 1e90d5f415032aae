// vstplug.so in kelt-vsthost and in a real Linux VST 2 host's scanner: what
// the host is told, a phrase rendered to a WAV, the exported symbols, and
// the engine's editor inside the host's window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "VstHostEditor.h"
#include "VstPlugSupport.h"

using namespace vstplugtest;

namespace {

const std::string kTool = KELT_BIN_DIR "/kelt-vsthost";
const std::string kPitch = KELT_SOURCE_DIR "/tests/vst2/pitch.py";
// A fixed path of Debian-style x86-64 systems; RealHostScansIt skips itself when nothing
// executable is there.
const std::string kScanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";

// Reads the peak from the text of sox's stat effect. The label is 18 characters long, and atof
// skips the blanks after it. Without the label the answer is -1.0, which fails both the check for
// sound and the check for silence, so a failed sox run cannot pass as a silent channel.
double maxAmplitude(const std::string& output) {
    size_t at = output.find("Maximum amplitude:");
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + 18);
}

}  // namespace

TEST(VstPlugTool, InfoTellsTheHostWhatItIs) {
    Installation inst;
    auto r = testenv::run(kTool + " info " + kVstPlug);
    ASSERT_EQ(r.status, 0) << r.output;
    // The flags add up as 0x1 editor, 0x10 replacing, 0x20 chunks and 0x100 synth, together 0x131.
    // Each text ends in a newline, so "parameters: 128" would not match a longer number.
    for (const char* line : {"name: blipforge (Multi)\n", "vendor: Vantor Sound Design, Inc\n",
                             "product: blipforge (Multi)\n", "unique id: 0x564e4d4f 'VNMO'\n", "inputs: 0\n",
                             "outputs: 32\n", "flags: 0x131 (editor, replacing, chunks, synth)\n", "category: 2\n",
                             "parameters: 128\n",
                             // before the host starts it there is no engine to name them
                             "parameter 3: p003\n", "parameter 100: p100\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(VstPlugTool, LogNamedAfterTheHostProcess) {
    Installation inst;
    std::string host = inst.home / "Host.app";
    // The tool is copied under another name so that the host process is called Host.app; the log's
    // name is expected to carry "Host" without the extension.
    ASSERT_EQ(testenv::run("cp " + kTool + " '" + host + "'").status, 0);
    auto r = testenv::run("'" + host + "' info " + kVstPlug);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string log = inst.find("/blipforgeVST_Host_Multi.log");
    ASSERT_NE(log, "");
    // The closing '@' shows that the instance was destroyed before the tool ended.
    EXPECT_EQ(testenv::readFile(log).back(), '@');
}

TEST(VstPlugTool, LogThatCannotBeCreatedIsReportedAndTheInstanceWorks) {
    Installation inst;
    // This first run is there to learn where the log goes, so that its exact path can be blocked
    // for the second run.
    ASSERT_EQ(testenv::run(kTool + " info " + kVstPlug).status, 0);
    std::string log = inst.find("/blipforgeVST_kelt-vsthost_Multi.log");
    ASSERT_NE(log, "");
    std::filesystem::remove(log);
    std::filesystem::create_directory(log);  // the log's name is taken by a folder
    auto r = testenv::run(kTool + " render " + kVstPlug + " " + (inst.home / "a.wav") + " --seconds 0.1 --note 60");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Can't create log file in " + log), std::string::npos) << r.output;
}

TEST(VstPlugTool, RendersAPhraseIntoTheFirstPair) {
    Installation inst;
    std::string out = inst.home / "phrase.wav";
    // A4 for half a second, then E5.
    auto r = testenv::run(kTool + " render " + kVstPlug + " " + out +
                          " --seconds 1.2 --note 69:100:0:0.5 --note 76:100:0.6:0.5 --outputs 0,1,2,3,31");
    // The five chosen outputs become WAV channels 1 to 5, which sox counts from 1: channels 3, 4
    // and 5 are outputs 2, 3 and 31.
    ASSERT_EQ(r.status, 0) << r.output;
    struct Row {
        const char* trim;
        double hz;
    };
    // Each trim is a start and a length that stay inside one note: 0.05 to 0.45 s within the note
    // from 0 to 0.5 s, and 0.65 to 1.05 s within the one from 0.6 to 1.1 s.
    for (const Row& row : {Row{"0.05 0.4", 440.0}, Row{"0.65 0.4", 659.26}}) {
        std::string part = inst.home / "part.wav";
        ASSERT_EQ(testenv::run("sox " + out + " " + part + " remix 1 trim " + row.trim).status, 0);
        auto pitch = testenv::run(testenv::python() + " " + kPitch + " " + part);
        // Two percent of 440 Hz is 8.8 Hz, well under a semitone of about 6 percent, so a
        // neighbouring note fails. Output without a number reads as 0 and fails too.
        EXPECT_NEAR(std::atof(pitch.output.c_str()), row.hz, row.hz * 0.02) << row.trim;
    }
    auto left = testenv::run("sox " + out + " -n remix 1 stat");
    EXPECT_GT(maxAmplitude(left.output), 0.01) << left.output;
    for (int channel : {3, 4, 5}) {
        auto other = testenv::run("sox " + out + " -n remix " + std::to_string(channel) + " stat");
        // Exactly zero is required: the phrase must not leak into the other outputs at any level.
        EXPECT_EQ(maxAmplitude(other.output), 0.0) << "channel " << channel << "\n" << other.output;
    }
}

TEST(VstPlugTool, ChunkTheEngineRefusesEndsTheRenderWithTheAnswer) {
    Installation inst;
    const std::string state = inst.home / "state.bin";
    auto saved = testenv::run(kTool + " render " + kVstPlug + " " + (inst.home / "a.wav") +
                              " --seconds 0.1 --chunk-out " + state);
    ASSERT_EQ(saved.status, 0) << saved.output;
    struct Row {
        const char* env;
        bool taken;
    };
    // The first row is the control: the same chunk is taken when the variable is not set, so the
    // failure in the second row comes from the refusal and not from the file.
    for (const Row& row : {Row{"", true}, Row{"KELT_ENGINE_REFUSE_STATE=1 ", false}}) {
        SCOPED_TRACE(row.env);
        const std::string out = inst.home / "b.wav";
        // Both rows render to the same path. Without this the WAV of the first row would still be
        // there and break the check that a refused chunk leaves none.
        std::filesystem::remove(out);
        auto r = testenv::run(std::string("env ") + row.env + kTool + " render " + kVstPlug + " " + out +
                              " --seconds 0.1 --chunk-in " + state);
        if (row.taken) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(std::filesystem::exists(out));
        } else {
            EXPECT_NE(r.status, 0) << r.output;
            // The engine's code for a state it does not take, as vstplug answered it.
            EXPECT_NE(r.output.find("the plug-in refused the chunk from " + state + " (answer -3)"),
                      std::string::npos)
                << r.output;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST(VstPlugTool, ExportsOnlyItsEntries) {
    auto r = testenv::run("nm -D --defined-only " + kVstPlug);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::vector<std::string> names;
    // nm prints the symbol's name last on its line, so the text after the last space is the name.
    while (std::getline(lines, line))
        if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    // The whole list is compared, so one additional exported symbol fails the test. Symbols
    // exported by a shared object can clash with those of the host or of other plug-ins in its
    // process.
    EXPECT_EQ(names, (std::vector<std::string>{"VSTPluginMain", "main_macho"})) << r.output;
}

TEST(VstPlugTool, RealHostScansIt) {
#ifdef KELT_SANITIZED
    GTEST_SKIP() << "a sanitized plug-in does not load into the scanner";
#endif
    if (access(kScanner.c_str(), X_OK) != 0) GTEST_SKIP() << "qtractor's plug-in scanner is not installed";
    Installation inst;
    // The scanner takes its request as a line on standard input, the plug-in type and the path
    // joined by a colon.
    auto r = testenv::run("echo 'VST2:" + kVstPlug + "' | " + kScanner);
    ASSERT_EQ(r.status, 0) << r.output;
    // 0:32 are the inputs and outputs, the same counts and the same unique id that the info
    // command reports above.
    EXPECT_NE(r.output.find("VST|blipforge (Multi)|0:32|"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("|0x564e4d4f"), std::string::npos) << r.output;
}

TEST(VstPlugTool, EngineEditorIsAChildOfTheHostWindowInItsColour) {
    if (!testenv::haveEditorDisplayTools()) GTEST_SKIP() << "xvfb-run or xwininfo missing";
    Installation inst;
    // 320,180 is the centre of the 640x360 editor. The virtual screen is larger than the editor
    // and 24 bits deep, so the colour can be read back without rounding.
    auto r = testenv::runVstHostEditor(inst.home.path(), kVstPlug, "--hold 4 --pixel 320,180",
                                       "-s '-screen 0 1024x768x24'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("size 640x360"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 child:"), std::string::npos) << r.output;
    // The child has the full size of the editor and sits at offset 0,0 of its parent, so it covers
    // the host's window area without a gap.
    EXPECT_NE(r.output.find("640x360+0+0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("pixel at 320,180: 0x1fa055"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("editor closed"), std::string::npos) << r.output;
}
