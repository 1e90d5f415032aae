// rtasplug, the RTAS front end, driven by kelt-rtashost with the stand-in
// engine configured in a temporary HOME. What the engine was sent is read
// from its call log; what the plug-in wrote, from its log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

// These paths go unquoted into shell command lines, so the build and source folders must have no
// spaces in their names.
const std::string kHost = std::string(KELT_BIN_DIR) + "/kelt-rtashost";
const std::string kLib = std::string(KELT_LIB_DIR);
const std::string kViewTree = std::string(KELT_SOURCE_DIR) + "/tests/rtas/view_tree.py";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". Tests that count whole log lines put a newline or a space in front of the part
// to pin its start.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Whether a appears before b in text (both present).
bool before(const std::string& text, const std::string& a, const std::string& b) {
    // Only the first occurrence of each part is compared, and a missing part gives false. To check
    // the order after some later event, callers cut the text with substr at that event first.
    const size_t i = text.find(a), j = text.find(b);
    return i != std::string::npos && j != std::string::npos && i < j;
}

// Everything one host process left behind, read after it has ended. A test can therefore look at
// the closing lines of the logs, but not at the state between two requests except through their
// order in the text.
struct HostRun {
    int status;
    std::string output;  // the host's standard output and error
    std::string report;
    std::string calls;   // the engine's call log
    std::string log;     // the plug-in's log file
};

class RTASPlug : public ::testing::Test {
protected:
    // Each test starts with both preferences present. Tests that need another setup call
    // configure() again, which overwrites both files.
    void SetUp() override { configure(true, true); }

