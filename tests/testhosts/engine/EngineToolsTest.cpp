// The stand-in engine's editor seen from a front end's window (under
// xvfb-run), and kelt-play rendering a phrase into a WAV file.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

std::string bin(const std::string& name) { return std::string(KELT_BIN_DIR) + "/" + name; }

// The shell's "command -v" succeeds only when the program is found, which lets the editor tests
// skip instead of fail.
bool haveXvfb() { return testenv::run("command -v xvfb-run").status == 0; }

}  // namespace

TEST(EngineEditor, OpensAColouredChildWindowAndCountsTheCalls) {
    if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
    testenv::ScopedHome home;
    ScopedEnv env;
    std::string log = home / "calls.log";
    env.set("KELT_ENGINE_LOG", log);
    env.set("KELT_ENGINE_PULSE_BUNDLE", "");
    auto r = testenv::run(testenv::xvfbRun() + bin("engine_editor_probe") + " " + engineLibrary());
    ASSERT_EQ(r.status, 0) << r.output;
    // The size reads height by width. One child while open and none afterwards shows that the
    // editor's window went away with it.
    EXPECT_NE(r.output.find("size=360x640 colour=0x1fa055 children=1 after=0"), std::string::npos) << r.output;

    std::vector<int> editorOps;
    LogLine destroy;
    for (const auto& l : readCallLog(log)) {
        if (l.opcode == 26) continue;  // idle comes as often as the probe likes
        // Collects the editor calls in log order, leaving out idle, whose number depends on how
        // long painting takes.
        if (l.opcode >= 21 && l.opcode <= 29) editorOps.push_back(l.opcode);
        if (l.opcode == 24) destroy = l;
        if (l.opcode == 23) {
            EXPECT_EQ(l.get("setup"), "/data/KeltSetup.xml");
        }
        if (l.opcode >= 21 && l.opcode <= 29) {
            // Idle lines were skipped above, so this covers the other editor calls; the raw line
            // is shown on failure.
            EXPECT_EQ(l.get("rc"), "0") << l.raw;
        }
    }
    // This is the probe's own order: create, open, attach, size, draw, detach, destroy. Update it
    // together with the probe.
    EXPECT_EQ(editorOps, (std::vector<int>{23, 25, 21, 27, 29, 22, 24}));
    // The destroy line carries totals for the editor's life. The probe attaches, detaches and
    // draws once, but idles three times and then again for each wait on the colour, so idle has
    // only a lower bound.
    EXPECT_EQ(destroy.get("attach"), "1");
    EXPECT_EQ(destroy.get("detach"), "1");
    EXPECT_EQ(destroy.get("draw"), "1");
    EXPECT_GE(std::stoi(destroy.get("idle")), 3);
}

TEST(EngineEditor, AParentThatIsNoWindowIsRefused) {
    if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
    ScopedEnv env;
    env.set("KELT_ENGINE_PULSE_BUNDLE", "");
    auto r = testenv::run(testenv::xvfbRun() + bin("engine_editor_probe") + " " + engineLibrary() + " --bad-parent");
    // The probe exits with 0 even when the open is refused, so the refusal itself shows only in
    // the printed code.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("open=-6"), std::string::npos) << r.output;
}

TEST(EngineEditor, AParentWindowDestroyedFirstDoesNotEndTheHost) {
    if (!haveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
    ScopedEnv env;
    env.set("KELT_ENGINE_PULSE_BUNDLE", "");
    auto r = testenv::run(testenv::xvfbRun() + bin("engine_editor_probe") + " " + engineLibrary() + " --parent-gone");
    // Xlib's default error handler ends the process on a request for a window that is gone, so a
    // clean exit status matters here as much as the zero return codes.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("gone draw=0 idle=0 detach=0 destroy=0"), std::string::npos) << r.output;
}

TEST(KeltPlay, RendersThePhraseIntoAWavFile) {
    testenv::ScopedHome home;
    ScopedEnv env;
    std::string wav = home / "phrase.wav";
    // Without the pulse bundle the built-in tone stands in; the length and pitch expected below
    // are the same for both.
    std::string voices = havePulse() ? "--bundle " + pulseBundle() : "--tone";
    auto r = testenv::run(bin("kelt-play") + " " + voices + " --notes 57,69 --note-seconds 0.5 --rate 48000 -o " + wav);
    ASSERT_EQ(r.status, 0) << r.output;

    // Prints the rate, the samples per channel and the channel count, one per line. The && chain
    // stops at the first failure, so the status covers all three.
    auto info = testenv::run("sox --i -r " + wav + " && sox --i -s " + wav + " && sox --i -c " + wav);
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output, "48000\n60000\n2\n");  // two notes of 0.5 s and a 0.25 s tail

    // The loudest frequency of each note is its pitch.
    std::string script =
        "import wave, numpy as np\n"
        "w = wave.open('" + wav + "')\n"
        "d = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, 2)[:, 0].astype(float)\n"
        "for a in (0, 24000):\n"
        "    s = np.abs(np.fft.rfft(d[a + 2400:a + 21600]))\n"
        "    print(round(np.fft.rfftfreq(19200, 1 / 48000)[np.argmax(s)]))\n"
        "print(int(np.abs(d[-2400:]).max()))\n";
    // The script takes the left channel and cuts 2400 frames, 50 ms, from both ends of each
    // 24000-frame note, so attack and release do not blur the result. The remaining 19200 frames
    // give steps of 2.5 Hz, and 220 and 440 fall exactly on steps 88 and 176.
    testenv::writeFile(home / "pitch.py", script);
    auto pitch = testenv::run(testenv::python() + " " + (home / "pitch.py"));
    ASSERT_EQ(pitch.status, 0) << pitch.output;
    // Notes 57 and 69 are the A at 220 Hz and the one an octave above. The final 0 is the peak of
    // the last 50 ms, which lies inside the tail.
    EXPECT_EQ(pitch.output, "220\n440\n0\n");  // and silence after the last note-off
}

