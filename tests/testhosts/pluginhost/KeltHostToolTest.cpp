// kelt-host from the command line, against the host's test bundle, with
// sox judging the files it writes.
#include <gtest/gtest.h>

#include <string>

#include "TestEnv.h"

namespace {

// Runs the kelt-host program as a child process on the test bundle and judges it by exit status,
// printed text and, through sox, the WAV files it writes. The tests share only the two path
// helpers, and those that use files work in a scratch home folder. Status 0 is success, 1 a fault
// found in the plug-in while rendering, and 2 a bad command line or a file, bundle or plug-in that
// cannot be used.
std::string tool() { return std::string(KELT_BIN_DIR) + "/kelt-host"; }
std::string bundle() { return std::string(KELT_LIB_DIR) + "/hosttest.so"; }

}  // namespace

TEST(KeltHostTool, ListPrintsIndexIdNameAndMenuPath) {
    auto r = testenv::run(tool() + " list " + bundle());
    EXPECT_EQ(r.status, 0) << r.output;
    // Compared as a whole, so the tab separators, the order and the absence of further lines all
    // count.
    EXPECT_EQ(r.output, "0\tcom.Test.Tone\tTone\tTest > Tone\n1\tcom.Test.Gain\tGain\tTest > Gain\n");
}

TEST(KeltHostTool, HelpPrintsUsageAndSucceeds) {
    auto r = testenv::run(tool() + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("kelt-host render BUNDLE ID"), std::string::npos) << r.output;
}

TEST(KeltHostTool, RenderWritesTheAskedLengthAndFormat) {
    testenv::ScopedHome home;
    struct Case {
        std::string args;
        std::string rate, samples, encoding;
    } cases[] = {
        {"--note 69 --seconds 0.5", "44100", "22050", "32-bit Floating Point PCM"},
        {"--freq 1000 --rate 96000 --block 100 --seconds 0.25 --format 16", "96000", "24000", "16-bit Signed Integer PCM"},
        {"--text end:1000 --block 300", "44100", "1200", "32-bit Floating Point PCM"},  // ends by itself in block 4
    };
    // The expected lengths are rate times seconds: 44100 x 0.5 = 22050 and 96000 x 0.25 = 24000.
    // In the last case sample 1000 falls in the fourth block of 300 (900 to 1199), and that block
    // is written in full, giving 1200.
    for (const auto& c : cases) {
        std::string out = home / "out.wav";
        auto r = testenv::run(tool() + " render " + bundle() + " com.Test.Tone " + c.args + " --out " + out);
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.output;
        auto info = testenv::run("sox --i " + out);
        EXPECT_NE(info.output.find("Sample Rate    : " + c.rate), std::string::npos) << info.output;
        // The leading "= " anchors the number, so 22050 cannot match the tail of a longer count
        // such as 122050.
        EXPECT_NE(info.output.find("= " + c.samples + " samples"), std::string::npos) << c.args << "\n" << info.output;
        EXPECT_NE(info.output.find(c.encoding), std::string::npos) << info.output;
    }
    // The tone is 0.5 sin: sox's statistics see its peak and no DC.
    std::string out = home / "tone.wav";
    // At 44100 Hz a 441 Hz period is exactly 100 samples, so sample 25 lands on the crest and the
    // measured peak reaches the full 0.5.
    ASSERT_EQ(testenv::run(tool() + " render " + bundle() + " com.Test.Tone --freq 441 --out " + out).status, 0);
    auto stat = testenv::run("sox " + out + " -n stat");
    EXPECT_NE(stat.output.find("Maximum amplitude:     0.5"), std::string::npos) << stat.output;
}

TEST(KeltHostTool, FaultsAndErrorsExitNonZero) {
    testenv::ScopedHome home;
    testenv::writeFile(home / "pattern.bin", "0F0F");
    struct Case {
        std::string args;
        int status;
        std::string expect;
    } cases[] = {
        {"render " + bundle() + " com.Test.Tone --text overrun-output", 1, "FAULT: com.Test.Tone: render of block 0: wrote past the output buffer"},
        {"render " + bundle() + " com.Test.Tone --text engine-bytes", 1, "changed an engine byte of the session block (byte 200)"},
        {"render " + bundle() + " com.Test.Tone --text nan --no-checks", 0, ""},
        {"render " + bundle() + " com.Test.Tone --custom " + (home / "pattern.bin"), 0, ""},
        {"render " + bundle() + " com.Test.Tone --custom " + (home / "missing.bin"), 2, "cannot open custom data file"},
        {"render " + bundle() + " com.Test.Nothing", 2, "has no plug-in \"com.Test.Nothing\""},
        {"render " + bundle() + " com.Test.Gain", 2, "is an effect"},
        {"render " + (home / "none.so") + " com.Test.Tone", 2, "cannot load bundle"},
        {"list " + (home / "none.so"), 2, "cannot load bundle"},
        {"render " + bundle() + " com.Test.Tone --rate fast", 2, "bad sample rate: fast"},
        {"render " + bundle() + " com.Test.Tone --block 0", 2, "bad block size"},
        {"render " + bundle() + " com.Test.Tone --note 200", 2, "bad note: 200 (allowed: 0 to 127)"},
        {"render " + bundle() + " com.Test.Tone --rate 100", 2, "bad sample rate: 100 (allowed: 1000 to 768000 Hz)"},
        {"render " + bundle() + " com.Test.Tone --seconds 0", 2, "bad length: 0 (allowed: seconds above 0"},
        {"render " + bundle() + " com.Test.Tone --const 1,2,3,4,5,6", 2, "bad constant parameters"},
        {"render " + bundle() + " com.Test.Tone --loop", 2, "needs a value"},
        {"render " + bundle() + " com.Test.Tone --format 24", 2, "format must be float or 16"},
        {"render " + bundle() + " com.Test.Tone --out " + (home / "no/such/dir/x.wav"), 2, "cannot write"},
        {"frobnicate", 2, "unknown command"},
        {"", 2, "usage:"},
    };
    // An empty expect string is found in any output, so those cases check the exit status alone.
    // One of them shows that the NaN text ends in success once --no-checks is given.
    for (const auto& c : cases) {
        // Changes into the scratch folder first, so that files written under a relative path by a
        // render without --out stay out of the caller's directory.
        auto r = testenv::run("cd " + home.path() + " && " + tool() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.args << "\n" << r.output;
    }
}