    // The product's data folder and the engine's location, each present or not.
    void configure(bool baseDir, bool path, const std::string& baseDirValue = "",
                   const std::string& engine = "keltengine.so") {
        // An empty value chooses the data folder inside the temporary HOME. It does not remove the
        // key; that is what baseDir = false is for.
        const std::string dataFolder = baseDirValue.empty() ? home.path() + "/data" : baseDirValue;
        // The preferences are written by a small Python script, because plistlib produces real
        // property lists. The folder is made with exist_ok, so configure() can run several times
        // within one test.
        std::string script = "import plistlib, os\nd = r'" + home.path() + "/.config/preferences'\n"
                             "os.makedirs(d, exist_ok=True)\n";
        // Without baseDir the file still exists and parses but holds only an unrelated key, so the
        // case tested is a missing key and not a missing file.
        script += "open(d + '/com.Vantor Sound Design, Inc.blipforge.plist', 'wb').write(plistlib.dumps(" +
                  std::string(baseDir ? "{'base_dir': r'" + dataFolder + "'}" : "{'other': 'x'}") + "))\n";
        // Without path the dictionary is empty. With it, engine picks the library to load from
        // kLib, which is how tests swap in engines that answer differently or lack the entry
        // point.
        script += "open(d + '/com.vantor.kelt.plist', 'wb').write(plistlib.dumps(" +
                  std::string(path ? "{'path': r'" + kLib + "/" + engine + "'}" : "{}") + "))\n";
        testenv::writeFile(home / "prefs.py", script);
        const auto r = testenv::run(testenv::python() + " " + (home / "prefs.py"));
        // A fatal assertion ends only the function it stands in. Called from SetUp, a failure here
        // keeps the test body from running; called from a test body, it is recorded and the test
        // goes on.
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // The host part is the host's file name without its extension, so a host called my.host is
    // looked up under "my".
    std::string logPath(const std::string& hostPart = "kelt-rtashost") const {
        return home / (".local/share/Vantor Sound Design, Inc/blipforge/blipforgeRTAS_" + hostPart + ".log");
    }

    // Runs the host once and gathers its traces. DISPLAY is removed, so --view works here without
    // an X server; the tests that need real windows build their own command. The caller's env
    // stands after the fixed settings and so can override them, and args is pasted in as shell
    // text.
    HostRun run(const std::string& args, const std::string& env = "", const std::string& bundle = "rtasplug.so",
            const std::string& host = kHost) {
        // The old call log and report go first, so that a run that never reaches the engine shows
        // an empty call log instead of the previous one. The plug-in's own log is not removed:
        // tests that run several times and then expect a line to be absent rely on the plug-in
        // starting that file anew.
        std::remove((home / "calls.log").c_str());
        std::remove((home / "report").c_str());
        const auto r = testenv::run("env -u DISPLAY ASAN_OPTIONS=detect_leaks=0 KELT_ENGINE_PULSE_BUNDLE= KELT_ENGINE_LOG=" +
                                    (home / "calls.log") + " " + env + " " + host + " " + kLib + "/" + bundle + " " +
                                    args + " --report " + (home / "report"));
        return HostRun{r.status, r.output, testenv::readFile(home / "report"), testenv::readFile(home / "calls.log"),
                   testenv::readFile(logPath())};
    }

    // Google Test builds a new fixture for each test, so each gets its own HOME. Being a member,
    // it exists before SetUp writes the preferences into it.
    testenv::ScopedHome home;
};

TEST_F(RTASPlug, BundleExportsOnlyTheTwoEntries) {
    // The third column of nm is the symbol name. Sorting and joining give one line with a trailing
    // space, and the comparison is exact, so one more exported symbol fails the test as surely as
    // a missing one.
    const auto r = testenv::run("nm -D --defined-only " + kLib + "/rtasplug.so | awk '{print $3}' | sort | tr '\\n' ' '");
    EXPECT_EQ(r.output, "CloseMachOPlugIn NewMachOPlugIn ");
}

TEST_F(RTASPlug, TypesFollowTheProductBlock) {
    // The expected line is split at the category, since that is the one field of the stereo type
    // that differs between bundles. Ids are printed as a number and as its four characters, high
    // byte first: 0x564E544F is 'VNTO'.
    const std::string stereo = "type 0 id=0x70696C62 'pilb' product=0x70696C62 'pilb' third=0x564E544F 'VNTO' category=";
    const std::string tail = " setting=6 query32=6(0) stream=1,1,0 selectors=8,48,55,29 names=\"blipforge\" "
                             "pages=\"StereoPageTables\"";
    const std::string multi = "type 1 id=0x564E4D4F 'VNMO' product=0x70696C62 'pilb' third=0x564E544F 'VNTO' "
                              "category=0x800 setting=6 query32=6(0) stream=1,1,0 selectors=8,48,55,41,30,29 "
                              "names=\"blipforge (Multi)\" pages=\"StereoPageTables\"";
    struct Row {
        const char* bundle;
        int types;
        const char* stereoCategory;
    };
    // In rtasplug_effect.so only the stereo type moves to category 0x2000. The Multi type is still
    // expected with 0x800, because its expected text is the same for all rows.
    const Row rows[] = {{"rtasplug.so", 2, "0x800"}, {"rtasplug_single.so", 1, "0x800"}, {"rtasplug_effect.so", 2, "0x2000"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundle);
        const HostRun r = run("--list", "", row.bundle);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.report, "group names=\"blipforge\" version=1 manufacturer=\"Vantor Sound Design, Inc\" "
                                       "id=0x746E6156 'tnaV' types=" + std::to_string(row.types) + " selectors=14"))
            << r.report;
        EXPECT_TRUE(contains(r.report, stereo + row.stereoCategory + tail)) << r.report;
        // Comparing the two truth values checks both directions: Multi must be listed when there
        // are two types and must not be when there is one.
        EXPECT_EQ(contains(r.report, multi), row.types == 2) << r.report;
    }
}

TEST_F(RTASPlug, EngineChannelsAndAuxOutputsPerType) {
    HostRun r = run("--type 0");
    ASSERT_EQ(r.status, 0) << r.report;
    // The stereo type creates its engine with two outputs, which the main pair uses up, hence
    // aux=0 below.
    EXPECT_TRUE(contains(r.calls, "9 null in=0 out=2 ")) << r.calls;
    EXPECT_TRUE(contains(r.report, "aux=0")) << r.report;

    r = run("--type 1");
    ASSERT_EQ(r.status, 0) << r.report;
    // Of 32 outputs the first two are the main pair; the other 30 make 15 stereo aux outputs. Aux
    // n starts at channel 3 + 2n, so aux 0 is at 3 and aux 14 at 31, which are the two ends
    // checked below.
    EXPECT_TRUE(contains(r.calls, "9 null in=0 out=32 ")) << r.calls;
    EXPECT_TRUE(contains(r.report, "process inputs=2 outputs=32 controls=2 bypass=1 aux=15")) << r.report;
    EXPECT_TRUE(contains(r.report, "aux 0 name=\"Stereo 3\" first=3 stem=1 flag=1")) << r.report;
    EXPECT_TRUE(contains(r.report, "aux 14 name=\"Stereo 31\" first=31 stem=1 flag=1")) << r.report;
    EXPECT_TRUE(contains(r.report, "control 2 id='sld1' names=\"Mono Gain|Gain|Gan\" steps=11 default=10 value=10 "
                                   "unit=\"dB\" range=0..1"))
        << r.report;
    // Both lines are matched as one text, so the settings must come directly before the start
    // request, with nothing sent in between.
    EXPECT_TRUE(contains(r.calls, "11 instance rate=44100 block=512 rc=0\n13 instance offline=0 rc=0")) << r.calls;
}

