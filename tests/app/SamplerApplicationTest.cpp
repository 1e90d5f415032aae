// The standalone application against a scripted host core, without a
// display: device steps and their preferences, the crash guards, what quit
// saves, and engine state documents.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "RenameWatch.h"
#include "SamplerApplication.h"
#include "StateFiles.h"
#include "TestEnv.h"
#include "VTC/Config.h"
#include "platform/Preferences.h"

using namespace vantor;
using namespace vantor::samplerapp;

namespace {

// The preference domain that the tests write before a step and read back after it. AppKeys checks
// that the application answers this same string; if the two drifted apart, the steps would look
// for their saved values elsewhere and behave as if nothing were saved.
const std::string kPrefs = "com.Vantor Sound Design, Inc.blipforgeSA";

// A host core of scripted answers that records what it is sent.
struct Host {
    // A name alone does not identify a device here: the fixture lists "system" twice under
    // different API codes, so a lookup has to compare both fields.
    struct Audio {
        int id;
        int api;
        std::string name;
        // Reported as maxOutputs, which bounds the saved stereo pair: eight outputs make the pairs
        // 0 to 3, so a saved pair 3 is accepted and 2147483647 is not.
        int outputs = 8;
    };
    std::vector<Audio> audio;
    std::vector<std::pair<int, std::string>> midi;
    // Answers by opcode. A nonzero entry ends the call before anything is written through the
    // caller's pointers; zero counts as no entry, so a table row can set 0 to undo what the row
    // before it scripted.
    std::map<int, int32_t> answers;
    // One line per call in the order of arrival, added before the scripted answer is looked up, so
    // a refused call is recorded as well.
    std::vector<std::string> calls;
    QEIdList used;
    unsigned currentDevice = 0;
    // These differ from the 44100, 512 and 0 that the audio step sends when nothing is saved. A
    // preference of 48000, 256 or 1 after a quit therefore came from asking the host, not from
    // what was sent at the start.
    int rate = 48000, block = 256, pair = 1;
    // The save opcode hands out a pointer into this vector, not a copy, so the vector must not be
    // resized while the application still uses that pointer.
    std::vector<unsigned char> state;
    std::vector<unsigned char> loaded;
    std::vector<int32_t> rates, sizes;  // what the device lists (none by default)
    // Calls a step run in a child process may make (runBounded) before the
    // child ends with kTooManyCalls.
    size_t callLimit = SIZE_MAX;
    // Must stay different from 0 and 126, the other statuses with which the child in runBounded
    // ends, or the parent could not tell a runaway step from them.
    static constexpr int kTooManyCalls = 86;

