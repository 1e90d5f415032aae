// The host opcode API without an engine: answers per opcode group, the
// answers with and without devices (stand-in device layers), the host
// callback, and the log file the manager keeps.
#include "EngineOpcodes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "AudioDeviceFactory.h"
#include "DeviceManager.h"
#include "EngineManager.h"
#include "Factory.h"
#include "HostTestSupport.h"
#include "MIDIDeviceFactory.h"
#include "MidiFixtures.h"
#include "Sndfile.h"
#include "TestEnv.h"

using namespace hosttest;
using namespace vantor;

namespace {

// The defaults let a call stop after its last argument of interest. The first two operands are
// pointers, so a number for l1 needs two pointers before it: a literal 0 in either place compiles
// as a null pointer and l1 stays 0.
int32_t op(int32_t code, void* p1 = nullptr, void* p2 = nullptr, long l1 = 0, long l2 = 0, long l3 = 0,
           float f = 0.0f) {
    return engineOpcode(code, p1, p2, l1, l2, l3, f);
}

// Begins with the first application argument that SetUp passes, and the folder in the path has the
// same name; change the argument and this name together.
const std::string kLogName = "blipforge Standalone.log";

// Each test starts with the application arguments set but the core not initialised, so it calls
// QE_ENGINE_INITIALIZE itself and can look at the answers before and after it.
class Opcodes : public testing::Test {
protected:
    void SetUp() override {
        setenv("KELT_MESSAGE_WINDOWS", "console", 1);
        QEStringList args{"blipforge", "--test"};
        ASSERT_EQ(op(QE_ENGINE_APP_ARGUMENTS_SET, &args), 0);
        // Copied while the manager exists, so log() can still read the file after
        // QE_ENGINE_SHUTDOWN has destroyed the manager.
        logPath = EngineManager::instance()->logPath();
    }
    void TearDown() override {
        if (EngineManager::created()) op(QE_ENGINE_SHUTDOWN);
        DeviceManager::setDeviceLayer({});
        AudioDeviceFactory::setDeviceMaker(nullptr);
        MIDIDeviceFactory::setDeviceMaker(nullptr);
        MIDIDeviceFactory::destroy();
        Factory::destroy();
    }
    // Reads the whole file anew on each call. The tests search it right after an opcode, so they
    // rely on a line being in the file by the time the opcode answers.
    std::string log() { return testenv::readFile(logPath); }
    // Lines written by the main thread (the one that initialised); other
    // threads of the core (the disk writer) log at their own pace.
    size_t mainThreadLines() {
        // Two passes, because the thread is known only from the line that reports the start-up,
        // and earlier lines of the same thread must count too. In "I:77:1200:QE_ENGINE_INITIALIZE
        // OK" the next colon after position 2 is at 4, so the id is the two characters "77". If
        // several managers wrote to the file, the last such line decides.
        std::istringstream in(log());
        std::string line, tid;
        std::vector<std::string> lines;
        while (std::getline(in, line)) {
            lines.push_back(line);
            if (line.size() > 2 && line.find(":QE_ENGINE_INITIALIZE OK") != std::string::npos)
                tid = line.substr(2, line.find(':', 2) - 2);
        }
        // The id is compared together with its colon, so thread 77 does not also count the lines
        // of thread 771. Without a start-up line the id is empty and the result is 0.
        size_t n = 0;
        for (const auto& l : lines)
            if (!tid.empty() && l.size() > 2 && l.compare(2, tid.size() + 1, tid + ":") == 0) ++n;
        return n;
    }