// Each bad command line: its exit status, a message naming the value or the
// reason, and no file written.
TEST(KeltPlay, RefusesBadCommandLines) {
    testenv::ScopedHome home;
    ScopedEnv env;
    // Starts with a space so that it can be appended straight to a case's arguments.
    const std::string wav = " -o " + (home / "x.wav");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 stands for a command line that cannot be understood: no output file, an unknown
    // option or a missing value. Status 1 stands for a value or file that was understood but
    // refused. The last row puts --rate at the end so that nothing follows it.
    std::vector<Case> cases = {
        {"", 2, "no output file: give -o OUT.wav"},
        {"--notes 60,abc" + wav, 1, "bad --notes \"60,abc\" (allowed: MIDI note numbers 0 to 127"},
        {"--notes 128" + wav, 1, "bad --notes \"128\""},
        {"--rate 0" + wav, 1, "bad --rate \"0\" (allowed: a whole number of Hz from 8000 to 384000)"},
        {"--block 9000" + wav, 1, "bad --block \"9000\" (allowed: a whole number of frames from 1 to 8192)"},
        {"--velocity 0" + wav, 1, "bad --velocity \"0\" (allowed: a whole number from 1 to 127)"},
        {"--note-seconds x" + wav, 1, "bad --note-seconds \"x\""},
        {"--data " + (home / "nowhere") + wav, 1, "--data \"" + (home / "nowhere") + "\" is not a folder"},
        {"--bundle " + (home / "missing.so") + wav, 1, "cannot read generator bundle " + (home / "missing.so")},
        {"--bundle " + std::string(KELT_SOURCE_DIR) + "/README.md" + wav, 1,
         "cannot use generator bundle " + std::string(KELT_SOURCE_DIR) + "/README.md"},
        {"--engine " + (home / "missing.so") + wav, 1, "cannot load engine"},
        {"--tone --generator com.Vantor.Pulse" + wav, 1, "--generator and --tone exclude each other"},
        {"--frobnicate" + wav, 2, "unknown option --frobnicate"},
        {wav + " --rate", 2, "--rate needs a value"},
    };
    // These cases need a bundle that loads, since they fail later: one at looking up the plug-in,
    // the other only after rendering.
    if (havePulse()) {
        const std::string pulse = " --bundle " + pulseBundle();
        cases.push_back({pulse + " --generator com.Vantor.Nope" + wav, 1,
                         "cannot make a com.Vantor.Nope voice: bundle " + pulseBundle() +
                             " has no plug-in \"com.Vantor.Nope\""});
        // Lower-case letters have no level of their own in the 4-bit table.
        cases.push_back({pulse + " --generator com.Vantor.DAC.4Bit.Linear --session-text aaaa" + wav, 1,
                         "the phrase rendered silence: com.Vantor.DAC.4Bit.Linear never left its rest level with the "
                         "session text \"aaaa\""});
    }
    for (const auto& c : cases) {
        auto r = testenv::run(bin("kelt-play") + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        // The message may be just the beginning of what is printed, so some rows stop before the
        // list of allowed values.
        EXPECT_NE(r.output.find("kelt-play: " + c.message), std::string::npos) << c.args << "\n" << r.output;
        // The usage text is expected only with status 2.
        if (c.status == 2) {
            EXPECT_NE(r.output.find("usage: kelt-play"), std::string::npos) << c.args;
        }
        // The cases share one output path, so a file left behind by one would also fail those
        // after it.
        EXPECT_FALSE(std::filesystem::exists(home / "x.wav")) << c.args;
    }
}

// Help must succeed without -o, although an empty command line is refused for lacking it.
TEST(KeltPlay, HelpPrintsTheUsageAndTheEngineLog) {
    auto r = testenv::run(bin("kelt-play") + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("usage: kelt-play -o OUT.wav"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("KELT_ENGINE_LOG"), std::string::npos) << r.output;
}