    // The opcode function has no context argument, so the scripted host is reached through this
    // pointer. One host can be active at a time; SetUp points it at the fixture's own.
    static Host* current;
    static int32_t call(int32_t op, void* p1, void* p2, long l1, long l2, long l3, float) {
        Host& h = *current;
        // Checked before the call is recorded: with a limit of 1000, a thousand calls pass and the
        // next one ends the process. _exit leaves at once from however deep in the step the call
        // was made. The default SIZE_MAX keeps this from triggering in the test process itself.
        if (h.calls.size() >= h.callLimit) _exit(kTooManyCalls);
        // The opcode number, followed by just those arguments that the tests compare, for example
        // "286 44100 512". The expected lists in the tables are matched against these strings as a
        // whole, so adding an argument here changes them too.
        std::string line = std::to_string(op);
        if (op == QE_ENGINE_AUDIODEVICE_SET || op == QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET)
            line += " " + std::to_string(l1);
        if (op == QE_ENGINE_AUDIODEVICE_SETTINGS) line += " " + std::to_string(l1) + " " + std::to_string(l2);
        if (op == QE_ENGINE_MIDIDEVICE_ENABLE) line += " " + std::to_string(l1) + " " + std::to_string(l2);
        if (op == QE_ENGINE_INSTRUMENT_CHUNK_LOAD) line += " " + std::to_string(l3);
        h.calls.push_back(line);
        if (auto it = h.answers.find(op); it != h.answers.end() && it->second != 0) return it->second;
        switch (op) {
            // Listing takes two calls: with a null p1 the host answers the number of devices, then
            // the caller passes an array and its capacity in l1. The second call writes no more
            // than l1 records and answers how many it wrote.
            case QE_ENGINE_AUDIODEVICE_LIST: {
                auto* count = static_cast<uint32_t*>(p2);
                if (!p1) {
                    *count = static_cast<uint32_t>(h.audio.size());
                    return 0;
                }
                auto* r = static_cast<QEAudioDeviceInfo*>(p1);
                for (size_t i = 0; i < h.audio.size() && i < static_cast<size_t>(l1); ++i) {
                    r[i].id = h.audio[i].id;
                    r[i].apiCode = h.audio[i].api;
                    r[i].maxOutputs = h.audio[i].outputs;
                    // strncpy pads a shorter name with zeros. The last byte of the field is left
                    // as the caller had it, so the end of a name that fills the field depends on
                    // the caller's record being zeroed.
                    std::strncpy(r[i].name, h.audio[i].name.c_str(), sizeof r[i].name - 1);
                }
                *count = static_cast<uint32_t>(std::min<size_t>(h.audio.size(), l1));
                return 0;
            }
            case QE_ENGINE_MIDIDEVICE_LIST: {
                auto* count = static_cast<uint32_t*>(p2);
                if (!p1) {
                    *count = static_cast<uint32_t>(h.midi.size());
                    return 0;
                }
                auto* r = static_cast<QEMIDIDeviceInfo*>(p1);
                for (size_t i = 0; i < h.midi.size() && i < static_cast<size_t>(l1); ++i) {
                    r[i].id = h.midi[i].first;
                    std::strncpy(r[i].name, h.midi[i].second.c_str(), sizeof r[i].name - 1);
                }
                *count = static_cast<uint32_t>(std::min<size_t>(h.midi.size(), l1));
                return 0;
            }
            // Rates and sizes share the two-call protocol of the device lists, but with signed
            // counts. Both vectors are empty unless a test fills them, and the answer is then a
            // count of 0: a device that lists nothing.
            case QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST:
            case QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST: {
                const auto& values = op == QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST ? h.rates : h.sizes;
                auto* count = static_cast<int32_t*>(p2);
                if (!p1) {
                    *count = static_cast<int32_t>(values.size());
                    return 0;
                }
                *count = static_cast<int32_t>(std::min<size_t>(values.size(), static_cast<size_t>(l1)));
                // The count was cut to the caller's capacity just before, and serves here as the
                // length of the copy; the two steps cannot change places.
                std::copy(values.begin(), values.begin() + *count, static_cast<int32_t*>(p1));
                return 0;
            }
            case QE_ENGINE_AUDIODEVICE_GET: *static_cast<unsigned*>(p1) = h.currentDevice; return 0;
            case QE_ENGINE_AUDIODEVICE_SETTINGS_GET:
                *static_cast<int*>(p1) = h.rate;
                *static_cast<int*>(p2) = h.block;
                return 0;
            case QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET: *static_cast<int*>(p1) = h.pair; return 0;
            case QE_ENGINE_MIDIDEVICE_GETUSED: *static_cast<QEIdList*>(p1) = h.used; return 0;
            case QE_ENGINE_INSTRUMENT_CHUNK_SAVE:
                *static_cast<void**>(p1) = h.state.data();
                *static_cast<int64_t*>(p2) = static_cast<int64_t>(h.state.size());
                return 0;
            // The bytes are copied because the buffer belongs to the caller and need not outlive
            // the call, while the tests look at them afterwards.
            case QE_ENGINE_INSTRUMENT_CHUNK_LOAD: {
                auto* bytes = static_cast<unsigned char*>(p1);
                h.loaded.assign(bytes, bytes + l3);
                return 0;
            }
            // An opcode without a case succeeds. Starting the audio is one of these, so it works
            // unless a test scripts a nonzero answer for it.
            default: return 0;
        }
    }
};
Host* Host::current = nullptr;

// Google Test builds a new fixture for each test, so recorded calls, scripted answers and the home
// do not pass from one test to the next. They do pass from row to row within a table, which is why
// the loops clear or overwrite them at their start.
class AppSteps : public testing::Test {
protected:
    void SetUp() override {
        // Message windows become console text, so no display is needed and a test can capture what
        // the user would be told.
        setenv("KELT_MESSAGE_WINDOWS", "console", 1);
        Host::current = &host;
        setHostOpcodeFunction(&Host::call);
        // The order matters: id 5 comes first and is the default when no saved device fits. The
        // two "system" entries differ in their API code, 12 for id 7 and 11 for id 9, so picking
        // the wrong one shows in the id that is sent.
        host.audio = {{5, 11, "hw:0"}, {7, 12, "system"}, {9, 11, "system"}};
        // Two of the three names contain the product's name, one at its start and one in its
        // middle, so the default rule has to search within the name. The first listed device does
        // not match.
        host.midi = {{100, "Keys"}, {101, "blipforge-in"}, {102, "my_blipforge_pad"}};
    }
    // Host::current still points at the member host, which is destroyed with the fixture. Taking
    // the function out first keeps later code from reaching it.
    void TearDown() override { setHostOpcodeFunction(nullptr); }

    // The calls of some opcodes only.
    std::vector<std::string> callsOf(std::vector<int> ops) {
        std::vector<std::string> out;
        for (const auto& c : host.calls) {
            // stoi stops at the first space, so "286 44100 512" gives 286. The selected lines keep
            // their order, so comparing the result also checks the order among those opcodes,
            // while calls of other opcodes are ignored.
            const int op = std::stoi(c);
            for (int o : ops)
                if (o == op) out.push_back(c);
        }
        return out;
    }

    // What a step did when run in a child process within bounds: at most
    // maxCalls calls to the host and `seconds` seconds. A step that runs
    // away (a loop over a saved count that nothing caps) ends the child at
    // once, and the test fails instead of waiting for its outer timeout.
    struct BoundedStep {
        std::string failure;  // empty when the step returned within the bounds
        std::vector<std::string> calls;
        std::string log;
    };
    // Forks, runs the step in the child and collects its results through two files in the home,
    // since what the child changes in memory is lost to the parent. Files it writes, preferences
    // included, do stay. The step's calls land in the returned calls, not in the parent's host.
    BoundedStep runBounded(const std::function<void()>& step, size_t maxCalls, unsigned seconds) {
        const std::string callsFile = home / "step.calls", logFile = home / "step.log";
        BoundedStep run;
        // Left from an earlier run, these would be read as the result of this one when the child
        // ends before it writes its own.
        std::filesystem::remove(callsFile);
        std::filesystem::remove(logFile);
        // Text still buffered at the fork would exist in both processes and come out twice, once
        // of it in the step's log.
        std::cout.flush();
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            run.failure = "cannot fork";
            return run;
        }
        if (child == 0) {
            // Standard output goes to the file at descriptor level, since the parent could not
            // read a capture held in the child's memory. The descriptor made by dup2 does not
            // inherit O_CLOEXEC. Standard error stays as it was.
            const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log < 0 || dup2(log, STDOUT_FILENO) < 0) _exit(126);
            // Set in the child alone, so the parent's host stays unlimited. The child also
            // inherits the calls recorded so far and they count towards the limit; clear
            // host.calls before running a step.
            host.callLimit = maxCalls;
            // SIGALRM ends the process by default, and the parent recognises a step that took too
            // long by that signal.
            alarm(seconds);
            step();
            // Reached when the step returned. A child that was cut off leaves no list of calls,
            // just the reason for its end.
            std::string calls;
            for (const auto& c : host.calls) calls += c + "\n";
            testenv::writeFile(callsFile, calls);
            std::cout.flush();
            std::fflush(nullptr);
            // The child must not return into the test runner, where it would go on with the tests
            // and destroy its copy of the fixture. As _exit flushes no stream, both were flushed
            // before it.
            _exit(0);
        }
        int status = 0;
        // A signal can interrupt the wait before the child has ended; any other error leaves the
        // loop.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The particular ends come first, because the last branch would match them too. That
        // branch reports the raw wait status, not the exit code: a child that could not open its
        // log exits with 126 and is reported as 32256, which is 126 * 256.
        if (WIFEXITED(status) && WEXITSTATUS(status) == Host::kTooManyCalls)
            run.failure = "made more than " + std::to_string(maxCalls) + " host calls";
        else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            run.failure = "did not return within " + std::to_string(seconds) + " s";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            run.failure = "ended with status " + std::to_string(status);
        std::istringstream calls(testenv::readFile(callsFile));
        for (std::string line; std::getline(calls, line);) run.calls.push_back(line);
        run.log = testenv::readFile(logFile);
        return run;
    }

    testenv::ScopedHome home;
    Host host;
};

}  // namespace

