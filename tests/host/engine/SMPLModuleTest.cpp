// The standalone's engine module against the stand-in engine, found through
// a configuration written into a temporary HOME.
#include "SMPLModule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "EngineTestSupport.h"
#include "InstallConfig.h"
#include "VTC/Config.h"
#include "platform/Preferences.h"

using namespace enginetest;
using vantor::SMPLModule;

namespace {

// Preference domain holding base_dir. The engine's path key lives under vantor::kEngineDomain
// instead, so a complete installation needs a write to both domains.
const std::string kDataDomain = "com.Vantor Sound Design, Inc.blipforge";

class EngineModule : public testing::Test {
protected:
    // Writes no configuration, so each test decides what the module will find and has to do so
    // before module.init().
    void SetUp() override {
        logPath = home / "calls.log";
        dataDir = home / "data";
        std::filesystem::create_directories(dataDir);
        env.set("KELT_ENGINE_LOG", logPath);
        env.set("KELT_ENGINE_PULSE_BUNDLE", "");
        env.set("KELT_MESSAGE_WINDOWS", "console");
        ctx.init();
    }

    // The ASSERTs return from this helper alone; after a failed write the calling test carries on
    // and fails later for want of an installation.
    void configure(bool baseDir = true, bool path = true) {
        if (baseDir) {
            ASSERT_TRUE(vantor::writeConfigStringValue(kDataDomain, "base_dir", dataDir, vantor::CONFIG_LEVEL_USER));
        }
        if (path) {
            ASSERT_TRUE(vantor::writeConfigStringValue(vantor::kEngineDomain, "path", engineLibrary(),
                                                       vantor::CONFIG_LEVEL_USER));
        }
    }

    // Rereads the whole log, so entries add up over a test and indices such as log[3] count from
    // its start. Tests that loop over cases remove or empty the log first.
    std::vector<LogLine> calls() { return readCallLog(logPath); }

    // Declared ahead of env and ctx, so it is constructed first and destroyed last; the paths made
    // in SetUp stay under the temporary HOME for as long as the context exists.
    testenv::ScopedHome home;
    ScopedEnv env;
    vantor::Instance ctx;
    std::string logPath;
    std::string dataDir;
};

// The status is the child's exit code, 128 plus the signal number if a signal ended it (an abort,
// signal 6, gives 134), or 99 if fn came back.
struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs fn in a child process with its standard output and error in a file.
ChildResult inChild(const std::string& outputFile, const std::function<void()>& fn) {
    // Output still buffered at the fork would be copied into the child and could be written a
    // second time, into the captured file, where it would spoil the text checks.
    std::fflush(stdout);
    std::cout.flush();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        fn();
        // _exit flushes no streams, so what fn left in std::cout has to be pushed out here. It
        // also skips exit handlers, which belong to the parent's test run.
        std::cout.flush();
        _exit(99);  // fn returned
    }
    ChildResult r;
    int st = 0;
    // Blocks until the child has ended, so the output file is complete when it is read below.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.output = testenv::readFile(outputFile);
    return r;
}

