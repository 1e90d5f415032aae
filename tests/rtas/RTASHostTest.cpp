// kelt-rtashost, a C client and the sample sine bundle: the bundle's
// exports, the type listing, rendering into WAV files judged by sox, chunk
// files, refused records and the view sequence on a virtual X display.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

const std::string kHost = std::string(KELT_BIN_DIR) + "/kelt-rtashost";
const std::string kBundle = std::string(KELT_LIB_DIR) + "/rtassine.so";
const std::string kClient = std::string(KELT_BIN_DIR) + "/rtas_c_client";
const std::string kViewTree = std::string(KELT_SOURCE_DIR) + "/tests/rtas/view_tree.py";

// Sanitizer builds: children leak-check on their own terms.
std::string env() { return "env ASAN_OPTIONS=detect_leaks=0 "; }

// The command is one shell string without quoting, so the arguments and paths used here must not
// contain spaces or shell characters.
testenv::RunResult host(const std::string& args) { return testenv::run(env() + kHost + " " + kBundle + " " + args); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sine state after a record header: version, tuning in cents, label.
std::string sineRecord(float cents, const char* label, uint32_t sizeField = 88, size_t length = 88) {
    // Starts as all zeros, so header fields other than the size stay empty. Size field and real
    // length are separate parameters, which lets a test make them disagree.
    std::string r(length, '\0');
    std::memcpy(r.data(), &sizeField, 4);
    // The state is written only when it fits: a 56-byte header, 4 bytes of version, 4 of tuning
    // and 24 of label make 88. Shorter records carry just the size field.
    if (length >= 88) {
        const uint32_t version = 1;
        std::memcpy(r.data() + 56, &version, 4);
        std::memcpy(r.data() + 60, &cents, 4);
        // Copies at most 23 characters, so the last byte of the label stays zero and ends the
        // string.
        std::strncpy(r.data() + 64, label, 23);
    }
    return r;
}

// The value -1 marks a figure that was not found. It fails the tests' lower bounds, so a missing
// report cannot pass as silence.
struct Stat {
    double length = -1, maximum = -1;
};

// The strongest frequency of the channels mixed to one, by numpy's FFT.
double peakHz(const std::string& wav) {
    const auto r = testenv::run(testenv::python() +
                                " -c \"import numpy as np, subprocess, sys; "
                                "raw = subprocess.run(['sox', sys.argv[1], '-t', 'f32', '-c', '1', '-'], "
                                "capture_output=True).stdout; a = np.frombuffer(raw, dtype=np.float32); "
                                "r = int(subprocess.run(['soxi', '-r', sys.argv[1]], capture_output=True).stdout); "
                                "print(np.argmax(np.abs(np.fft.rfft(a))) * r / len(a))\" " +
                                wav);
    try {
        // If sox or Python failed, the output is no number and stod throws. The resulting -1 then
        // fails the frequency check instead of ending the test program.
        return std::stod(r.output);
    } catch (...) {
        return -1;
    }
}

// The number after a label in sox's stat report, or -1.
double statField(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return -1;
    try {
        // stod skips the blanks that sox puts between label and number and stops after the number,
        // so the rest of the report does no harm.
        return std::stod(report.substr(at + label.size()));
    } catch (...) {
        return -1;
    }
}

Stat soxStat(const std::string& wav) {
    // sox prints its stat report on standard error, so the runner has to capture that stream as
    // well.
    const auto r = testenv::run("sox " + wav + " -n stat");
    return Stat{statField(r.output, "Length (seconds):"), statField(r.output, "Maximum amplitude:")};
}

TEST(RTASBundle, ExportsOnlyTheTwoEntries) {
    const auto r = testenv::run("nm -D --defined-only " + kBundle);
    ASSERT_EQ(r.status, 0) << r.output;
    std::set<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string addr, kind, name;
        // A defined symbol has three columns: address, kind and name. Lines with fewer are
        // skipped.
        if (f >> addr >> kind >> name) names.insert(name);
    }
    // Comparing sets catches a missing entry as well as an extra one, such as a helper function
    // that became visible by accident.
    EXPECT_EQ(names, (std::set<std::string>{"CloseMachOPlugIn", "NewMachOPlugIn"}));
}