TEST(AppKeys, MidiDeviceKeysAndTheDefaultDocument) {
    struct Row {
        unsigned index;
        const char* key;
    };
    // Two digits are the least, not a fixed width: 2 becomes "02", while 10 and 123 are written as
    // they are. Saved lists are found by these keys, so a change of the padding would orphan them.
    for (const Row& r : std::vector<Row>{{0, "mididevice00"}, {2, "mididevice02"}, {9, "mididevice09"},
                                         {10, "mididevice10"}, {11, "mididevice11"}, {123, "mididevice123"}})
        EXPECT_EQ(SamplerApplication::midiDeviceKey(r.index), r.key);
    // This test does not use the fixture, so it makes its own home before the application exists.
    testenv::ScopedHome home;
    SamplerApplication app;
    EXPECT_EQ(app.prefsDomain(), kPrefs);
    // Only the end of the path is compared, as its beginning depends on where the home of this run
    // lies.
    EXPECT_NE(SamplerApplication::defaultDocumentPath().find("/Vantor Sound Design, Inc/blipforge/default.kelt"),
              std::string::npos)
        << SamplerApplication::defaultDocumentPath();
}

TEST_F(AppSteps, AudioDeviceStep) {
    struct Row {
        const char* name;  // saved "audiodevice" (null: none)
        int api;
        int32_t settingsAnswer;
        std::vector<std::string> sent;
        bool goneLine;
    };
    // With nothing saved the first listed device, id 5, is taken; "system" with API code 11 must
    // give id 9, not the id 7 of the same name. In the last row the host refuses the settings:
    // that is logged, and the stereo pair is still sent after it.
    const std::vector<Row> rows = {
        {nullptr, -1, 0, {"281 5", "286 44100 512", "288 0"}, false},
        {"system", 11, 0, {"281 9", "286 44100 512", "288 0"}, false},
        // The name under another API code is not the same device.
        {"system", 10, 0, {"281 5", "286 44100 512", "288 0"}, true},
        {"gone", 12, 1, {"281 5", "286 44100 512", "288 0"}, true},
    };
    for (const Row& r : rows) {
        deleteConfigValue(kPrefs, "audiodevice", CONFIG_LEVEL_USER);
        if (r.name) {
            writeConfigStringValue(kPrefs, "audiodevice", r.name, CONFIG_LEVEL_USER);
            writeConfigIntValue(kPrefs, "audiodeviceapi", r.api, CONFIG_LEVEL_USER);
        }
        host.calls.clear();
        host.answers[QE_ENGINE_AUDIODEVICE_SETTINGS] = r.settingsAnswer;
        SamplerApplication app;
        testing::internal::CaptureStdout();
        app.audioDeviceStep();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(callsOf({281, 286, 288}), r.sent) << (r.name ? r.name : "none");
        EXPECT_EQ(log.find("is gone from this system, using default") != std::string::npos, r.goneLine) << log;
        EXPECT_EQ(log.find("cannot set this device to those settings") != std::string::npos, r.settingsAnswer != 0);
        std::string guard;
        // The step keeps this key while it lists the devices. Once it has returned the key must be
        // gone, or the next start would warn of a listing that never finished.
        EXPECT_FALSE(readConfigStringValue(kPrefs, "listingaudiodevices", guard, CONFIG_LEVEL_USER));
    }
    // Saved rate, size and pair are sent; no device: nothing is set.
    writeConfigIntValue(kPrefs, "samplerate", 96000, CONFIG_LEVEL_USER);
    writeConfigIntValue(kPrefs, "buffersize", 128, CONFIG_LEVEL_USER);
    writeConfigIntValue(kPrefs, "audiodevicestereopair", 2, CONFIG_LEVEL_USER);
    host.calls.clear();
    // The name "gone" and the refused settings of the last row still apply here. The comparison
    // leaves out the line that selects the device, so it depends on the three saved numbers alone.
    SamplerApplication().audioDeviceStep();
    EXPECT_EQ(callsOf({286, 288}), (std::vector<std::string>{"286 96000 128", "288 2"}));
    host.audio.clear();
    host.calls.clear();
    SamplerApplication().audioDeviceStep();
    EXPECT_TRUE(callsOf({281, 286, 288}).empty());
}

