// The offline render through the host opcodes, end to end: the engine
// module in slot 0 loads the stand-in engine found through the
// configuration, a MIDI file plays, the recorder writes a 16-bit AIFF, and
// the stand-in's call log shows what reached the engine block by block.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "EngineManager.h"
#include "EngineOpcodes.h"
#include "HostTestSupport.h"
#include "MIDIDeviceFactory.h"
#include "TestEnv.h"
#include "VTC/Config.h"

using namespace hosttest;
using namespace vantor;

namespace {

constexpr int kBlocks = 200;      // blocks recorded
constexpr int kBeatFrames = 22050;  // one beat at 120 bpm and 44100 Hz
const int kNotes[4] = {60, 64, 67, 72};

int32_t op(int32_t code, void* p1 = nullptr, void* p2 = nullptr, long l1 = 0, long l2 = 0, long l3 = 0,
           float f = 0.0f) {
    return engineOpcode(code, p1, p2, l1, l2, l3, f);
}

// A MIDI input that hands out one note-off (harmless: nothing sounds under
// it) in one chosen block, so the order of sources on equal offsets shows.
class ScheduledInput : public FakeMIDIDevice {
public:
    ScheduledInput(int id, int block, int offset, uint8_t note)
        : FakeMIDIDevice(id, DeviceIOInput), _block(block), _offset(offset), _note(note) {}
    void getMIDIEvents(MIDIEventList& events) override {
        if (_calls++ == _block) events.push_back(event(0x80, _note, _offset));
    }

private:
    int _calls = 0;
    int _block, _offset;
    uint8_t _note;
};

struct Processed {
    int block;
    std::vector<std::pair<std::string, int>> events;  // "status:note" and offset
    std::string raw;
};

// The processing calls of the stand-in's call log, in order.
std::vector<Processed> processCalls(const std::string& logPath) {
    std::vector<Processed> out;
    std::istringstream in(testenv::readFile(logPath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("15 instance", 0) != 0) continue;
        Processed p;
        p.block = static_cast<int>(out.size());
        p.raw = line;
        const auto at = line.find(" ev=");
        if (at != std::string::npos) {
            // "ss:note:velocity@offset" (status in hex, perhaps with "0x"),
            // separated by commas.
            std::istringstream list(line.substr(at + 4, line.find(' ', at + 4) - at - 4));
            std::string item;
            while (std::getline(list, item, ',')) {
                if (item.rfind("0x", 0) == 0) item.erase(0, 2);
                const auto second = item.find(':', 3);
                const auto atSign = item.find('@');
                if (second == std::string::npos || atSign == std::string::npos) continue;
                p.events.emplace_back(item.substr(0, second), std::stoi(item.substr(atSign + 1)));
            }
        }
        out.push_back(p);
    }
    return out;
}

std::vector<float> readFrames(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

double rms(const std::vector<float>& stereo, long from, long to) {
    double sum = 0;
    long n = 0;
    for (long i = std::max(0L, from); i < to && 2 * i + 1 < static_cast<long>(stereo.size()); ++i, ++n)
        sum += stereo[2 * i] * stereo[2 * i] + stereo[2 * i + 1] * stereo[2 * i + 1];
    return n ? std::sqrt(sum / (2.0 * n)) : 0.0;
}

double soxRMS(const std::string& path) {
    const auto r = testenv::run("sox '" + path + "' -n stat");
    const auto at = r.output.find("RMS     amplitude:");
    if (at == std::string::npos) return -1;
    return std::stod(r.output.substr(at + 18));
}

class OfflineRender : public testing::Test {
protected:
    void SetUp() override {
        setenv("KELT_MESSAGE_WINDOWS", "console", 1);
        ASSERT_EQ(access((std::string(KELT_LIB_DIR) + "/keltengine.so").c_str(), R_OK), 0);
        const std::string dataDir = home / "data";
        std::filesystem::create_directories(dataDir);
        ASSERT_TRUE(writeConfigStringValue("com.Vantor Sound Design, Inc.blipforge", "base_dir", dataDir,
                                           CONFIG_LEVEL_USER));
        ASSERT_TRUE(writeConfigStringValue("com.vantor.kelt", "path", std::string(KELT_LIB_DIR) + "/keltengine.so",
                                           CONFIG_LEVEL_USER));
        midiPath = home / "phrase.mid";
        ASSERT_TRUE(writePhrase(home.path(), midiPath));

        // Two MIDI inputs (ids 3 and 1) that speak in the block of the second beat.
        DeviceManager::DeviceLayer layer;
        layer.enumMIDI = keyboardInputs({1, 3});
        DeviceManager::setDeviceLayer(layer);
        MIDIDeviceFactory::setDeviceMaker([](const std::string&, const DMMIDIDeviceInfo& info) -> MIDIDevice* {
            return new ScheduledInput(info.id, kBeatFrames / 512, kBeatFrames % 512, static_cast<uint8_t>(40 + info.id));
        });
    }
    void TearDown() override {
        DeviceManager::setDeviceLayer({});
        MIDIDeviceFactory::setDeviceMaker(nullptr);
    }

    // One offline render of the phrase through the host opcodes.
    void render(const std::string& audioPath, const std::string& engineLog, float masterGain) {
        setenv("KELT_ENGINE_LOG", engineLog.c_str(), 1);
        QEStringList args{"blipforge"};
        ASSERT_EQ(op(QE_ENGINE_APP_ARGUMENTS_SET, &args), 0);
        ASSERT_EQ(op(QE_ENGINE_INITIALIZE), 0);
        ASSERT_EQ(op(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        ASSERT_EQ(op(QE_ENGINE_MASTER_GAIN_SET, nullptr, nullptr, 0, 0, 0, masterGain), 0);
        ASSERT_EQ(op(QE_ENGINE_INSTRUMENT_ADD), 0);
        ASSERT_NO_FATAL_FAILURE(engineSlotAnswers());
        ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, 1), 0);
        ASSERT_EQ(op(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 1, 1), 0);
        ASSERT_EQ(op(QE_ENGINE_MIDI_LOAD, const_cast<char*>(midiPath.c_str())), 0);
        ASSERT_EQ(op(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(audioPath.c_str()), nullptr, 1, 16, 0), 0);
        ASSERT_EQ(op(QE_ENGINE_RECORDING_START), 0);
        ASSERT_EQ(op(QE_ENGINE_MIDI_PLAY), 0);

        BlockGate gate(kBlocks);
        EngineManager::instance()->context()->addPreGraphClockListener(&gate);
        ASSERT_EQ(op(QE_ENGINE_AUDIO_START), 0);
        ASSERT_TRUE(gate.waitHeld());
        // The render thread waits before block kBlocks: exactly kBlocks were recorded.
        const int32_t stopped = op(QE_ENGINE_RECORDING_STOP);
        gate.release();
        ASSERT_EQ(stopped, 0);
        double position = 0.0;
        ASSERT_EQ(op(QE_ENGINE_MIDI_POSITION_GET, &position), 0);
        EXPECT_EQ(position, 1.0);  // the phrase is over
        ASSERT_EQ(op(QE_ENGINE_AUDIO_STOP), 0);
        QEAudioStatInfo stat{};
        EXPECT_EQ(op(QE_ENGINE_AUDIOSTAT_GET, &stat, nullptr, 0), 0);
        ASSERT_EQ(op(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0), 0);
        EngineManager::instance()->context()->removePreGraphClockListener(&gate);
        ASSERT_EQ(op(QE_ENGINE_SHUTDOWN), 0);
    }

    // The engine module in slot 0 answers as the application expects: its
    // editor and chunk end report false (1) though they did their work, its
    // state goes out and comes back, and the slot takes no second module.
    void engineSlotAnswers() {
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_GUI_SHOW), 1);
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_GUI_CLOSE), 1);
        uint8_t shown = 9;
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_GUI_ISSHOWN, &shown), 0);
        EXPECT_EQ(shown, 0);
        unsigned char* data = nullptr;
        int64_t size = 0;
        ASSERT_EQ(op(QE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size), 0);
        ASSERT_NE(data, nullptr);
        ASSERT_GT(size, 0);
        std::vector<unsigned char> state(data, data + size);
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_CHUNK_SAVE_END), 1);
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_CHUNK_LOAD, state.data(), nullptr, 0, 0, static_cast<long>(state.size())), 0);
        float gain = 0.0f;
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_GAINDRY_GET, &gain), 0);
        EXPECT_EQ(gain, 1.0f);
        EXPECT_EQ(op(QE_ENGINE_INSTRUMENT_ADD), 1);
    }

    testenv::ScopedHome home;
    std::string midiPath;
};