TEST_F(RTASPlug, ProcessRequestFollowsTheAudioInputs) {
    struct Row {
        const char* bundle;
        const char* request;
    };
    // The render request depends on whether the bundle has audio inputs: number 15 without them,
    // 31 with them. The leading newline ties the number to the start of a log line, so a longer
    // number that ends in 15 cannot match.
    const Row rows[] = {{"rtasplug.so", "\n15 instance frames=64"}, {"rtasplug_inputs.so", "\n31 instance"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundle);
        const HostRun r = run("--type 0 --max-block 64 --blocks 1", "", row.bundle);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.calls, row.request)) << r.calls;
        EXPECT_FALSE(contains(r.calls, "midiout=")) << r.calls;  // no MIDI output wanted
    }
}

TEST_F(RTASPlug, MissingDataFolderAlertsOnEveryInitAndSendsNothing) {
    // Missing, or so long that its setup file's path would not fit whole.
    for (const std::string& folder : {std::string(), "/" + std::string(497, 'd')}) {
        SCOPED_TRACE(folder.size());
        configure(!folder.empty(), true, folder);
        // The host is still expected to end with status 0: the plug-in reports the missing data by
        // an alert and goes on without an engine, rather than failing the host's calls.
        const HostRun r = run("--type 0 --view --blocks 2");
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.output, ":Can't get base_dir from configuration")) << r.output;
        // EffectInit, then the editor's size query runs init again.
        EXPECT_GE(count(r.output, "Stop alert: Vantor Sound Design, Inc blipforge: Cannot find data installation, "
                                  "please re-install"),
                  2u)
            << r.output;
        EXPECT_EQ(r.calls, "");
        EXPECT_EQ(r.log, "");  // never counted, so no log file
    }
}

TEST_F(RTASPlug, MissingEngineIsSilentAndRendersSilence) {
    // In contrast to a missing data folder, a missing engine path raises no alert, and the log
    // file is still written. The rendered file has to exist for sox to read it, so blocks are
    // processed even though nothing answers them.
    configure(true, false);
    const HostRun r = run("--type 0 --blocks 4 --note 0:0:0x90:69:100 --wav " + (home / "s.wav"));
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.calls, "");
    EXPECT_FALSE(contains(r.output, "Stop alert")) << r.output;
    EXPECT_TRUE(contains(r.log, " Vantor Kelt Product in RTAS")) << r.log;
    const auto stat = testenv::run("sox " + (home / "s.wav") + " -n stat");
    EXPECT_TRUE(contains(stat.output, "Maximum amplitude:     0.000000")) << stat.output;
}

TEST_F(RTASPlug, EngineWithoutEntryPointIsLoggedWithoutAlertAndRendersSilence) {
    // This library loads but lacks the function the plug-in asks for, so the failure comes one
    // step later than with a missing path.
    configure(true, true, "", "engine_test_noentry.so");
    const HostRun r = run("--type 0 --view --blocks 4 --note 0:0:0x90:69:100 --wav " + (home / "s.wav"));
    ASSERT_EQ(r.status, 0) << r.report;
    // An error line without the object's address, once per binding.
    const size_t at = r.log.find(":CFBundleGetFunctionPointerForName failed for keltOpcode");
    ASSERT_NE(at, std::string::npos) << r.log;
    // Steps back to the start of the line that holds the message. If it is the first line, rfind
    // gives npos, and adding 1 wraps round to 0, which is the start of the log.
    const size_t start = r.log.rfind('\n', at) + 1;
    EXPECT_EQ(r.log.compare(start, 2, "E:"), 0) << r.log.substr(start, at - start);
    // Only the text between the start of the line and the message is searched for "0x", since
    // addresses are allowed elsewhere in the log.
    EXPECT_EQ(r.log.substr(start, at - start).find("0x"), std::string::npos) << r.log.substr(start, at - start);
    EXPECT_FALSE(contains(r.output, "Stop alert")) << r.output;
    // Lines with "engine error:" are for requests that an engine answered with a refusal. Here no
    // request could be sent, so none may appear.
    EXPECT_FALSE(contains(r.log, " engine error:")) << r.log;
    EXPECT_EQ(r.calls, "");
    const auto stat = testenv::run("sox " + (home / "s.wav") + " -n stat");
    EXPECT_TRUE(contains(stat.output, "Maximum amplitude:     0.000000")) << stat.output;
}