TEST_F(AppSteps, MidiDeviceStep) {
    struct Row {
        const char* what;
        int count;  // "nbmididevice"; -1 missing
        std::vector<std::pair<unsigned, std::string>> saved;
        std::vector<std::pair<int, std::string>> devices;
        std::vector<std::string> enabled;
    };
    // A missing count and a count of 0 are different cases: the first applies the default rule,
    // the second means that the user wants no device. The default rule enables each device named
    // after the product, or the first listed one when none is, as with "Keys" and "Pads".
    const std::vector<Row> rows = {
        {"default rule: both named after the product", -1, {}, {}, {"511 101 1", "511 102 1"}},
        {"default rule: none matches", -1, {}, {{100, "Keys"}, {103, "Pads"}}, {"511 100 1"}},
        {"none saved", 0, {}, {}, {}},
        {"three saved", 3, {{0, "Keys"}, {1, "my_blipforge_pad"}, {2, "blipforge-in"}}, {},
         {"511 100 1", "511 102 1", "511 101 1"}},
        // Index 1 is gone: the device of index 0 again.
        {"one gone", 2, {{0, "blipforge-in"}, {1, "Unplugged"}}, {}, {"511 101 1", "511 101 1"}},
        // Nothing named before a gone device: no listed device takes its
        // place (the first listed one would connect a source no entry names).
        {"first gone", 2, {{0, "Unplugged"}, {1, "blipforge-in"}}, {}, {"511 101 1"}},
        {"the only one gone", 1, {{0, "Unplugged"}}, {}, {}},
        {"first entry missing", 2, {{1, "Keys"}}, {}, {"511 100 1"}},
        // A missing key keeps the previous index's name.
        {"key missing", 2, {{0, "my_blipforge_pad"}}, {}, {"511 102 1", "511 102 1"}},
        {"twelfth from mididevice11", 12,
         {{0, "Keys"}, {1, "Keys"}, {2, "Keys"}, {3, "Keys"}, {4, "Keys"}, {5, "Keys"}, {6, "Keys"}, {7, "Keys"},
          {8, "Keys"}, {9, "Keys"}, {10, "Keys"}, {11, "blipforge-in"}},
         {},
         {"511 100 1", "511 100 1", "511 100 1", "511 100 1", "511 100 1", "511 100 1", "511 100 1", "511 100 1",
          "511 100 1", "511 100 1", "511 100 1", "511 101 1"}},
    };
    for (const Row& r : rows) {
        // Sixteen keys cover the highest index that a row saves, which is 11. A name left by the
        // row before would fill the gaps that the rows with missing keys are about.
        for (unsigned i = 0; i < 16; ++i) deleteConfigValue(kPrefs, SamplerApplication::midiDeviceKey(i), CONFIG_LEVEL_USER);
        deleteConfigValue(kPrefs, "nbmididevice", CONFIG_LEVEL_USER);
        if (r.count >= 0) writeConfigIntValue(kPrefs, "nbmididevice", r.count, CONFIG_LEVEL_USER);
        for (const auto& [i, name] : r.saved)
            writeConfigStringValue(kPrefs, SamplerApplication::midiDeviceKey(i), name, CONFIG_LEVEL_USER);
        // An empty device list in a row stands for the usual three devices, not for a system
        // without any.
        host.midi = r.devices.empty() ? std::vector<std::pair<int, std::string>>{{100, "Keys"},
                                                                                 {101, "blipforge-in"},
                                                                                 {102, "my_blipforge_pad"}}
                                      : r.devices;
        host.calls.clear();
        SamplerApplication app;
        testing::internal::CaptureStdout();
        app.midiDeviceStep();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(callsOf({511}), r.enabled) << r.what;
    }
}

// A guard key that is already there at the start means that an earlier listing did not come to its
// end, for example because a driver crashed the program. The step must warn, carry on with its own
// listing and leave no guard behind.
TEST_F(AppSteps, ListingGuardWarnsAndIsRemoved) {
    writeConfigStringValue(kPrefs, "listingmididevices", "listing", CONFIG_LEVEL_USER);
    SamplerApplication app;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app.midiDeviceStep();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("W:"), std::string::npos) << out;
    EXPECT_NE(out.find("Last MIDI devices listing failed or is not finished yet!"), std::string::npos) << out;
    EXPECT_NE(out.find("Please update your drivers or try removing some MIDI devices."), std::string::npos) << out;
    std::string guard;
    EXPECT_FALSE(readConfigStringValue(kPrefs, "listingmididevices", guard, CONFIG_LEVEL_USER));
}

TEST_F(AppSteps, QuitSavesThePreferences) {
    // The id 555 is in no list, which makes the third entry a device whose name cannot be found.
    host.used = {102, 101, 555};
    host.currentDevice = 7;
    {
        SamplerApplication app;
        testing::internal::CaptureStdout();
        app.audioDeviceStep();
        app.midiDeviceStep();
        // From here on the list holds just the calls of the quit.
        host.calls.clear();
        app.terminate();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Cannot find midi device name:555"), std::string::npos) << log;
        EXPECT_EQ(callsOf({301, 262}), (std::vector<std::string>{"301", "262"}));
    }
    struct Key {
        const char* key;
        std::string text;
        int number;
    };
    // In the order of use, 102 and 101 give their names to the entries 00 and 01. For 555 no name
    // is found, so entry 02 repeats the name before it, "blipforge-in", and the saved count is
    // still 3.
    for (const Key& k : std::vector<Key>{{"audiodevice", "system", 0},
                                         {"mididevice00", "my_blipforge_pad", 0},
                                         {"mididevice01", "blipforge-in", 0},
                                         {"mididevice02", "blipforge-in", 0}}) {
        std::string value;
        EXPECT_TRUE(readConfigStringValue(kPrefs, k.key, value, CONFIG_LEVEL_USER)) << k.key;
        EXPECT_EQ(value, k.text) << k.key;
    }
    for (const Key& k : std::vector<Key>{{"audiodeviceapi", "", 12}, {"audiodevicestereopair", "", 1},
                                         {"nbmididevice", "", 3}, {"samplerate", "", 48000},
                                         {"buffersize", "", 256}}) {
        int value = -99;
        EXPECT_TRUE(readConfigIntValue(kPrefs, k.key, value, CONFIG_LEVEL_USER)) << k.key;
        EXPECT_EQ(value, k.number) << k.key;
    }

    // A device the start-up list did not hold: empty name, API code -1.
    host.currentDevice = 4294967295u;
    {
        SamplerApplication app;
        testing::internal::CaptureStdout();
        app.audioDeviceStep();
        app.terminate();
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot find audio device name:4294967295"),
                  std::string::npos);
    }
    // Both start values differ from the expected ones, so a key that is missing cannot pass for an
    // empty name or the code -1.
    std::string name = "x";
    int api = 0;
    readConfigStringValue(kPrefs, "audiodevice", name, CONFIG_LEVEL_USER);
    readConfigIntValue(kPrefs, "audiodeviceapi", api, CONFIG_LEVEL_USER);
    EXPECT_EQ(name, "");
    EXPECT_EQ(api, -1);
}