// Counts lines that begin with "E:". rfind with position 0 can match at the start alone, so an
// "E:" further along a line does not count.
int countErrorLines(const std::string& output) {
    int n = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("E:", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST_F(EngineModule, LoadsTheEngineAndPlaysANote) {
    configure();
    SMPLModule module;
    ASSERT_TRUE(module.init(&ctx, ctx.getDSPInfo()));
    ASSERT_NE(module.instance(), nullptr);
    EXPECT_STREQ(module.dataFolder(), dataDir.c_str());
    module.start();

    std::vector<float> left(512), right(512), sound;
    float* outs[2] = {left.data(), right.data()};
    // Note 69 is the A at 440 Hz, the frequency measured below; it starts at frame 0 of the first
    // block.
    vantor::MIDIEventList events = {event(0x90, 69, 110, 0)};
    for (int b = 0; b < 8; ++b) {
        module.processMIDIStereo(events, nullptr, outs, 512, false);
        // The note-on is sent once. The seven later blocks get an empty list and must still carry
        // the held note.
        events.clear();
        sound.insert(sound.end(), left.begin(), left.end());
    }
    EXPECT_GT(toneLevel(sound.data(), sound.size(), 440.0, 44100.0), 0.05);
    // Noise spread over all frequencies could pass the level check above, so 440 Hz must also
    // stand 20 times over a pitch that was not played.
    EXPECT_GT(toneLevel(sound.data(), sound.size(), 440.0, 44100.0),
              20 * toneLevel(sound.data(), sound.size(), 523.25, 44100.0));
    module.stop();

    auto log = calls();
    // init sends 8, 9 and 11, start sends 13, each of the eight blocks one 15, and stop 12. The
    // module is still alive when the log is read, so the 10 of its destruction is absent.
    std::vector<int> expected = {8, 9, 11, 13, 15, 15, 15, 15, 15, 15, 15, 15, 12};
    EXPECT_EQ(opcodes(log), expected);
    EXPECT_EQ(log[1].get("data"), dataDir);
    EXPECT_EQ(log[1].get("out"), "2");
    EXPECT_EQ(log[2].get("rate"), "44100");
    EXPECT_EQ(log[2].get("block"), "512");
    EXPECT_EQ(log[3].get("offline"), "0");
    EXPECT_EQ(log[4].get("sync"), "none");
}

TEST_F(EngineModule, ConfiguredPathsReachTheSystemByteForByte) {
    // Non-ASCII folder names (UTF-8, as the configuration stores them) are
    // neither converted nor cut on their way to dlopen and to the engine.
    std::string engineFolder = home / "Kelt Ëngine ♪";
    std::string data = home / "dätä-フォルダ";
    std::filesystem::create_directories(engineFolder);
    std::filesystem::create_directories(data);
    // Here the path key names a folder and the module has to find keltengine.so inside it;
    // configure() names the library file itself. Both forms must work.
    std::filesystem::copy_file(engineLibrary(), engineFolder + "/keltengine.so");
    ASSERT_TRUE(vantor::writeConfigStringValue(kDataDomain, "base_dir", data, vantor::CONFIG_LEVEL_USER));
    ASSERT_TRUE(vantor::writeConfigStringValue(vantor::kEngineDomain, "path", engineFolder,
                                               vantor::CONFIG_LEVEL_USER));
    SMPLModule module;
    ASSERT_TRUE(module.init(&ctx, ctx.getDSPInfo()));
    ASSERT_NE(module.instance(), nullptr);
    // The module reports the path as configured, not the library file it found inside.
    EXPECT_EQ(module.enginePath(), engineFolder);
    EXPECT_STREQ(module.dataFolder(), data.c_str());
    auto log = calls();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].get("data"), data);
}

TEST_F(EngineModule, CompatibilityModeFollowsTheVersion) {
    struct Case {
        const char* version;
        const char* compat;
        const char* status;
    };
    // 1025 still gets compatibility mode and 1026 no longer does. In that mode the channel is
    // stripped from the status byte, so 0x93 arrives as 0x90. A version that is not a number
    // counts as a current one.
    const Case cases[] = {{"1025", "1", "0x90"}, {"1026", "0", "0x93"}, {"1056", "0", "0x93"}, {"garbage", "0", "0x93"}};
    configure();
    for (const auto& c : cases) {
        // The log must start empty for each version, or the fixed indices below would point at the
        // previous case's calls.
        std::filesystem::remove(logPath);
        env.set("KELT_ENGINE_VERSION", c.version);
        {
            // The inner scope destroys the module before the log is read, which makes the closing
            // 10 the fifth entry after 8, 9, 11 and 15.
            SMPLModule module;
            module.init(&ctx, ctx.getDSPInfo());
            float l[64], r[64];
            float* outs[2] = {l, r};
            module.processMIDIStereo({event(0x93, 64, 100, 5)}, nullptr, outs, 64, false);
            EXPECT_EQ(module.compatibilityMode(), std::string(c.version) == "1025");
        }
        auto log = calls();
        ASSERT_EQ(log.size(), 5u) << c.version;
        EXPECT_EQ(log[1].get("compat"), c.compat) << c.version;
        EXPECT_EQ(log[3].get("ev"), std::string(c.status) + ":64:100@5") << c.version;
        EXPECT_EQ(log[4].opcode, 10);
    }
}