TEST_F(RTASPlug, FailedCreateStillSendsSettingsAndStopButNoDestroy) {
    const HostRun r = run("--type 0", "KELT_ENGINE_FAIL_CREATES=1");
    ASSERT_EQ(r.status, 0) << r.report;
    // After the refused create (9), settings (11) and stop (12) still go out, with "null" where an
    // instance would be named. Destroy (10) must not, as there is nothing to destroy.
    EXPECT_TRUE(contains(r.calls, "\n11 null")) << r.calls;
    EXPECT_TRUE(contains(r.calls, "\n12 null")) << r.calls;
    EXPECT_FALSE(contains(r.calls, "\n10 ")) << r.calls;
    EXPECT_TRUE(contains(r.log, " engine error:")) << r.log;
    EXPECT_TRUE(contains(r.log, " opcode:9")) << r.log;
}

TEST_F(RTASPlug, EveryRefusedRequestIsLoggedOnce) {
    // An engine that refuses every request with one number: each request
    // leaves one error line, -1 (an engine answer too) included.
    configure(true, true, "", "engine_test_answer.so");
    // The values cover a positive answer, -1, and negative numbers of very different size, so no
    // single value may be taken by the plug-in as "nothing to report".
    for (const char* answer : {"1", "-1", "-2", "-2000000000"}) {
        SCOPED_TRACE(answer);
        const std::string answered = home / "answered.log";
        // Requests are counted by the lines of this file, so lines from the round before must not
        // be left in it.
        std::remove(answered.c_str());
        const HostRun r = run("--type 0 --blocks 2 --note 0:0:0x90:60:100 --save-chunk VNTE=" + (home / "s.chunk"),
                              "KELT_TEST_ENGINE_ANSWER=" + std::string(answer) + " KELT_TEST_ENGINE_CALLS=" + answered);
        ASSERT_EQ(r.status, 0) << r.report;
        const size_t requests = count(testenv::readFile(answered), "\n");
        // Without a lower bound the equality below would also hold for a run that sent nothing, as
        // 0 equals 0.
        EXPECT_GT(requests, 5u);
        // The text around the number matters: the colon before it keeps "1" from matching "-1",
        // and " opcode:" after it keeps "-2" from matching "-2000000000".
        EXPECT_EQ(count(r.log, " engine error:" + std::string(answer) + " opcode:"), requests) << r.log;
    }
}

TEST_F(RTASPlug, EditorWithoutHandleRunsInitAgainWithSettingsAndStartOnly) {
    // The engine refuses editors: the size query finds no editor and runs init.
    const HostRun r = run("--type 0 --view", "KELT_ENGINE_FAIL_EDITORS=1");
    ASSERT_EQ(r.status, 0) << r.report;
    // The first log line has no newline in front of it, so this counts the creates after the
    // first. It must be zero: the second init keeps the instance it has.
    EXPECT_EQ(count(r.calls, "\n9 null"), 0u) << r.calls;  // only the first line is a create
    EXPECT_TRUE(r.calls.rfind("9 null", 0) == 0) << r.calls;
    const size_t refused = r.calls.find("\n23 null");
    ASSERT_NE(refused, std::string::npos) << r.calls;
    // Only the log after the first refused editor is searched, because the first init has sent the
    // same two requests earlier.
    EXPECT_TRUE(before(r.calls.substr(refused), "\n11 instance", "\n13 instance")) << r.calls;
    // The settings line appears once although init runs at least twice, so the second pass is seen
    // in the call log and in the init() lines, not here.
    EXPECT_EQ(count(r.log, " Engine Settings: SR:"), 1u) << r.log;
    EXPECT_GE(count(r.log, " init() in"), 2u) << r.log;
    EXPECT_TRUE(contains(r.log, "CTemplateCustomUI::GetRect recreating _blackBoxGui")) << r.log;
}