TEST_F(OfflineRender, MIDIFileToAIFFThroughTheHostOpcodes) {
    const std::string audio = home / "render.aiff";
    const std::string engineLog = home / "engine.log";
    ASSERT_NO_FATAL_FAILURE(render(audio, engineLog, 1.0f));

    // The file: 16-bit stereo AIFF of exactly the recorded blocks.
    const auto info = testenv::run("sndfile-info '" + audio + "'");
    EXPECT_NE(info.output.find("AIFF"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Channels    : 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate : 44100"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Size : 16"), std::string::npos) << info.output;
    const auto soxi = testenv::run("sox --i -s '" + audio + "'");
    EXPECT_EQ(std::stol(soxi.output), kBlocks * 512L) << soxi.output;

    // The voices come from the pulse generator bundle when it is built.
    const std::string calls0 = testenv::readFile(engineLog);
    if (access((std::string(KELT_LIB_DIR) + "/pulse.so").c_str(), R_OK) == 0) {
        EXPECT_NE(calls0.find("voices=generator"), std::string::npos);
    }

    // The engine: one processing call per block, the phrase's notes at
    // their frames, sources in order on equal offsets.
    const auto calls = processCalls(engineLog);
    ASSERT_GE(calls.size(), static_cast<size_t>(kBlocks));
    std::map<std::string, long> noteOn;
    for (const auto& c : calls)
        for (const auto& [what, offset] : c.events) {
            EXPECT_GE(offset, 0) << c.raw;
            EXPECT_LT(offset, 512) << c.raw;
            if (what.rfind("90:", 0) == 0 && !noteOn.count(what)) noteOn[what] = c.block * 512L + offset;
        }
    for (int k = 0; k < 4; ++k) {
        const std::string key = "90:" + std::to_string(kNotes[k]);
        ASSERT_TRUE(noteOn.count(key)) << key << " in " << calls[0].raw;
        EXPECT_NEAR(noteOn[key], k * kBeatFrames, 1) << key;
    }
    const Processed& second = calls[kBeatFrames / 512];
    ASSERT_EQ(second.events.size(), 3u) << second.raw;
    EXPECT_EQ(second.events[0].first, "80:41");  // device 1
    EXPECT_EQ(second.events[1].first, "80:43");  // device 3
    EXPECT_EQ(second.events[2].first, "90:64");  // then the file player
    for (const auto& e : second.events) EXPECT_EQ(e.second, kBeatFrames % 512);

    // The audio: each note sounds from its frame on, after a quiet gap.
    SF_INFO sf;
    const auto samples = readFrames(audio, sf);
    ASSERT_EQ(sf.frames, kBlocks * 512L);
    for (int k = 0; k < 4; ++k) {
        const long onset = noteOn["90:" + std::to_string(kNotes[k])];
        const double before = rms(samples, onset - 2000, onset - 50);
        const double after = rms(samples, onset + 50, onset + 2000);
        EXPECT_GT(after, 0.01) << "note " << k;
        EXPECT_GT(after, 10 * before) << "note " << k;
    }
}

TEST_F(OfflineRender, HalfMasterGainIsSixDecibelsDown) {
    const std::string full = home / "full.aiff", half = home / "half.aiff";
    ASSERT_NO_FATAL_FAILURE(render(full, home / "full.log", 1.0f));
    ASSERT_NO_FATAL_FAILURE(render(half, home / "half.log", 0.5f));
    const double a = soxRMS(full), b = soxRMS(half);
    ASSERT_GT(a, 0.0);
    ASSERT_GT(b, 0.0);
    EXPECT_NEAR(20.0 * std::log10(b / a), -6.02, 0.02);

    // The log file of the last run is complete: header, lines, end mark.
    const std::string text =
        testenv::readFile(home / ".local/share/Vantor Sound Design, Inc/blipforge/blipforge Standalone.log");
    EXPECT_NE(text.find(" opened on: "), std::string::npos);
    EXPECT_NE(text.find(":QE_ENGINE_RECORDING_STOP\n"), std::string::npos);
    EXPECT_EQ(text.back(), '@');
}

}  // namespace