TEST(RTASHost, ListsTheGroupAndItsTypes) {
    const auto r = host("--list");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "group names=\"Sine Sample\" version=1 manufacturer=\"Kelt Test Works\" "
                                   "id=0x4B547374 'KTst' types=2 selectors=14"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "type 0 id=0x53696E53 'SinS' product=0x53696E50 'SinP' third=0x4B54534E 'KTSN' "
                                   "category=0x800 setting=6 query32=6(0) stream=1,1,0 selectors=8,48,55,29 "
                                   "names=\"Sine\" pages=\"StereoPageTables\""))
        << r.output;
    EXPECT_TRUE(contains(r.output, "type 1 id=0x53696E4D 'SinM'")) << r.output;
    EXPECT_TRUE(contains(r.output, "selectors=8,48,55,41,30,29 names=\"Sine (Multi)\"")) << r.output;
    // Listing must stop before any process is made or run.
    EXPECT_FALSE(contains(r.output, "run type")) << r.output;
}

TEST(RTASHost, RendersNotesOfEachTypeIntoWavFiles) {
    testenv::ScopedHome home;
    struct Row {
        int type;
        const char* extra;
    };
    // Events in any order and beyond the block reach the plug-in; the multi
    // type has aux outputs Stereo 3 .. 7.
    const Row rows[] = {{0, ""}, {1, "--note 2:900:0x80:81:0 --note 2:10:0x90:81:1 "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        const std::string wav = home / ("sine" + std::to_string(row.type) + ".wav");
        const auto r = host("--type " + std::to_string(row.type) + " --rate 48000 --max-block 256 --blocks 375 " +
                            "--note 0:0:0x90:69:127 " + row.extra + "--wav " + wav);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "render blocks=375 frames=256: 0 (ok)")) << r.output;
        const Stat s = soxStat(wav);
        EXPECT_DOUBLE_EQ(s.length, 2.0);  // 375 blocks of 256 frames at 48 kHz
        EXPECT_GT(s.maximum, 0.2);
        // MIDI note 69 is 440 Hz. Two seconds of sound put the FFT bins 0.5 Hz apart, so a
        // tolerance of 1 Hz allows for two bins. The extra note of type 1 is short enough not to
        // become the strongest tone.
        EXPECT_NEAR(peakHz(wav), 440.0, 1.0);
        if (row.type == 1) {
            EXPECT_TRUE(contains(r.output, "process inputs=2 outputs=8")) << r.output;
            EXPECT_TRUE(contains(r.output, "aux 2 name=\"Stereo 7\" first=7 stem=1 flag=1")) << r.output;
        }
    }
}