TEST_F(RTASPlug, LogFileIsNamedAfterTheHostAndEndsWithTheMark) {
    // Both types in one run: the second engine opens the log again after the first closed it.
    HostRun r = run("--blocks 1");
    ASSERT_EQ(r.status, 0) << r.report;
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), '@');
    // Together these three checks fix the order of closing: the process object is gone before the
    // engine is closed, and close() has reached its step 3 before the engine is reported as
    // deleted.
    EXPECT_TRUE(before(r.log, " NoUIProcessRTAS dtor in", " NoUIProcessRTAS dtor out")) << r.log;
    EXPECT_TRUE(before(r.log, " NoUIProcessRTAS dtor out", " engineClose bbe:0x")) << r.log;
    EXPECT_TRUE(before(r.log, " close() 3", " engineClose engine deleted!")) << r.log;

    // A host name with an extension loses it.
    ASSERT_EQ(testenv::run("cp " + kHost + " '" + (home / "my.host") + "'").status, 0);
    // The copied host writes to a log of another name, so r.log, which is read from the default
    // path, is of no use here and the file is read on its own.
    r = run("--type 0", "", "rtasplug.so", home / "my.host");
    ASSERT_EQ(r.status, 0) << r.report;
    const std::string named = testenv::readFile(logPath("my"));
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.back(), '@');
}

TEST_F(RTASPlug, ChunkCacheCapacityIsThePowerOfTwoAbove) {
    struct Row {
        int state;
        const char* line;
    };
    // A size that is already a power of two is kept, so 8 stays 8 while 5 becomes 8 and 9 becomes
    // 16. An empty state gets no room at all rather than 1.
    const Row rows[] = {{5, " getChunkSize creating cached chunk 5 8"},
                        {8, " getChunkSize creating cached chunk 8 8"},
                        {9, " getChunkSize creating cached chunk 9 16"},
                        {0, " getChunkSize creating cached chunk 0 0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        const HostRun r = run("--type 0 --save-chunk VNTE=" + (home / "s.chunk"),
                          "KELT_ENGINE_STATE_SIZE=" + std::to_string(row.state));
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.log, row.line)) << r.log;
        const std::string saved = testenv::readFile(home / "s.chunk");
        // A saved chunk is a 56-byte header followed by the engine's state, so even an empty state
        // gives 56 bytes. The assertion also guards the indexing below.
        ASSERT_EQ(saved.size(), 56u + row.state);
        // The size counts the header as well. Looking at one byte is enough, since the largest
        // total here is 56 + 9 = 65.
        EXPECT_EQ(static_cast<unsigned char>(saved[0]), 56 + row.state);  // the size field
        // The engine fills its state with 0, 1, 2 and so on, so a shifted or cut copy shows up at
        // once.
        for (int i = 0; i < row.state; ++i) EXPECT_EQ(static_cast<unsigned char>(saved[56 + i]), i);
    }
}

TEST_F(RTASPlug, SecondSaveFreesTheFirstCache) {
    // Two saves in one run ask for the size twice. Only the second finds a cache to delete, so the
    // line appears once; freeing the last cache is not logged with this line.
    const HostRun r = run("--type 0 --save-chunk VNTE=" + (home / "a") + " --save-chunk VNTE=" + (home / "b"));
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(count(r.log, " getChunkSize deleting previous cached chunk!"), 1u) << r.log;
}