    testenv::ScopedHome home;
    std::string logPath;
};

// One opcode call and the answer it must give. There is no float operand, so opcodes that need
// one, such as the master gain setter, are called outside the tables.
struct Call {
    int32_t code;
    void* p1;
    void* p2;
    long l1, l2, l3;
    int32_t expected;
};

// The calls run in table order against one manager, so each row may depend on the state left by
// the rows above it. A wrong answer is reported with its opcode and the run goes on. Output
// variables can be checked only after the whole table, when they hold what the last writing row
// left.
void runTable(const std::vector<Call>& calls) {
    for (const Call& c : calls)
        EXPECT_EQ(op(c.code, c.p1, c.p2, c.l1, c.l2, c.l3), c.expected) << "opcode " << c.code << " l1 " << c.l1;
}

TEST_F(Opcodes, LogFileLivesInTheUserDataFolderWithHeaderAndEndMark) {
    const std::string expected = home / ".local/share/Vantor Sound Design, Inc/blipforge/" + kLogName;
    EXPECT_EQ(logPath, expected);
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    ASSERT_EQ(op(QE_ENGINE_SHUTDOWN), 0);
    EXPECT_FALSE(EngineManager::created());
    const std::string text = log();
    ASSERT_FALSE(text.empty());
    // The header must be the text of the very first line. In "I:77:5:/home" the colons are at 1, 4
    // and 6: the inner search finds 4, the outer one 6, and the searched string, which starts with
    // a colon itself, must begin there.
    EXPECT_EQ(text.find(":" + expected + " opened on: "), text.find(':', text.find(':', 2) + 1));
    EXPECT_NE(text.find(":QE_ENGINE_APP_ARGUMENTS_SET\n"), std::string::npos);
    EXPECT_NE(text.find(":QE_ENGINE_INITIALIZE OK\n"), std::string::npos);
    EXPECT_NE(text.find(":QE_ENGINE_SHUTDOWN\n"), std::string::npos);
    EXPECT_NE(text.find(" closed on: "), std::string::npos);
    // The end mark is the last byte of the file, with no newline after it.
    EXPECT_EQ(text.back(), '@');
}

TEST_F(Opcodes, UnknownOpcodesAnswer3AndLogNothing) {
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    // The baseline must be above zero. If the thread were not recognised, both counts would be 0
    // and the comparison at the end would pass without testing anything.
    const size_t before = mainThreadLines();
    ASSERT_GT(before, 0u);
    // Mostly the codes right beside the used ones: 279 and 291 enclose 280 to 290, 505 and 513
    // enclose 506 to 512, and 335 and 336 are a gap inside the instrument group. A new opcode that
    // takes one of these numbers must leave this list.
    for (int32_t code : {0, 8, 259, 264, 266, 279, 291, 299, 308, 329, 335, 336, 353, 357, 505, 513, 529, 535, -1})
        EXPECT_EQ(op(code), 3) << code;
    // The unnamed idle report and the position read are not logged either.
    double position = -1.0;
    // The idle report is a known opcode that answers 3 as well, so its answer alone does not tell
    // it from an unknown one. The position starts at -1 so that the 0 below proves it was written.
    EXPECT_EQ(op(QE_ENGINE_IDLE_REPORT), 3);
    EXPECT_EQ(op(QE_ENGINE_MIDI_POSITION_GET, &position), 0);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(mainThreadLines(), before);
}

// Every opcode but 263 and 306 first logs its name as an "I" line of its own.
TEST_F(Opcodes, EachOpcodeLogsItsNameFirst) {
    struct Named {
        int32_t code;
        const char* name;  // null: not logged
    };
    // The codes are plain numbers here, so the numbers themselves are tested and not just the
    // constants. The order matters at the end: 261 starts the core and 262 destroys the manager,
    // so these two must stay behind the entries that are called before start-up.
    const std::vector<Named> opcodes = {
        {260, "QE_ENGINE_VERSION"},
        {263, nullptr},
        {265, "QE_ENGINE_OFFLINE_SET"},
        {280, "QE_ENGINE_AUDIODEVICE_LIST"},
        {281, "QE_ENGINE_AUDIODEVICE_SET"},
        {282, "QE_ENGINE_AUDIODEVICE_GET"},
        {283, "QE_ENGINE_AUDIODEVICE_SHOWPANEL"},
        {284, "QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST"},
        {285, "QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST"},
        {286, "QE_ENGINE_AUDIODEVICE_SETTINGS"},
        {287, "QE_ENGINE_AUDIODEVICE_SETTINGS_GET"},
        {288, "QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET"},
        {289, "QE_ENGINE_AUDIODEVICE_LATENCY_GET"},
        {290, "QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET"},
        {300, "QE_ENGINE_AUDIO_START"},
        {301, "QE_ENGINE_AUDIO_STOP"},
        {302, "QE_ENGINE_AUDIO_ISPLAYING"},
        {303, "QE_ENGINE_MIDI_PLAY"},
        {304, "QE_ENGINE_MIDI_STOP"},
        {305, "QE_ENGINE_MIDI_SEEK"},
        {306, nullptr},
        {307, "QE_ENGINE_MIDI_LOAD"},
        {330, "QE_ENGINE_INSTRUMENT_ADD"},
        {331, "QE_ENGINE_INSTRUMENT_REMOVE"},
        {332, "QE_ENGINE_INSTRUMENT_GUI_SHOW"},
        {333, "QE_ENGINE_INSTRUMENT_GUI_CLOSE"},
        {334, "QE_ENGINE_INSTRUMENT_GUI_ISSHOWN"},
        {337, "QE_ENGINE_INSTRUMENT_GAINDRY_SET"},
        {338, "QE_ENGINE_INSTRUMENT_GAINDRY_GET"},
        {354, "QE_ENGINE_INSTRUMENT_CHUNK_SAVE"},
        {355, "QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END"},
        {356, "QE_ENGINE_INSTRUMENT_CHUNK_LOAD"},
        {506, "QE_ENGINE_MASTER_GAIN_SET"},
        {507, "QE_ENGINE_MASTER_GAIN_GET"},
        {508, "QE_ENGINE_AUDIOSTAT_GET"},
        {509, "QE_ENGINE_MIDIDEVICE_LIST"},
        {510, "QE_ENGINE_MIDIDEVICE_GET"},
        {511, "QE_ENGINE_MIDIDEVICE_ENABLE"},
        {512, "QE_ENGINE_MIDIDEVICE_GETUSED"},
        {530, "QE_ENGINE_RECORDING_FILE_SET"},
        {531, "QE_ENGINE_RECORDING_START"},
        {532, "QE_ENGINE_RECORDING_STOP"},
        {533, "QE_ENGINE_APP_ARGUMENTS_SET"},
        {534, "QE_ENGINE_APP_ARGUMENTS_GET"},
        {261, "QE_ENGINE_INITIALIZE"},
        {262, "QE_ENGINE_SHUTDOWN"},
    };
    // The log's lines of this thread as (level, text), from the byte offset on.
    std::string thread;
    // Splits at the first three colons only, so the text may hold more of them:
    // "I:77:1200:QE_ENGINE_VERSION" has them at 1, 4 and 9 and gives 'I' and the name. The thread
    // is taken from the first well-formed line ever read and kept for later calls, so the first
    // call must start at a line of this thread.
    auto linesFrom = [&](size_t from) {
        std::vector<std::pair<char, std::string>> out;
        std::istringstream in(log().substr(from));
        std::string line;
        while (std::getline(in, line)) {
            // <level>:<thread>:<microseconds>:<text>
            const size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
            // Drops lines without the one-letter level, among them the empty piece that comes
            // first when the offset points at a newline.
            if (a != 1 || c == std::string::npos) continue;
            if (thread.empty()) thread = line.substr(a + 1, b - a - 1);
            if (line.compare(a + 1, b - a - 1, thread) == 0) out.emplace_back(line[0], line.substr(c + 1));
        }
        return out;
    };
    // Before start-up every opcode answers without touching its arguments.
    size_t from = log().find(":QE_ENGINE_APP_ARGUMENTS_SET\n");
    // The first read starts at the line SetUp caused, which this thread wrote for certain; that is
    // how the filter learns its thread. The step back to the newline before it takes in the start
    // of that line.
    ASSERT_NE(from, std::string::npos);
    from = log().rfind('\n', from);
    ASSERT_FALSE(linesFrom(from).empty());
    for (const Named& n : opcodes) {
        // The file size before the call is the offset where the lines of this opcode begin.
        const size_t before = log().size();
        op(n.code);
        if (n.code == QE_ENGINE_SHUTDOWN) {
            // The manager is gone and its log closed: find the line in the file.
            EXPECT_NE(log().find(":QE_ENGINE_SHUTDOWN\n", before), std::string::npos);
            continue;
        }
        const auto lines = linesFrom(before);
        if (n.name == nullptr) {
            // Refused before start-up with an error line, but never named.
            for (const auto& [level, text] : lines) EXPECT_NE(level, 'I') << n.code << " logged " << text;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << n.code;
        // Only the first line is compared: a refused opcode may add error lines, but its name must
        // come before them.
        EXPECT_EQ(lines.front(), std::make_pair('I', std::string(n.name))) << n.code;
    }
    EXPECT_FALSE(EngineManager::created());
}

TEST_F(Opcodes, CoreOpcodesBeforeInitializeAreRefused) {
    float gain = 0;
    runTable({{QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 1},
              {QE_ENGINE_MASTER_GAIN_GET, &gain, nullptr, 0, 0, 0, 1},
              {QE_ENGINE_INSTRUMENT_ADD, nullptr, nullptr, 0, 0, 0, 1},
              {QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1, 0, 0, 1}});
    // The version needs no initialised core, unlike the opcodes in the table. The text and its
    // terminator take 7 of the 16 bytes.
    char version[16] = {};
    EXPECT_EQ(op(QE_ENGINE_VERSION, version), 0);
    EXPECT_STREQ(version, "v1.027");
}

TEST_F(Opcodes, NullPointersAreRefused) {
    // Started first, because before start-up the core opcodes answer 1 whatever their arguments
    // are.
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    int32_t i = 0;
    // The settings read needs both of its pointers, so it appears once with each one missing.
    // Loading a MIDI file without a path is the exception in this table: it answers 3, not 1.
    runTable({
        {QE_ENGINE_VERSION, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_LIST, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SETTINGS_GET, nullptr, &i, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &i, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_LATENCY_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIO_ISPLAYING, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDI_POSITION_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDI_LOAD, nullptr, nullptr, 0, 0, 0, 3},
        {QE_ENGINE_INSTRUMENT_GUI_ISSHOWN, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GAINDRY_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_SAVE, nullptr, &i, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_LOAD, nullptr, nullptr, 0, 0, 4, 1},
        {QE_ENGINE_MASTER_GAIN_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIOSTAT_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDIDEVICE_LIST, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDIDEVICE_GET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDIDEVICE_GETUSED, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_RECORDING_FILE_SET, nullptr, nullptr, 1, 16, 0, 1},
        {QE_ENGINE_APP_ARGUMENTS_SET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_APP_ARGUMENTS_GET, nullptr, nullptr, 0, 0, 0, 1},
    });
}

TEST_F(Opcodes, StartUpAndArguments) {
    // The list is used for both reads. It still holds two strings when the new manager is asked,
    // so the empty result further down shows that the opcode replaces the contents and does not
    // append.
    QEStringList args;
    ASSERT_EQ(op(QE_ENGINE_APP_ARGUMENTS_GET, &args), 0);
    EXPECT_EQ(args, (QEStringList{"blipforge", "--test"}));
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    EXPECT_EQ(op(QE_ENGINE_INITIALIZE), 1);  // once only, even without a callback
    EXPECT_NE(log().find("E:"), std::string::npos);
    EXPECT_NE(log().find(":QE_ENGINE_VERSION : ALREADY INIT??"), std::string::npos);
    EXPECT_EQ(op(QE_ENGINE_IDLE_REPORT), 3);  // no callback: nothing to report
    // A new manager after shutdown starts afresh.
    ASSERT_EQ(op(QE_ENGINE_SHUTDOWN), 0);
    // The manager is gone here, and this call already brings up a new one, which has not seen the
    // arguments from SetUp.
    ASSERT_EQ(op(QE_ENGINE_APP_ARGUMENTS_GET, &args), 0);
    EXPECT_TRUE(args.empty());
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
}

// Without audio or MIDI devices, the answers of the device opcodes.
TEST_F(Opcodes, WithoutDevices) {
    // The first table asks the device opcodes while nothing is there to open; the second goes
    // offline. While audio runs, changing the offline mode or the settings answers 1, so the stop
    // has to come before the return to online mode.
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    uint32_t count = 99;
    int32_t value = 0, rate = 0, size = 0;
    uint8_t flag = 7;
    float latency = 0;
    QEAudioDeviceInfo records[2];
    QEMIDIDeviceInfo midi[2];
    // Index -1 means no device: choosing it is accepted with 0, while index 0 is refused because
    // the list is empty. Settings are kept even without a device, so 48000 and 256 can be read
    // back. Starting without a device and stopping what does not run both answer 7, and disabling
    // a MIDI device that was never enabled answers 0.
    runTable({
        {QE_ENGINE_AUDIODEVICE_LIST, nullptr, &count, 0, 0, 0, 0},
        {QE_ENGINE_AUDIODEVICE_LIST, records, nullptr, 2, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1, 0, 0, 0},
        {QE_ENGINE_AUDIODEVICE_GET, &value, nullptr, 0, 0, 0, 0},
        {QE_ENGINE_AUDIODEVICE_SHOWPANEL, nullptr, nullptr, 0, 0, 0, 3},
        {QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &value, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, &value, &value, 1, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256, 0, 0},
        {QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size, 0, 0, 0, 0},
        {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0, 0, 0, 3},
        {QE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &value, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 7},
        {QE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 7},
        {QE_ENGINE_AUDIO_ISPLAYING, &flag, nullptr, 0, 0, 0, 0},
        {QE_ENGINE_MIDIDEVICE_LIST, midi, &count, 2, 2, 0, 0},
        {QE_ENGINE_MIDIDEVICE_GET, &value, nullptr, 5, 0, 0, 0},
        {QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 5, 1, 0, 1},
        {QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 5, -1, 0, 0},
    });
    // The start values 99, 0 and 7 differ from the expected results, so each check shows that an
    // opcode wrote its output. The value -1 stands for no device and was last written by the MIDI
    // device query.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(flag, 0);
    // Offline mode needs no device: start and stop are accepted.
    runTable({{QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1, 0, 0, 0},
              // New settings keep the context offline.
              {QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 512, 0, 0},
              {QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 0},
              {QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 7},
              {QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0, 0, 0, 1},
              {QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 512, 0, 1},
              {QE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 0},
              {QE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 7},
              {QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0, 0, 0, 0}});
}

TEST_F(Opcodes, SlotGainAndRecorderWithoutAnInstrument) {
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    uint8_t shown = 9;
    float gain = 0;
    unsigned char* data = nullptr;
    int64_t size = 0;
    unsigned char bytes[4] = {1, 2, 3, 4};
    QEAudioStatInfo stat{};
    QEIdList used{42};
    // With an empty slot the instrument opcodes answer 1. The MIDI player is different: play, stop
    // and seek are accepted with 0 though no file is loaded. The recorder refuses to start or stop
    // because no file has been set.
    runTable({
        {QE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GUI_CLOSE, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GUI_ISSHOWN, &shown, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GAINDRY_SET, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_GAINDRY_GET, &gain, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes, nullptr, 0, 0, 4, 1},
        {QE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_AUDIOSTAT_GET, &stat, nullptr, 0, 0, 0, 1},  // nothing measured yet
        {QE_ENGINE_AUDIOSTAT_GET, &stat, nullptr, 2, 0, 0, 1},
        {QE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 2, 0, 0, 0},
        {QE_ENGINE_RECORDING_START, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_RECORDING_STOP, nullptr, nullptr, 0, 0, 0, 1},
        {QE_ENGINE_MIDI_PLAY, nullptr, nullptr, 0, 0, 0, 0},
        {QE_ENGINE_MIDI_STOP, nullptr, nullptr, 0, 0, 0, 0},
        {QE_ENGINE_MIDI_SEEK, nullptr, nullptr, 50, 0, 0, 0},
    });
    // Written even though the opcode answered 1: the variable held 9 before.
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(used, QEIdList{42});  // appended to, nothing in use
    const std::string missing = home / "no-such-folder/rec.aiff";
    EXPECT_EQ(op(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(missing.c_str()), nullptr, 1, 16, 0), 1);
    // A named pipe nobody reads and a folder are refused at once, and
    // nothing is armed.
    const std::string pipe = home / "pipe.aiff";
    // Opening a pipe for writing normally waits until someone opens it for reading. Nobody does
    // here, so an opcode that simply opened its target would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& target : {pipe, home.path()}) {
        EXPECT_EQ(op(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(target.c_str()), nullptr, 1, 16, 0), 1) << target;
        EXPECT_NE(log().find("Can not open file for writing : " + target), std::string::npos) << target;
    }
    EXPECT_EQ(op(QE_ENGINE_RECORDING_START), 1);
    const std::string noMidi = home / "missing.mid";
    EXPECT_EQ(op(QE_ENGINE_MIDI_LOAD, const_cast<char*>(noMidi.c_str())), 1);
    // A failed load tells the caller why when asked: not a MIDI file, or none.
    const std::string notMidi = home / "song.mid";
    // A Standard MIDI File starts with the four letters MThd, so a run of x is turned down at its
    // header, however long it is.
    testenv::writeFile(notMidi, std::string(3000, 'x'));
    for (const std::string& path : {notMidi, noMidi}) {
        std::string reason;
        // The second pointer must be a std::string, since the reason is written into it as one. It
        // may be null, as in the load above, and the answer is then the same 1.
        EXPECT_EQ(op(QE_ENGINE_MIDI_LOAD, const_cast<char*>(path.c_str()), &reason), 1) << path;
        EXPECT_NE(reason.find(path == notMidi ? "not a Standard MIDI file" : "No such file"), std::string::npos)
            << path << ": " << reason;
    }
    // A file cut after its first note loads, and the caller learns what was
    // wrong; a whole file leaves the reason empty.
    using midifix::cat, midifix::smf, midifix::track;
    // Note 60 on at once, off after 0x60 = 96 ticks, then the end of track: three events of 4
    // bytes. Cutting the last 6 bytes leaves the note-on whole and the note-off with its time and
    // status but without its two data bytes.
    const midifix::Bytes notes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    const midifix::Bytes whole = smf(0, 1, 96, {track(notes)});
    const struct {
        midifix::Bytes file;
        const char* reason;
    } loads[] = {{whole, ""}, {midifix::Bytes(whole.begin(), whole.end() - 6), "premature EOF in track 1"}};
    // Both files load with 0, so the answer does not tell a cut file from a whole one; only the
    // reason does. It starts with old text to show that a clean load empties it.
    for (const auto& l : loads) {
        testenv::writeFile(notMidi, std::string(l.file.begin(), l.file.end()));
        std::string reason = "left from before";
        EXPECT_EQ(op(QE_ENGINE_MIDI_LOAD, const_cast<char*>(notMidi.c_str()), &reason), 0);
        // An empty expected text needs the exact comparison, because searching for an empty string
        // succeeds in any text.
        if (*l.reason == 0)
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(l.reason), std::string::npos) << reason;
    }