// What the quit saves after a start whose lists held no device at all (no
// JACK server) against one whose saved device had gone while others were
// listed.
TEST_F(AppSteps, QuitAfterAStartWithoutDevicesKeepsTheSavedDevices) {
    using Audio = std::vector<Host::Audio>;
    using Midi = std::vector<std::pair<int, std::string>>;
    struct Row {
        const char* what;
        Audio audio;  // the start-up lists
        Midi midi;
        QEIdList used;  // MIDI devices in use at quit
        std::string device, midi0;
        int api, rate, size, pair, count;
    };
    const Audio listed = {{5, 11, "hw:0"}, {7, 12, "system"}};
    const Midi midiListed = {{100, "Keys"}, {101, "blipforge-in"}};
    // An empty start-up list protects the saved entries of its own kind: without audio devices the
    // device, rate, size and pair stay, while the MIDI choice is still replaced if MIDI devices
    // were listed or are in use. In the last row the count drops to 0 but the key mididevice00
    // keeps its old text; the count alone says how many entries apply.
    const std::vector<Row> rows = {
        {"nothing listed: every saved entry stays", {}, {}, {}, "gone:out", "blipforge(in)", 12, 96000, 1024, 3, 1},
        {"no audio listed, MIDI listed", {}, midiListed, {100}, "gone:out", "Keys", 12, 96000, 1024, 3, 1},
        {"no MIDI at start, one plugged in and used", {}, {}, {101}, "gone:out", "blipforge-in", 12, 96000, 1024, 3,
         1},
        // The saved device vanished while others were listed: the device in
        // use replaces it, as does its rate, size and MIDI choice.
        {"saved device gone among others", listed, midiListed, {}, "system", "blipforge(in)", 12, 48000, 256, 1, 0},
    };
    for (const Row& r : rows) {
        // Removing the whole file also drops the keys that the quit of the row before wrote, so
        // each row starts from exactly the seven values below.
        const std::string file = platform::prefs::userFile(kPrefs);
        std::filesystem::remove(file);
        writeConfigStringValue(kPrefs, "audiodevice", "gone:out", CONFIG_LEVEL_USER);
        writeConfigIntValue(kPrefs, "audiodeviceapi", 12, CONFIG_LEVEL_USER);
        writeConfigIntValue(kPrefs, "audiodevicestereopair", 3, CONFIG_LEVEL_USER);
        writeConfigIntValue(kPrefs, "samplerate", 96000, CONFIG_LEVEL_USER);
        writeConfigIntValue(kPrefs, "buffersize", 1024, CONFIG_LEVEL_USER);
        writeConfigIntValue(kPrefs, "nbmididevice", 1, CONFIG_LEVEL_USER);
        writeConfigStringValue(kPrefs, "mididevice00", "blipforge(in)", CONFIG_LEVEL_USER);
        host.audio = r.audio;
        host.midi = r.midi;
        host.used = r.used;
        // The host names device 7 as current even in the rows that list no audio device. Those
        // rows thus show that the saved device is kept although the host could answer with another
        // one.
        host.currentDevice = 7;
        {
            SamplerApplication app;
            testing::internal::CaptureStdout();
            app.audioDeviceStep();
            app.midiDeviceStep();
            // Only the row with an empty start-up list and an id in use gets another list here, as
            // if a device had been plugged in while the program ran. Its name, "blipforge-in" for
            // id 101, can then come from nowhere but a listing made at the quit.
            host.midi = r.midi.empty() && !r.used.empty() ? midiListed : r.midi;
            app.terminate();
            testing::internal::GetCapturedStdout();
        }
        std::string device, midi0;
        // The count starts at -1 because 0 is one of the expected values, and a key that is
        // missing must not look like it.
        int api = 0, rate = 0, size = 0, pair = 0, count = -1;
        readConfigStringValue(kPrefs, "audiodevice", device, CONFIG_LEVEL_USER);
        readConfigStringValue(kPrefs, "mididevice00", midi0, CONFIG_LEVEL_USER);
        readConfigIntValue(kPrefs, "audiodeviceapi", api, CONFIG_LEVEL_USER);
        readConfigIntValue(kPrefs, "samplerate", rate, CONFIG_LEVEL_USER);
        readConfigIntValue(kPrefs, "buffersize", size, CONFIG_LEVEL_USER);
        readConfigIntValue(kPrefs, "audiodevicestereopair", pair, CONFIG_LEVEL_USER);
        readConfigIntValue(kPrefs, "nbmididevice", count, CONFIG_LEVEL_USER);
        EXPECT_EQ(device, r.device) << r.what;
        EXPECT_EQ(midi0, r.midi0) << r.what;
        EXPECT_EQ(api, r.api) << r.what;
        EXPECT_EQ(rate, r.rate) << r.what;
        EXPECT_EQ(size, r.size) << r.what;
        EXPECT_EQ(pair, r.pair) << r.what;
        EXPECT_EQ(count, r.count) << r.what;
    }
}