TEST_F(RTASPlug, EngineStateRoundTripsByteEqual) {
    HostRun r = run("--type 0 --save-chunk VNTE=" + (home / "a.chunk"));
    ASSERT_EQ(r.status, 0) << r.report;
    const std::string a = testenv::readFile(home / "a.chunk");
    // More than the header must be there, or the comparison of the two files would say nothing
    // about the engine's state.
    ASSERT_GT(a.size(), 56u);
    // The chunk is saved by one type and loaded by the other, so the check also holds both types
    // to a common format. The two files must match in their headers too.
    r = run("--type 1 --load-chunk VNTE=" + (home / "a.chunk") + " --save-chunk VNTE=" + (home / "b.chunk"));
    ASSERT_EQ(r.status, 0) << r.report;
    // The engine receives the state without the 56 bytes of header.
    EXPECT_TRUE(contains(r.calls, "19 instance size=" + std::to_string(a.size() - 56) + " rc=0")) << r.calls;
    EXPECT_EQ(testenv::readFile(home / "b.chunk"), a);
    EXPECT_TRUE(contains(r.log, " SetChunk *VNTE*")) << r.log;

    // A state the engine refuses is a failure for the host.
    r = run("--type 0 --load-chunk VNTE=" + (home / "a.chunk"), "KELT_ENGINE_REFUSE_STATE=1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.report, ": -8 (plug-in failed)")) << r.report;
}

TEST_F(RTASPlug, AStateLoadNeverSentIsToldApartFromTheEngineAnsweringMinusOne) {
    // A state the engine answers with -1 fails for the host and leaves its
    // line; one never sent (no instance) is no failure and leaves none.
    HostRun r = run("--type 0 --save-chunk VNTE=" + (home / "a.chunk"));
    ASSERT_EQ(r.status, 0) << r.report;
    // Both cases could look like -1 inside the plug-in, which is why status and log line are
    // checked together. The first is a real answer and must fail with its line; the second has no
    // instance after a refused create, and the load counts as done.
    const struct {
        const char* what;
        const char* engine;
        const char* env;
        int status;
        bool line;
    } cases[] = {
        {"engine answers -1", "engine_test_answer.so", "KELT_TEST_ENGINE_ANSWER=-1", 1, true},
        {"no instance: not sent", "keltengine.so", "KELT_ENGINE_FAIL_CREATES=1", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure(true, true, "", c.engine);
        r = run("--type 0 --load-chunk VNTE=" + (home / "a.chunk"), c.env);
        EXPECT_EQ(r.status, c.status) << r.report;
        EXPECT_EQ(contains(r.report, ": -8 (plug-in failed)"), c.status != 0) << r.report;
        // The newline after 19 ends the number, so a longer opcode that starts with 19 cannot
        // match.
        EXPECT_EQ(contains(r.log, " engine error:-1 opcode:19\n"), c.line) << r.log;
        EXPECT_TRUE(contains(r.log, " SetChunk *VNTE*")) << r.log;
    }
}

TEST_F(RTASPlug, ForeignChunkGoesToTheLibraryWithItsLine) {
    // A chunk other than VNTE is logged as well. Only its length is compared, 64 bytes, so the
    // value 3 given to control 2 is not itself checked.
    const HostRun r = run("--type 0 --control 2=3 --save-chunk ctrl=" + (home / "c"));
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(contains(r.log, " GetChunkSize *ctrl*")) << r.log;
    EXPECT_EQ(testenv::readFile(home / "c").size(), 64u);
}

TEST_F(RTASPlug, EventsReachTheEngineInOrder) {
    struct Row {
        const char* notes;
        const char* events;
        const char* logLine;  // null: none
    };
    // A note is given as block:tick:status:data:data. An event whose tick lies before the previous
    // one, or outside the block, is still sent, but at the last good offset. In the first row tick
    // 5 follows 10 and goes out at 10; in the last row tick 64 is just past a block of 64 frames
    // and goes out at 0. Equal ticks and tick 63 are in order and leave no line.
    const Row rows[] = {
        {"--note 0:10:0x90:60:100 --note 0:5:0x90:62:100 --note 0:20:0x80:60:0",
         "events=3 ev=0x90:60:100@10,0x90:62:100@10,0x80:60:0@20 ",
         "ERROR UNSORTED MIDI evt1/3 tick:5 now:1 frames:64 old:10"},
        {"--note 0:0:0x90:60:100 --note 0:0:0x90:62:100 --note 0:63:0x80:60:0",
         "events=3 ev=0x90:60:100@0,0x90:62:100@0,0x80:60:0@63 ", nullptr},
        {"--note 0:64:0x90:60:100", "events=1 ev=0x90:60:100@0 ", "ERROR UNSORTED MIDI evt0/1 tick:64 now:0 frames:64 old:0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.notes);
        // The notes all belong to block 0. The second block is there to show that the event list
        // is emptied between blocks.
        const HostRun r = run(std::string("--type 0 --max-block 64 --blocks 2 ") + row.notes);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.calls, row.events)) << r.calls;
        EXPECT_TRUE(contains(r.calls, "events=0 ")) << r.calls;  // the next block starts empty
        if (row.logLine)
            EXPECT_TRUE(contains(r.log, row.logLine)) << r.log;
        else
            EXPECT_FALSE(contains(r.log, "ERROR UNSORTED")) << r.log;
    }
}

TEST_F(RTASPlug, EventsBeyondTheListAreDroppedWithOneLine) {
    std::string notes;
    // The remainder keeps note numbers within 0 to 127 while giving more events than the list
    // holds.
    for (int i = 0; i < 1030; ++i) notes += " --note 0:0:0x90:" + std::to_string(i % 128) + ":1";
    const HostRun r = run("--type 0 --max-block 64 --blocks 1" + notes);
    ASSERT_EQ(r.status, 0) << r.report;
    // The list holds 1024 events, so 1030 - 1024 = 6 are dropped, and the loss is reported in one
    // line for the block, not one per event. The call log is cut to 400 characters in the failure
    // message because the event line is very long.
    EXPECT_TRUE(contains(r.calls, "15 instance frames=64 events=1024 ")) << r.calls.substr(0, 400);
    EXPECT_EQ(count(r.log, " MIDI events dropped:6 of 1030"), 1u);
}

TEST_F(RTASPlug, BlockSizeAndDefaultViewFromTheHost) {
    struct Row {
        const char* args;
        const char* settings;
        const char* view;
    };
    // A host that reports a block size of 0 gets 32 instead, while 256 is passed on as it is. The
    // space after the number keeps 32 from matching 320.
    const Row rows[] = {{"--max-block 0 --attribute 2", "11 instance rate=44100 block=32 ", "default-view=2"},
                        {"--max-block 256 --attribute 5", "11 instance rate=44100 block=256 ", "default-view=128"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const HostRun r = run(std::string("--type 0 ") + row.args);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.calls, row.settings)) << r.calls;
        EXPECT_TRUE(contains(r.report, row.view)) << r.report;
    }
}