    ASSERT_EQ(op(QE_ENGINE_MASTER_GAIN_SET, nullptr, nullptr, 0, 0, 0, 0.5f), 0);
    // 0.5 is exact in binary, so the value read back can be compared for equality.
    ASSERT_EQ(op(QE_ENGINE_MASTER_GAIN_GET, &gain), 0);
    EXPECT_EQ(gain, 0.5f);
    // Both messages come from the table above: channel 2 from the second statistics call and slot
    // 0 from removing an instrument that is not there.
    EXPECT_NE(log().find("GraphManager::getAudioStatForChannel bad channel number : 2"), std::string::npos);
    EXPECT_NE(log().find("GraphManager::removeInstrument, no instrument in slot: 0"), std::string::npos);
}

// A stand-in audio layer with five output devices.
class WithAudioDevices : public Opcodes {
protected:
    void SetUp() override {
        DeviceManager::DeviceLayer layer;
        layer.enumAudio = [](std::vector<AudioDeviceInfo*>& list) {
            // The list opcode translates these codes: 3, 0, 2, 4 and 7 are reported as 10, 0, 2, 3
            // and 0. The test of the list relies on this order.
            const int apis[] = {3, 0, 2, 4, 7};
            for (int i = 0; i < 5; ++i) {
                auto* info = new AudioDeviceInfo();
                // The name of device 2 is longer than a record can hold, to exercise the cut.
                info->displayName = i == 2 ? std::string(200, 'n') : "Device " + std::to_string(i);
                info->ioType = DeviceIOOutput;
                info->hostApiCode = apis[i];
                // Eight outputs make four stereo pairs, 0 to 3, which sets the limit in the
                // playback test.
                info->maxOutputs = i == 0 ? 2 : 8;
                // The fraction shows that the rate is cut and not rounded: 44100.7 must come out
                // as 44100, where rounding would give 44101.
                info->defaultSampleRate = 44100.7;
                info->valid = info->listed = 1;
                list.push_back(info);
            }
            return 5;
        };
        DeviceManager::setDeviceLayer(layer);
        // Remembers the device most recently made, so a test can look into the object the engine
        // uses and change it. It is null until a device is chosen.
        AudioDeviceFactory::setDeviceMaker([this](const std::string&, int id, const AudioDeviceInfo& info) {
            device = new FakeAudioDevice(id, info.maxOutputs);
            return device;
        });
        Opcodes::SetUp();
        ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    }
    FakeAudioDevice* device = nullptr;
};