TEST_F(EngineModule, ARefusedCreationRetriesWithTheApplicationFolder) {
    configure();
    // The engine refuses the first creation and accepts the next, so the log holds two 9s: one
    // with the configured data folder and a nonzero rc, one with the fallback folder and rc 0.
    env.set("KELT_ENGINE_FAIL_CREATES", "1");
    SMPLModule module;
    ASSERT_TRUE(module.init(&ctx, ctx.getDSPInfo()));
    ASSERT_NE(module.instance(), nullptr);
    auto log = calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1].opcode, 9);
    EXPECT_NE(log[1].get("rc"), "0");
    EXPECT_EQ(log[1].get("data"), dataDir);
    EXPECT_EQ(log[2].opcode, 9);
    EXPECT_EQ(log[2].get("rc"), "0");
    // Both sides are made canonical because the same folder may be spelled differently, through a
    // symbolic link for instance.
    EXPECT_EQ(std::filesystem::canonical(log[2].get("data")), std::filesystem::canonical(KELT_BIN_DIR));
}

TEST_F(EngineModule, TwoRefusedCreationsEndTheProcessSilentlyWithAFailure) {
    configure();
    env.set("KELT_ENGINE_FAIL_CREATES", "2");
    // init ends the process here, so it runs in a child. The call log is a file, which lets the
    // parent read what the child's engine recorded.
    auto r = inChild(home / "child.out", [&] {
        SMPLModule module;
        module.init(&ctx, ctx.getDSPInfo());
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("please re-install"), std::string::npos);
    // There is no third attempt, and no 10 either, since no instance came into being.
    EXPECT_EQ(opcodes(calls()), (std::vector<int>{8, 9, 9}));
}

TEST_F(EngineModule, ThePassedEventsAreCappedAt1024InOrder) {
    configure();
    SMPLModule module;
    module.init(&ctx, ctx.getDSPInfo());
    vantor::MIDIEventList events;
    // Two events share each offset, so a reordering of ties would show in the controller numbers.
    // The last offset is 1029 / 2 = 514, inside the 1024-frame block, so events are dropped for
    // their count and not their position.
    for (int i = 0; i < 1030; ++i) events.push_back(event(0xB0, static_cast<uint8_t>(i % 128), 1, i / 2));
    std::vector<float> l(1024), r(1024);
    float* outs[2] = {l.data(), r.data()};
    module.processMIDIStereo(events, nullptr, outs, 1024, false);
    auto log = calls();
    ASSERT_EQ(log.back().opcode, 15);
    EXPECT_EQ(log.back().get("events"), "1024");
    auto passed = splitList(log.back().get("ev"));
    ASSERT_EQ(passed.size(), 1024u);
    // The first 1024 events survive and the last six are dropped. The final one kept is i = 1023,
    // logged as 0xb0:127:1@511.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(passed[static_cast<size_t>(i)], "0xb0:" + std::to_string(i % 128) + ":1@" + std::to_string(i / 2));
}

TEST_F(EngineModule, StateRoundTrips) {
    configure();
    SMPLModule module;
    module.init(&ctx, ctx.getDSPInfo());
    unsigned char* data = nullptr;
    // A negative start value makes a save that leaves size untouched fail the check below.
    long size = -5;
    ASSERT_TRUE(module.saveChunk(&data, size));
    ASSERT_GT(size, 0);
    // Copied so that loadChunk reads memory the test owns, whatever becomes of the module's own
    // buffer.
    std::vector<unsigned char> copy(data, data + size);
    EXPECT_TRUE(module.loadChunk(copy.data(), static_cast<long>(copy.size())));
    std::string foreign = "someone else's state";
    EXPECT_FALSE(module.loadChunk(reinterpret_cast<unsigned char*>(foreign.data()), static_cast<long>(foreign.size())));
    // The buffer is far shorter than the 2^40 bytes claimed, so the refusal has to come before the
    // data is read. Cut to 32 bits, that size would be 0.
    EXPECT_FALSE(module.loadChunk(copy.data(), 1L << 40));  // cannot be passed whole
    EXPECT_EQ(module.saveChunkEnd(), 0);
}

TEST_F(EngineModule, ASecondInitOnlyResendsTheSettings) {
    configure();
    SMPLModule module;
    module.init(&ctx, ctx.getDSPInfo());
    void* first = module.instance();
    ctx.resetDSP(48000, 256);
    module.init(&ctx, ctx.getDSPInfo());
    EXPECT_EQ(module.instance(), first);
    auto log = calls();
    // The second init adds 8 and 11 but no 9: the instance is kept, and log[4] carries the new
    // rate and block size.
    EXPECT_EQ(opcodes(log), (std::vector<int>{8, 9, 11, 8, 11}));
    EXPECT_EQ(log[4].get("rate"), "48000");
    EXPECT_EQ(log[4].get("block"), "256");
}

TEST_F(EngineModule, SettingsAndOfflineReachTheEngine) {
    configure();
    SMPLModule module;
    module.init(&ctx, ctx.getDSPInfo());
    ctx.setOffline(true);
    module.setDSPInfo(ctx.getDSPInfo());
    EXPECT_TRUE(module.offline());
    module.start();
    module.stop();
    auto log = calls();
    // The six calls are 8, 9, 11 from init, 11 from setDSPInfo, 13 from start and 12 from stop;
    // the offline flag travels with the 13.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3].opcode, 11);
    EXPECT_EQ(log[4].get("offline"), "1");
}

TEST_F(EngineModule, DestructionClosesTheEditorThenTheInstance) {
    // The module detaches only an editor that attached or was handed in as
    // attached; every editor is destroyed before the instance.
    env.unset("DISPLAY");  // the editor opens no window: its open fails, its attach does not
    const struct {
        const char* what;
        std::function<void(SMPLModule&)> make;
        std::vector<int> sent;  // after the module's set-up (8, 9, 11)
    } cases[] = {
        {"handed in",
         [](SMPLModule& module) {
             std::string setup = std::string(module.dataFolder()) + "/KeltSetup.xml";
             void* editor = nullptr;
             // Calls the engine directly, so the module knows nothing of this editor until
             // setEditor hands it over.
             ASSERT_EQ(module.engineEntry()(nullptr, QSE_GUI_CREATE, setup.data(), &editor, module.instance(), 0, 0,
                                            0, 0),
                       0);
             module.setEditor(editor);
         },
         {23, 22, 24, 10}},
        {"created, never attached", [](SMPLModule& module) { ASSERT_NE(module.createEditor(), nullptr); },
         {23, 24, 10}},
        {"created and attached",
         [](SMPLModule& module) {
             ASSERT_NE(module.createEditor(), nullptr);
             long height = 0, width = 0;
             // The result is ignored because the open is expected to fail without a display. The
             // attach made on the way still obliges the module to detach, hence the 22 in this
             // case and not in the one before.
             module.openEditor(nullptr, &height, &width);
         },
         {23, 25, 21, 27, 22, 24, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::writeFile(logPath, "");
        configure();
        {
            SMPLModule module;
            module.init(&ctx, ctx.getDSPInfo());
            c.make(module);
        }
        auto log = calls();
        std::vector<int> expected{8, 9, 11};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(opcodes(log), expected);
        ASSERT_GE(log.size(), 4u);
        // Entry 3 is the editor's creation in all three cases, and the module must name the same
        // setup file as the call made by hand.
        EXPECT_EQ(log[3].get("setup"), dataDir + "/KeltSetup.xml");
        EXPECT_EQ(log[3].get("instance"), "instance");
        for (const auto& line : log) {
            if (line.opcode == 22) {
                EXPECT_EQ(line.get("editor"), "editor");
            }
        }
    }
}

TEST_F(EngineModule, EachInstallFailureLogsOneLineShowsItsAlertAndFails) {
    std::string emptyFolder = home / "nothing-here";
    std::filesystem::create_directories(emptyFolder);
    // An absolute path of 2048 characters, which must be reported exactly like a missing base_dir
    // and not be used cut short.
    std::string longBase(2048, 'x');
    longBase[0] = '/';
    struct Case {
        const char* what;
        std::string baseDir;  // empty: not configured
        std::string path;     // empty: not configured
        std::string logText;
        std::string alert;
    };
    // A library that loads but lacks the entry point, which separates a failed lookup from a
    // failed load.
    const std::string noEntry = std::string(KELT_LIB_DIR) + "/engine_test_noentry.so";
    // The log names the preference file and key each step read.
    const std::string baseDirKey = " (key \"base_dir\" in \"" + platform::prefs::userFile(kDataDomain) + "\" or \"" +
                                   platform::prefs::systemFile(kDataDomain) + "\")";
    const std::string pathKey = " (key \"path\" in \"" + platform::prefs::userFile("com.vantor.kelt") + "\")";
    const std::vector<Case> cases = {
        {"no base_dir", "", engineLibrary(), "Can't get base_dir from configuration" + baseDirKey,
         "Cannot find data installation, please re-install"},
        {"base_dir too long", longBase, engineLibrary(), "Can't get base_dir from configuration" + baseDirKey,
         "Cannot find data installation, please re-install"},
        {"no path", dataDir, "", "Can't get path from configuration" + pathKey,
         "Cannot find engine installation, please re-install"},
        {"missing file", dataDir, home / "gone.so", "Can't load engine bundle from : " + (home / "gone.so") + pathKey,
         "Cannot find engine file, please re-install"},
        {"folder without engine", dataDir, emptyFolder, "Can't load engine bundle from : " + emptyFolder + pathKey,
         "Cannot find engine file, please re-install"},
        {"no entry point", dataDir, noEntry, "CFBundleGetFunctionPointerForName failed for keltOpcode" + pathKey,
         "Cannot connect to engine, please re-install"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(configureInstall(kDataDomain, c.baseDir, c.path)) << c.what;
        std::filesystem::remove(logPath);
        // Each of these failures ends the process, so every case needs a child of its own.
        auto r = inChild(home / "child.out", [&] {
            SMPLModule module;
            module.init(&ctx, ctx.getDSPInfo());
        });
        // A start that cannot bind the engine is a failed start.
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_EQ(countErrorLines(r.output), 1) << c.what << "\n" << r.output;
        // The leading colon and the trailing newline pin the message to the end of its line, so
        // extra text after it would fail.
        EXPECT_NE(r.output.find(":" + c.logText + "\n"), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("Stop alert: Vantor Sound Design, Inc blipforge: " + c.alert), std::string::npos)
            << c.what << "\n" << r.output;
        EXPECT_TRUE(calls().empty()) << c.what << ": no engine call is made";
        // The missing file and the folder without an engine share this alert and must also log why
        // loading failed. That line cannot begin with "E:", as the count above allows just one
        // such line.
        if (c.alert == "Cannot find engine file, please re-install") {
            EXPECT_NE(r.output.find(":engine not loaded: "), std::string::npos) << c.what << "\n" << r.output;
        }
    }
}