// Audio that cannot start says why when no device was listed at all.
TEST_F(AppSteps, AudioStartFailureNamesTheMissingServer) {
    struct Row {
        const char* what;
        std::vector<Host::Audio> audio;
        bool cause;
    };
    const std::vector<Row> rows = {
        {"no device listed", {}, true},
        {"a device listed", {{7, 12, "system"}}, false},
    };
    for (const Row& r : rows) {
        host.audio = r.audio;
        // Any nonzero answer makes the audio start fail. Both rows fail alike, so what differs
        // between their messages comes from the device list alone.
        host.answers[QE_ENGINE_AUDIO_START] = 7;
        SamplerApplication app;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The step has to run first: it makes the device list from which the message of initEngine
        // tells whether a cause is known.
        app.audioDeviceStep();
        app.initEngine();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("init: Audio Engine Start Error"), std::string::npos) << r.what << out;
        EXPECT_NE(out.find("Please check sample rate"), std::string::npos) << r.what << out;
        // Comparing two truth values checks both directions: the cause must appear when nothing
        // was listed, and must not appear when a device was.
        EXPECT_EQ(out.find("the JACK server is not running") != std::string::npos, r.cause) << r.what << out;
        EXPECT_EQ(out.find("init: Audio Engine Start Error: No audio device was found") != std::string::npos,
                  r.cause)
            << r.what << out;
        EXPECT_EQ(out.find("jackd -d dummy") != std::string::npos, r.cause) << r.what << out;
    }
}

TEST_F(AppSteps, DocumentsThatCannotBeLoaded) {
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. An application that simply opened it would hang, not fail.
    const std::string fifo = home / "pipe.kelt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The file is created empty and then extended to 3 * 2^30 = 3221225472 bytes, more than a
    // signed 32-bit size can hold, without writing that much to the disk. The LL is needed because
    // the shift would overflow an int.
    const std::string sparse = home / "huge.kelt";
    ASSERT_EQ(truncate((testenv::writeFile(sparse, ""), sparse).c_str(), 3LL << 30), 0);
    std::filesystem::create_directories(home / "folder.kelt");
    testenv::writeFile(home / "empty.kelt", "");
    // The length is given because a plain literal would end at the zero byte: 5 + 1 + 5 = 11
    // bytes, the same 11 that the load call must show below.
    testenv::writeFile(home / "good.kelt", std::string("state\0bytes", 11));

    testenv::writeFile(home / "refused.kelt", "no state of this engine");
    struct Row {
        std::string path;
        const char* line;    // the error line, or null when loaded
        const char* reason;  // what the message window says after the file's name
        int32_t engineAnswer = 0;
    };
    const std::vector<Row> rows = {
        {home / "empty.kelt", "load chunk cannot read file : ", "the file is empty"},
        {home / "folder.kelt", "load chunk cannot open file : ", "it is not a regular file"},
        {fifo, "load chunk cannot open file : ", "it is not a regular file"},
        {sparse, "load chunk failed for file : ", "the file is too large to be a document"},
        {home / "missing.kelt", "load chunk cannot open file : ", "No such file or directory"},
        {home / "refused.kelt", "load chunk failed for file : ", "it is not a document of this instrument", 1},
        {home / "good.kelt", nullptr, nullptr},
    };
    SamplerApplication app;
    testing::internal::CaptureStdout();
    app.initEngine();  // the engine is up before documents arrive
    testing::internal::GetCapturedStdout();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        host.calls.clear();
        // Written in each row, so the refusal of one row does not last into the next.
        host.answers[QE_ENGINE_INSTRUMENT_CHUNK_LOAD] = r.engineAnswer;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        app.innerLoadChunk(r.path);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string log = testing::internal::GetCapturedStdout();
        if (r.line) {
            EXPECT_NE(log.find(std::string(r.line) + r.path), std::string::npos) << log;
            // The user is told, not only the log: a message window (a line on
            // standard error here) naming the file and the reason.
            EXPECT_NE(said.find("Alert: blipforge: The document \"" + r.path + "\" could not be opened: " + r.reason),
                      std::string::npos)
                << said;
            // Only the file that the engine itself refuses may reach it; the others must be turned
            // away before any load call is made.
            EXPECT_EQ(callsOf({356}).size(), r.engineAnswer ? 1u : 0u);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_EQ(callsOf({356}), (std::vector<std::string>{"356 11"}));
            EXPECT_EQ(host.loaded.size(), 11u);
        }
    }
}