TEST_F(WithAudioDevices, ListFillsAtMostTheCapacity) {
    uint32_t count = 0;
    // Without a buffer the count is the number of devices, 5. With a buffer it is the number of
    // records filled, so the next call with capacity 3 gives 3.
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), 0);
    EXPECT_EQ(count, 5u);
    QEAudioDeviceInfo records[5];
    // Fills each byte with a pattern, so a record that was not written shows it in its id.
    std::memset(records, 0x5A, sizeof records);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LIST, records, &count, 3), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(records[3].id, 0x5A5A5A5A);  // untouched beyond the capacity
    struct Expect {
        int id, api;
        uint8_t asio;
    };
    const Expect expected[] = {{0, 10, 0}, {1, 0, 0}, {2, 2, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].id, expected[i].id);
        EXPECT_EQ(records[i].apiCode, expected[i].api);
        EXPECT_EQ(records[i].asioDevice, expected[i].asio);
        EXPECT_EQ(records[i].defaultSampleRate, 44100);
    }
    // 127 characters and the terminator make 128 bytes: the name of 200 is cut and still ends
    // properly.
    EXPECT_EQ(std::strlen(records[2].name), 127u);
    EXPECT_STREQ(records[0].name, "Device 0");
    // Filled all the same without a count pointer, but answered 1.
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LIST, records, nullptr, 5), 1);
    EXPECT_EQ(records[3].apiCode, 3);  // WASAPI
    EXPECT_EQ(records[4].apiCode, 0);  // unknown host API
}