TEST_F(RTASPlug, TempoFromTheHostOr120) {
    struct Row {
        const char* args;
        const char* sync;
    };
    // If the host's tempo call fails, the plug-in falls back to 120 and still sends its sync data.
    // The comma after the number stops 133 from matching a longer value.
    const Row rows[] = {{"--tempo 133", "tempo:133,"}, {"--tempo-fail -3", "tempo:120,"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const HostRun r = run(std::string("--type 0 --blocks 1 ") + row.args);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.calls, row.sync)) << r.calls;
    }
}

TEST_F(RTASPlug, RendersNotesAtPitchThroughEachType) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const std::string wav = home / ("n" + std::to_string(type) + ".wav");
        // 100 blocks of 480 frames are 48000 frames, one second at this rate. The note ends at
        // block 60, after 0.6 seconds, so both the held note and its release lie within the file.
        const HostRun r = run("--type " + std::to_string(type) + " --rate 48000 --max-block 480 --blocks 100 "
                          "--note 0:0:0x90:69:100 --note 60:0:0x80:69:0 --wav " + wav);
        ASSERT_EQ(r.status, 0) << r.report;
        const auto stat = testenv::run("sox " + wav + " -n stat");
        EXPECT_TRUE(contains(stat.output, "Length (seconds):      1.000000")) << stat.output;
        EXPECT_FALSE(contains(stat.output, "Maximum amplitude:     0.000000")) << stat.output;
        // sox mixes the file down to one channel of raw floats, and the strongest FFT bin is
        // turned into Hz. With 48000 samples the bins are 1 Hz apart, so note 69 must come out as
        // exactly 440. This works for both types whatever their channel count.
        const auto peak = testenv::run(testenv::python() +
                                       " -c \"import numpy as np, subprocess, sys; raw = subprocess.run(['sox', "
                                       "sys.argv[1], '-t', 'f32', '-c', '1', '-'], capture_output=True).stdout; "
                                       "a = np.frombuffer(raw, dtype=np.float32); "
                                       "print(round(np.argmax(np.abs(np.fft.rfft(a))) * 48000 / len(a)))\" " + wav);
        EXPECT_EQ(peak.output, "440\n");
    }
}

TEST_F(RTASPlug, ScheduleNotificationIsLogged) {
    // The line must hold the value given with --schedule and the host's own block size, which is
    // set apart from --max-block.
    const HostRun r = run("--type 0 --host-block 128 --schedule 1.5");
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(contains(r.log, " scheduleChange: 1.5 bs:128")) << r.log;
}