TEST(RTASHost, FailingTempoQueryStillRenders) {
    testenv::ScopedHome home;
    // The failing tempo status reaches the plug-in, which has to go on producing sound. The
    // amplitude check tells that apart from a run that ends well but writes silence.
    const auto r = host("--type 0 --blocks 4 --tempo-fail -3 --note 0:0:0x90:60:100 --wav " + (home / "t.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GT(soxStat(home / "t.wav").maximum, 0.1);
}

TEST(RTASHost, ChunksRoundTripThroughFilesByteEqual) {
    testenv::ScopedHome home;
    testenv::writeFile(home / "in.chunk", sineRecord(25.0f, "detuned"));
    // The order of the options matters: the control is set after the sine state is saved and
    // before the controls chunk is, so a.ctrl holds the changed position.
    auto r = host("--type 0 --load-chunk SINE=" + (home / "in.chunk") + " --save-chunk SINE=" + (home / "a.chunk") +
                  " --control 2=4 --save-chunk ctrl=" + (home / "a.ctrl"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string a = testenv::readFile(home / "a.chunk");
    ASSERT_EQ(a.size(), 88u);
    // Only the part after the 56-byte header is compared, because the input's header was nearly
    // all zeros while the saved one is filled in.
    EXPECT_EQ(a.substr(56), sineRecord(25.0f, "detuned").substr(56));  // the state as loaded
    EXPECT_EQ(a.substr(16, 10), std::string("Sine State"));            // the library's header

    // The second run uses the other type, so this also shows that both types accept the same
    // chunks. Its files must match the first run's completely, headers included.
    r = host("--type 1 --load-chunk SINE=" + (home / "a.chunk") + " --load-chunk ctrl=" + (home / "a.ctrl") +
             " --save-chunk SINE=" + (home / "b.chunk") + " --save-chunk ctrl=" + (home / "b.ctrl"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testenv::readFile(home / "b.chunk"), a);
    EXPECT_EQ(testenv::readFile(home / "b.ctrl"), testenv::readFile(home / "a.ctrl"));
    EXPECT_TRUE(contains(r.output, "control 2 id='gain' names=\"Gain|Gain|Gn\" steps=11 default=10 value=10"));
}

TEST(RTASHost, RefusesChunkRecordsWithUnbelievableSizes) {
    testenv::ScopedHome home;
    struct Row {
        const char* what;
        std::string record;
    };
    // Valid records have 88 bytes with a 56-byte header, so 40 is too small, 200 claims more than
    // the file holds, and 30 bytes cannot even hold the header.
    const Row rows[] = {
        {"size field below the header", sineRecord(0.0f, "x", 40)},
        {"size field beyond the file", sineRecord(0.0f, "x", 200)},
        {"file shorter than a header", sineRecord(0.0f, "x", 30, 30)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testenv::writeFile(home / "bad.chunk", row.record);
        const auto r = host("--type 0 --load-chunk SINE=" + (home / "bad.chunk") + " --save-chunk SINE=" +
                            (home / "after.chunk"));
        // The host goes on after the refusal and still saves the chunk, but ends with status 1.
        // That saved file is what shows the state afterwards.
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output, ": -4 (record refused)")) << r.output;
        // The state stayed the plug-in's own.
        EXPECT_EQ(testenv::readFile(home / "after.chunk").substr(64, 5), std::string("plain"));
    }
}

TEST(RTASHost, RejectsBadUsageAndMissingBundles) {
    struct Row {
        std::string command;
        const char* message;  // said once
    };
    const Row rows[] = {
        {kHost, "usage:"},
        {kHost + " " + kBundle + " --note 1:2:3", "--note wants"},
        {kHost + " " + kBundle + " --load-chunk TOOLONG=x", "--load-chunk wants"},
        {kHost + " /nonexistent/bundle.so --list", "cannot load"},
        {kHost + " --bogus", "unknown option --bogus"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const auto r = testenv::run(env() + row.command);
        // Status 2 stands for a run that could not start, as opposed to 1 for a refused record.
        EXPECT_EQ(r.status, 2) << r.output;
        const size_t first = r.output.find(row.message);
        EXPECT_NE(first, std::string::npos) << r.output;
        if (first != std::string::npos) {
            // The search starts again one character after the first hit, so a second copy of the
            // message is found wherever it stands.
            EXPECT_EQ(r.output.find(row.message, first + 1), std::string::npos) << "said twice: " << r.output;
        }
    }
}

TEST(RTASHost, ViewSequenceWithoutADisplay) {
    // Removes DISPLAY for the host alone, so the view calls have to complete and report their
    // state without a window.
    const auto r = testenv::run(env() + "env -u DISPLAY " + kHost + " " + kBundle + " --type 0 --view");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "view rect top=0 left=0 bottom=200 right=300")) << r.output;
    EXPECT_TRUE(contains(r.output, "view flag=1\ndetach port: 0 (ok)\nview flag=0")) << r.output;
}

TEST(RTASHost, ViewWindowIsAChildOfTheHostWindowUntilThePortGoes) {
    if (testenv::run("command -v xvfb-run && command -v xwininfo").status != 0) GTEST_SKIP() << "no xvfb-run";
    testenv::RunResult r;
    // Tries again only when the virtual display did not start, at most three times. A failure of
    // the test itself leaves the loop at once and is not hidden by another attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = testenv::run(testenv::xvfbRun() + "-s '-screen 0 1024x768x24' " + env() + testenv::python() + " " + kViewTree +
                         " " + kHost + " " + kBundle + " -22");
        if (!contains(r.output, "Xvfb failed to start")) break;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    // The child sits 22 pixels down: the port's bounds start 22 above the window.
    EXPECT_TRUE(contains(r.output, "made 0 -\nattached 1 300x200+0+22\ndetached 0 -\nreattached 1 300x200+0+22\n"
                                   "exit 0"))
        << r.output;
}

TEST(RTASCClient, DrivesTheTableFromC) {
    const auto r = testenv::run(env() + kClient + " " + kBundle);
    // The client counts its own failed checks. Both the exit status and the printed count are
    // tested, so a client that ends early without its summary does not pass.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "types 2 names Sine Sample")) << r.output;
    EXPECT_TRUE(contains(r.output, "failures 0")) << r.output;
}

}  // namespace