TEST_F(WithAudioDevices, ChosenDeviceSettingsAndPlayback) {
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 1), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->acquired);
    // The values start at zero, so the third one staying 0 after a request for two shows that
    // nothing was written beyond the capacity.
    int32_t id = -5, values[8] = {}, count = 0, rate = 0, size = 0, pair = -1;
    runTable({{QE_ENGINE_AUDIODEVICE_GET, &id, nullptr, 0, 0, 0, 0},
              {QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &count, 0, 0, 0, 0}});
    EXPECT_EQ(id, 1);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, values, &count, 2), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[1], 128);
    EXPECT_EQ(values[2], 0);

    // 44100 is not offered: the first rate is taken instead.
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 256), 0);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size), 0);
    // The request is still answered with 0, so a caller learns the real rate only by reading the
    // settings back. The block size is kept as asked.
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(size, 256);
    EXPECT_NE(log().find("QE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support 44100Hz, reverting to 48000"),
              std::string::npos);

    // Pairs count from 0, so with 8 outputs 3 is the last one and 4 is refused. Once audio plays,
    // another start answers 7 and a pair change answers 3, while the other changes answer 1.
    runTable({{QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 4, 0, 0, 1},
              {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 3, 0, 0, 0},
              {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair, nullptr, 0, 0, 0, 0},
              {QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 0},
              {QE_ENGINE_AUDIO_START, nullptr, nullptr, 0, 0, 0, 7},
              // Refused while playing.
              {QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 0, 0, 0, 1},
              {QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 512, 0, 1},
              {QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1, 0, 0, 1},
              {QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0, 0, 0, 3}});
    EXPECT_EQ(pair, 3);
    EXPECT_TRUE(device->playing);
    float latency = 0;
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), 0);
    EXPECT_FLOAT_EQ(latency, 12.5f);
    ASSERT_EQ(op(QE_ENGINE_AUDIO_STOP), 0);
    EXPECT_FALSE(device->playing);

    // From here on the device fails to list its rates. Playback was stopped before, so the 1 comes
    // from this failure and not from the refusal while playing. Asking for the count alone and
    // asking with a buffer take different paths and log "failed1" and "failed2".
    device->canList = false;
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 512), 1);
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &count), 1);
    EXPECT_EQ(op(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, values, &count, 8), 1);
    const std::string text = log();
    EXPECT_NE(text.find("QE_ENGINE_AUDIODEVICE_SETTINGS, SEVERE DEVICE ERROR"), std::string::npos);
    EXPECT_NE(text.find("QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST failed1"), std::string::npos);
    EXPECT_NE(text.find("QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST failed2"), std::string::npos);

    // Choosing none drops the device.
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), 0);
    ASSERT_EQ(op(QE_ENGINE_AUDIODEVICE_GET, &id), 0);
    EXPECT_EQ(id, -1);
}