TEST_F(RTASPlug, ViewSequenceDrivesTheEngineEditor) {
    // Needs a real X display, so the test is skipped, not failed, on machines without xvfb-run.
    if (testenv::run("command -v xvfb-run").status != 0) GTEST_SKIP() << "no xvfb-run";
    HostRun r;
    // Up to three attempts, but only when the virtual X server did not start. Any other failure
    // leaves the loop at once and is judged below, so a fault of the plug-in is not hidden by
    // trying again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The command is built here because run() takes DISPLAY away. The old call log has to be
        // removed by hand for the same reason as there.
        std::remove((home / "calls.log").c_str());
        const auto x = testenv::run(testenv::xvfbRun() + "-s '-screen 0 1024x768x24' env ASAN_OPTIONS=detect_leaks=0 "
                                    "KELT_ENGINE_PULSE_BUNDLE= KELT_ENGINE_LOG=" + (home / "calls.log") + " " +
                                    kHost + " " + kLib + "/rtasplug.so --type 0 --view --port-top -22 "
                                    "--draw 10,20,110,220 --report " + (home / "report"));
        r = HostRun{x.status, x.output, testenv::readFile(home / "report"), testenv::readFile(home / "calls.log"),
                testenv::readFile(logPath())};
        if (!contains(x.output, "Xvfb failed to start")) break;
    }
    ASSERT_EQ(r.status, 0) << r.output << r.report;
    EXPECT_TRUE(contains(r.report, "view rect top=0 left=0 bottom=360 right=640")) << r.report;
    EXPECT_TRUE(contains(r.calls, "27 editor height=360 width=640 rc=0")) << r.calls;
    EXPECT_TRUE(contains(r.calls, "29 editor rect=10,20,110,220 rc=0")) << r.calls;
    // The first port sets the offset before the editor opens; later opens keep it.
    EXPECT_TRUE(before(r.log, " fixTopOffset_OSX(22)", " guiOpen top_offset:22")) << r.log;
    EXPECT_EQ(count(r.log, " fixTopOffset_OSX("), 1u) << r.log;
    // The editor is opened twice, and both times with the offset of 22 that came from the port top
    // of -22, although it was worked out only once.
    EXPECT_EQ(count(r.calls, " top=22 "), 2u) << r.calls;
    // Closing and opening again: detach, destroy, create, open, attach.
    const size_t close = r.calls.find("\n22 instance");
    ASSERT_NE(close, std::string::npos) << r.calls;
    // The rest of the log begins with the first detach. Since before() looks at first occurrences,
    // the create, open and attach of the first opening must be cut away.
    const std::string after = r.calls.substr(close);
    EXPECT_TRUE(before(after, "\n22 ", "\n24 ") && before(after, "\n24 ", "\n23 ") && before(after, "\n23 ", "\n25 ") &&
                before(after, "\n25 ", "\n21 "))
        << r.calls;
    const size_t closed = r.log.find("CTemplateCustomUI::Close()");
    ASSERT_NE(closed, std::string::npos) << r.log;
    EXPECT_TRUE(before(r.log.substr(closed), " CTemplateCustomUI::Open()", "CTemplateCustomUI::Open recreating _blackBoxGui"))
        << r.log;
    // Deleted with the window closed.
    EXPECT_TRUE(before(r.log, "~CTemplateCustomUI()", " guiDestroy: already destroyed")) << r.log;
}

TEST_F(RTASPlug, EngineEditorIsAChildOfTheHostWindow) {
    // Both tools are needed: one for the display, the other to list the windows.
    if (testenv::run("command -v xvfb-run && command -v xwininfo").status != 0) GTEST_SKIP() << "no xvfb-run";
    testenv::RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = testenv::run(testenv::xvfbRun() + "-s '-screen 0 1024x768x24' env ASAN_OPTIONS=detect_leaks=0 "
                         "KELT_ENGINE_PULSE_BUNDLE= " + testenv::python() + " " + kViewTree + " " + kHost + " " + kLib +
                         "/rtasplug.so -22 Kelt");
        if (!contains(r.output, "Xvfb failed to start")) break;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    // The window tree is sampled at each step. The engine's window is the single child while
    // attached, 640x360 and 22 pixels down to match the port top of -22, and it is gone while
    // detached. Opening again must give the same place and size.
    EXPECT_TRUE(contains(r.output, "made 0 -\nattached 1 640x360+0+22\ndetached 0 -\nreattached 1 640x360+0+22\nexit 0"))
        << r.output;
}

}  // namespace