TEST_F(AppSteps, ASaveThatFailsKeepsTheOldDocument) {
    const std::string path = home / "song.kelt";
    testenv::writeFile(path, "old document");
    // 1048576 bytes against the limit of 4096 below, so the write fails part of the way through,
    // after some bytes have gone to the disk.
    host.state.assign(1 << 20, 0x5A);
    // A child with a file-size limit below the state: the save fails.
    const pid_t child = fork();
    if (child == 0) {
        // Crossing the file-size limit raises SIGXFSZ, which would kill the child. With the signal
        // ignored the write returns an error, which is the path under test. The limit is set in a
        // child because it would otherwise hold for the tests that follow.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(writeStateFile(path, host.state.data(), host.state.size()) == StateWrite::CannotWrite ? 3 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(testenv::readFile(path), "old document");
    // rfind with position 0 asks whether the name begins with the prefix, so a value other than 0
    // means that no temporary file of the save stayed beside the document.
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".song.kelt.", 0), 0u) << "no scratch left";

    // A private document stays private when saved over.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(writeStateFile(path, host.state.data(), host.state.size()), StateWrite::Ok);
    EXPECT_EQ(testenv::readFile(path), std::string(host.state.begin(), host.state.end()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The default document: the engine's bytes, nothing around them.
    host.state = {1, 2, 3};
    SamplerApplication app;
    std::filesystem::create_directories(std::filesystem::path(SamplerApplication::defaultDocumentPath()).parent_path());
    app.saveDefaultChunk();
    // The expected text is given with its length and holds the bytes 1, 2 and 3 themselves, not
    // digits.
    EXPECT_EQ(testenv::readFile(SamplerApplication::defaultDocumentPath()), std::string("\1\2\3", 3));
    EXPECT_EQ(callsOf({354, 355}), (std::vector<std::string>{"354", "355"}));
}

// A document of another user: a privileged save gives it back to its owner;
// a save by a user who may not leaves it as it is and says whose it is.
TEST_F(AppSteps, ASaveOverAnotherUsersDocumentKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    host.state = {7, 8, 9};
    // The other user needs the execute bit to pass through the home into the shared folder; the
    // missing read bit still keeps the home from being listed.
    ASSERT_EQ(chmod(home.path().c_str(), 0711), 0);
    const std::string folder = home / "shared";
    std::filesystem::create_directory(folder);
    // Set explicitly, since the umask reduces the mode of a new folder. Everyone may create and
    // replace files here, so the folder's permissions would not stop the second save; the refusal
    // has to come from the owner of the document.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string path = folder + "/song.kelt";
    struct stat st;

    // Root saves over the user's private document: it stays the user's.
    testenv::writeFile(path, "the user's document");
    ASSERT_EQ(chown(path.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(writeStateFile(path, host.state.data(), host.state.size()), StateWrite::Ok);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The escapes are octal: \10 is 8 and \11 is 9, so these are the three bytes of host.state.
    EXPECT_EQ(testenv::readFile(path), std::string("\7\10\11", 3));

    // The user saves over root's document in a folder anyone may write.
    testenv::writeFile(path, "root's document");
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::string log = folder + "/child.log";
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups. Setting the real, effective and saved ids leaves no way back
        // to root, so the save really runs as the other user.
        if (setgroups(0, nullptr) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 ||
            setresuid(kUser, kUser, kUser) != 0)
            _exit(1);
        // Opened after the change of user, so the log belongs to that user, who may create it in
        // the shared folder.
        if (!freopen(log.c_str(), "w", stdout)) _exit(1);
        SamplerApplication app;
        app.saveChunk(path);
        std::fflush(stdout);
        // The document is saved twice: through the application for its log line, then directly for
        // the exact result. The status 4 is kept apart from 1, a failed preparation, and 0, any
        // other result.
        _exit(writeStateFile(path, host.state.data(), host.state.size()) == StateWrite::NotOwner ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(testenv::readFile(path), "root's document");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(testenv::readFile(log).find("failed to save chunk to : " + path + " (it belongs to user root (0) and group root (0); it is left as it is)"),
              std::string::npos)
        << testenv::readFile(log);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".song.kelt.", 0), 0u) << "no scratch left";
}

TEST_F(AppSteps, SavedValuesOutOfRangeGiveDefaults) {
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, int>> saved;
        std::vector<int32_t> rates, sizes;  // the device's lists
        std::vector<std::string> sent;
        const char* line;  // the one "E:" line, or null
    };
    // A list, where the device gives one, decides which values count; without it a range does,
    // which is why 4096 passes with no lists. Each list stands for itself: the third audio row has
    // rates but no sizes. A rejected value falls back alone, to 44100, 512 or 0, and costs exactly
    // one error line.
    const std::vector<Row> rows = {
        {"listed values", {{"samplerate", 48000}, {"buffersize", 256}, {"audiodevicestereopair", 3}},
         {44100, 48000}, {128, 256, 512}, {"286 48000 256", "288 3"}, nullptr},
        {"huge buffer size", {{"buffersize", 2147483647}}, {44100, 48000}, {128, 256, 512},
         {"286 44100 512", "288 0"}, "Preference buffersize = 2147483647 is out of range, using 512"},
        {"rate the device does not list", {{"samplerate", 22050}}, {44100, 48000}, {}, {"286 44100 512", "288 0"},
         "Preference samplerate = 22050 is out of range, using 44100"},
        {"no lists: a buffer size within the limits", {{"buffersize", 4096}}, {}, {}, {"286 44100 4096", "288 0"},
         nullptr},
        {"no lists: negative rate", {{"samplerate", -1}}, {}, {}, {"286 44100 512", "288 0"},
         "Preference samplerate = -1 is out of range, using 44100"},
        {"no lists: huge buffer size", {{"buffersize", 2147483647}}, {}, {}, {"286 44100 512", "288 0"},
         "Preference buffersize = 2147483647 is out of range, using 512"},
        {"pair beyond the outputs", {{"audiodevicestereopair", 2147483647}}, {}, {}, {"286 44100 512", "288 0"},
         "Preference audiodevicestereopair = 2147483647 is out of range, using 0"},
        {"negative pair", {{"audiodevicestereopair", -2}}, {}, {}, {"286 44100 512", "288 0"},
         "Preference audiodevicestereopair = -2 is out of range, using 0"},
    };
    for (const Row& r : rows) {
        // The keys have to go, not just be overwritten, since most rows save a single one and
        // expect defaults for the other two.
        for (const char* key : {"samplerate", "buffersize", "audiodevicestereopair"})
            deleteConfigValue(kPrefs, key, CONFIG_LEVEL_USER);
        for (const auto& [key, value] : r.saved) writeConfigIntValue(kPrefs, key, value, CONFIG_LEVEL_USER);
        host.rates = r.rates;
        host.sizes = r.sizes;
        host.calls.clear();
        testing::internal::CaptureStdout();
        SamplerApplication().audioDeviceStep();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(callsOf({286, 288}), r.sent) << r.what;
        size_t errors = 0;
        // Searching on from the next character counts each mark once, so a second complaint about
        // the same value would fail the test.
        for (size_t at = log.find("E:"); at != std::string::npos; at = log.find("E:", at + 1)) ++errors;
        EXPECT_EQ(errors, r.line ? 1u : 0u) << r.what << "\n" << log;
        if (r.line) {
            EXPECT_NE(log.find(r.line), std::string::npos) << r.what << "\n" << log;
        }
        // The saved values stay until the preferences are saved.
        for (const auto& [key, value] : r.saved) {
            int kept = 0;
            EXPECT_TRUE(readConfigIntValue(kPrefs, key, kept, CONFIG_LEVEL_USER));
            EXPECT_EQ(kept, value) << r.what;
        }
    }
}

TEST_F(AppSteps, SavedMidiDeviceCountBeyondTheLimitTakesTheDefaultDevices) {
    struct Row {
        int count;
        std::vector<std::string> enabled;
        bool line;
    };
    // 256 saved entries is a list a user can have; more is not.
    std::vector<std::string> all(256, "511 101 1");
    // The limit is tested on both sides, 256 and 257. Only mididevice00 is saved, and a missing
    // key repeats the name before it, so the accepted count of 256 enables device 101 that many
    // times. Beyond the limit the default rule applies and enables 101 and 102 once each.
    for (const Row& r : std::vector<Row>{{2147483647, {"511 101 1", "511 102 1"}, true},
                                         {257, {"511 101 1", "511 102 1"}, true},
                                         {256, all, false}}) {
        writeConfigIntValue(kPrefs, "nbmididevice", r.count, CONFIG_LEVEL_USER);
        writeConfigStringValue(kPrefs, "mididevice00", "blipforge-in", CONFIG_LEVEL_USER);
        // The child starts with a copy of this list, and what is in it would use up part of the
        // 1000 calls allowed. Those are ample for the 256 enabling calls and the listing.
        host.calls.clear();
        // A count taken as it stands would enable devices without end.
        const BoundedStep run = runBounded([] { SamplerApplication().midiDeviceStep(); }, 1000, 30);
        ASSERT_EQ(run.failure, "") << "the MIDI device step with nbmididevice = " << r.count;
        // Copied into the host so that callsOf can filter them; the child's own recording never
        // reached this process.
        host.calls = run.calls;
        const std::string& log = run.log;
        EXPECT_EQ(callsOf({511}), r.enabled) << r.count;
        EXPECT_EQ(log.find("Preference nbmididevice = " + std::to_string(r.count) + " is out of range") !=
                      std::string::npos,
                  r.line)
            << log;
        int kept = 0;
        EXPECT_TRUE(readConfigIntValue(kPrefs, "nbmididevice", kept, CONFIG_LEVEL_USER));
        EXPECT_EQ(kept, r.count);
    }
}

TEST_F(AppSteps, QuitSavesThePreferenceFileOnce) {
    // Index 7 holds id 101, hence "blipforge-in" under mididevice07 below. Eight entries make many
    // keys to write, which would show as many replacements of the file if each key were saved by
    // itself.
    host.used = {100, 101, 102, 100, 101, 102, 100, 101};  // eight MIDI devices in use
    host.currentDevice = 7;
    // A key that the application does not use: writing the file anew must carry it over. It is
    // saved before the watch begins, so it is not counted.
    writeConfigStringValue(kPrefs, "other", "kept", CONFIG_LEVEL_USER);
    const std::string file = platform::prefs::userFile(kPrefs);
    testenv::RenameWatch saves(std::filesystem::path(file).parent_path(), std::filesystem::path(file).filename());
    ASSERT_TRUE(saves.ok());
    SamplerApplication app;
    testing::internal::CaptureStdout();
    app.audioDeviceStep();
    app.midiDeviceStep();
    // The result is dropped on purpose: it takes up what the two start-up steps did to the file,
    // so the next call counts the quit alone.
    saves.arrivals();
    app.terminate();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(saves.arrivals(), 1);
    int count = 0;
    std::string name, other;
    EXPECT_TRUE(readConfigIntValue(kPrefs, "nbmididevice", count, CONFIG_LEVEL_USER));
    EXPECT_EQ(count, 8);
    EXPECT_TRUE(readConfigStringValue(kPrefs, "mididevice07", name, CONFIG_LEVEL_USER));
    EXPECT_EQ(name, "blipforge-in");
    EXPECT_TRUE(readConfigStringValue(kPrefs, "other", other, CONFIG_LEVEL_USER));
    EXPECT_EQ(other, "kept");
}

TEST_F(AppSteps, DocumentSaveFailuresAreLogged) {
    std::filesystem::create_directories(home / "folder.kelt");
    host.state = {7, 8, 9};
    struct Row {
        std::string path;
        const char* line;  // null: saved
    };
    // The first path lies in a folder that does not exist, the second is itself a folder. Both
    // must fail when the file is created, not later.
    const std::vector<Row> rows = {
        {home / "missing/song.kelt", "failed to create file : "},
        {home / "folder.kelt", "failed to create file : "},
        {home / "song.kelt", nullptr},
    };
    SamplerApplication app;
    for (const Row& r : rows) {
        host.calls.clear();
        testing::internal::CaptureStdout();
        app.saveChunk(r.path);
        const std::string log = testing::internal::GetCapturedStdout();
        // The same calls are expected in all three rows: the engine's state is fetched and
        // released again even when no file can be created for it.
        EXPECT_EQ(callsOf({354, 355}), (std::vector<std::string>{"354", "355"})) << r.path;
        if (r.line) {
            EXPECT_NE(log.find(std::string(r.line) + r.path), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("E:"), std::string::npos) << log;
            EXPECT_EQ(testenv::readFile(r.path), std::string("\7\10\11", 3));
        }
    }
}