TEST_F(Opcodes, MIDIDevicesAreEnabledThroughTheFactory) {
    DeviceManager::DeviceLayer layer;
    layer.enumMIDI = keyboardInputs({4, 6});
    // Shutdown must delete the graph's devices before the MIDI layer closes.
    std::atomic<int> deleted{0};
    // Stays -1 if the MIDI layer is never closed; otherwise it holds how many devices had been
    // deleted at that moment.
    int deletedWhenTerminated = -1;
    layer.terminateMIDI = [&] { deletedWhenTerminated = deleted.load(); };
    DeviceManager::setDeviceLayer(layer);
    // Captured by reference, so changing it later changes what the maker already installed
    // produces.
    bool failInit = true;
    MIDIDeviceFactory::setDeviceMaker([&failInit, &deleted](const std::string&, const DMMIDIDeviceInfo& info) {
        auto* d = new FakeMIDIDevice(info.id, info.type, &deleted);
        d->initAnswer = !failInit;
        return d;
    });
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);

    QEMIDIDeviceInfo records[2];
    uint32_t count = 0;
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_LIST, records, &count, 2, 0), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(records[0].name, "Keys 4(in)");
    // Filled all the same without a count pointer, but answered 1.
    std::memset(records, 0, sizeof records);
    EXPECT_EQ(op(QE_ENGINE_MIDIDEVICE_LIST, records, nullptr, 2, 2), 1);
    EXPECT_EQ(records[1].id, 6);
    EXPECT_STREQ(records[1].name, "Keys 6(in)");

    // A device that can't start gives 9. It does not keep its id, since enabling the same id
    // succeeds once the start works.
    EXPECT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 4, 1), 9);
    EXPECT_NE(log().find("MIDIDevice can't be loaded!, choose another"), std::string::npos);
    failInit = false;
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 4, 1), 0);
    EXPECT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 4, 1), 1);  // taken
    int32_t id = 0;
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 4), 0);
    EXPECT_EQ(id, 4);
    QEIdList used;
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 0), 0);
    EXPECT_EQ(used, QEIdList{4});
    // Disabling is -1 in the second number. The query then still answers 0 and reports the device
    // as -1.
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 4, -1), 0);
    ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 4), 0);
    EXPECT_EQ(id, -1);
    // Freed again: it can be enabled anew.
    EXPECT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 4, 1), 0);
    // Earlier steps may have deleted devices too, so only the difference counts: one device is
    // still enabled, and shutdown must delete it before it closes the layer.
    const int before = deleted.load();
    ASSERT_EQ(op(QE_ENGINE_SHUTDOWN), 0);
    EXPECT_EQ(deletedWhenTerminated, before + 1);
}

TEST_F(Opcodes, RecordingNeedsLibsndfile) {
    // The name is kept outside the manager, so it outlasts the shutdown and has to be put back for
    // the tests that run later.
    const std::string library = Sndfile::libraryName();
    Sndfile::setLibraryName("libsndfile-not-installed.so.1");
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
    const std::string path = home / "rec.aiff";
    // Without the library each recording opcode answers 11. The null path gives 11 as well, where
    // it gives 1 with the library present, so the library is checked before the arguments.
    runTable({{QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(path.c_str()), nullptr, 1, 16, 0, 11},
              {QE_ENGINE_RECORDING_FILE_SET, nullptr, nullptr, 1, 16, 0, 11},
              {QE_ENGINE_RECORDING_START, nullptr, nullptr, 0, 0, 0, 11},
              {QE_ENGINE_RECORDING_STOP, nullptr, nullptr, 0, 0, 0, 11}});
    EXPECT_FALSE(std::filesystem::exists(path));
    Sndfile::setLibraryName(library);
}

struct CallbackLog {
    std::vector<std::pair<uint32_t, float>> calls;
};

// The cast to a plain pointer at start-up hides the signature from the compiler, so the parameters
// here must be kept in step with the callback type by hand. The last one is the pointer that was
// passed along with the callback.
int32_t recordCallback(uint32_t id, void*, void*, long, long, long, float f, void* user) {
    static_cast<CallbackLog*>(user)->calls.emplace_back(id, f);
    return 0;
}

TEST_F(Opcodes, IdleReportGoesThroughTheHostCallback) {
    CallbackLog calls;
    ASSERT_EQ(op(QE_ENGINE_INITIALIZE, reinterpret_cast<void*>(&recordCallback), &calls), 0);
    // The answer is 3 with a callback as well, so the report shows only in the recorded calls:
    // processor load first, then disk load. The processor value is not compared; the disk value
    // must be 0.
    EXPECT_EQ(op(QE_ENGINE_IDLE_REPORT), 3);
    ASSERT_EQ(calls.calls.size(), 2u);
    EXPECT_EQ(calls.calls[0].first, QE_CALLBACK_CPU_LOAD);
    EXPECT_EQ(calls.calls[1].first, QE_CALLBACK_DISK_LOAD);
    EXPECT_EQ(calls.calls[1].second, 0.0f);
    EXPECT_EQ(op(QE_ENGINE_INITIALIZE), 1);
}

}  // namespace
