// An offline render end to end: the MIDI file player's events drive the
// stand-in engine block by block, and the output goes through the disk
// writer into a 16-bit AIFF, which sox then measures: its length and where
// each of the four notes starts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Context.h"
#include "EngineProtocol.h"
#include "MIDIFilePlayer.h"
#include "MidiFixtures.h"
#include "RecordingFixtures.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

// RMS amplitude of the stretch [start, start + length) seconds, by sox.
double rmsOf(const std::string& path, double start, double length) {
    auto r = testenv::run("sox '" + path + "' -n trim " + std::to_string(start) + " " + std::to_string(length) +
                          " stat");
    auto at = r.output.find("RMS     amplitude:");
    if (at == std::string::npos) return -1;
    return std::stod(r.output.substr(at + 18));
}

TEST(OfflineRenderTest, FourNotesThroughEngineAndDiskWriter) {
    const std::string enginePath = std::string(KELT_LIB_DIR) + "/keltengine.so";
    if (access(enginePath.c_str(), R_OK) != 0) GTEST_SKIP() << "stand-in engine not built: " << enginePath;
    setenv("KELT_ENGINE_PULSE_BUNDLE", "", 1);  // plain tone voices
    void* lib = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode"));
    ASSERT_NE(entry, nullptr);

    testenv::ScopedHome home;
    testing::internal::CaptureStdout();
    recfix::BoundLibrary sndfile;
    recfix::RunningWriter writer;

    // Four notes a beat apart, each half a beat long, at 120 bpm: onsets at
    // 0, 0.5, 1 and 1.5 seconds; the file ends after 4 beats.
    const std::string midi = midifix::fromCsv(home.path(), "four",
                                              "0, 0, Header, 1, 2, 480\n"
                                              "1, 0, Start_track\n"
                                              "1, 0, Tempo, 500000\n"
                                              "1, 0, End_track\n"
                                              "2, 0, Start_track\n"
                                              "2, 0, Note_on_c, 0, 60, 100\n"
                                              "2, 240, Note_off_c, 0, 60, 0\n"
                                              "2, 480, Note_on_c, 0, 64, 100\n"
                                              "2, 720, Note_off_c, 0, 64, 0\n"
                                              "2, 960, Note_on_c, 0, 67, 100\n"
                                              "2, 1200, Note_off_c, 0, 67, 0\n"
                                              "2, 1440, Note_on_c, 0, 72, 100\n"
                                              "2, 1680, Note_off_c, 0, 72, 0\n"
                                              "2, 1920, End_track\n"
                                              "0, 0, End_of_file\n");
    DSPInfo dsp(44100, 512);
    dsp.offline = 1;
    MIDIFilePlayer player(1);
    player.init(nullptr, &dsp);
    ASSERT_TRUE(player.setMIDIFile(midi.c_str()));

    char version[QSE_VERSION_TEXT_SIZE] = {};
    entry(nullptr, QSE_VERSION_GET, version, nullptr, nullptr, 0, 0, 0, 0.0f);
    const bool compat = std::strcmp(version, "1025") == 0;
    const std::string data = home.path();
    EngineCreateRecord record{0, 2, compat ? 1 : 0, data.c_str()};
    void* instance = nullptr;
    entry(nullptr, QSE_INSTANCE_CREATE, &record, &instance, nullptr, 0, 0, 0, 0.0f);
    ASSERT_NE(instance, nullptr);
    entry(instance, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, 44100, 512, 0, 0.0f);
    entry(instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, 1, 0, 0, 0.0f);

    const std::string out = home / "render.aif";
    StreamedAudioFileWrite* file = writer.writer->openWrite(out, 1, 0, 44100, 16, 2, false);
    auto* block = new EngineEventBlock();
    std::vector<float> left(512), right(512), interleaved(1024);
    float* outputs[2] = {left.data(), right.data()};
    std::vector<MIDIEvent> events;
    events.reserve(1024);
    long long blocks = 0;
    player.Play();
    while (player.getNormalisedPos() < 1.0 && blocks < 10000) {
        events.clear();
        player.fireSyncInfo();
        player.getMIDIEvents(events);
        block->numEvents = 0;
        for (const MIDIEvent& e : events) {
            if (block->numEvents == long(QSE_MAX_EVENTS)) break;
            MIDIEvent& to = block->events[block->numEvents++];
            to = e;
            if (compat) to.status &= 0xF0;
        }
        entry(instance, QSE_PROCESS, block, outputs, nullptr, 512, 0, 0, 0.0f);
        for (size_t i = 0; i < 512; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        file->writeSamples(reinterpret_cast<const uint8_t*>(interleaved.data()), 1024, false);
        ++blocks;
    }
    writer.writer->closeFile(file, false);
    writer.stop();
    delete block;
    entry(instance, QSE_AUDIO_STOP, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    entry(instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    testing::internal::GetCapturedStdout();

    // Every block is in the file: 4 beats (2 s) and the block that found the end.
    auto info = testenv::run("sox --i -s '" + out + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    const long long frames = std::stoll(info.output);
    EXPECT_EQ(frames, blocks * 512);
    EXPECT_GE(frames, 88200);
    EXPECT_LE(frames, 88200 + 2 * 512);
    auto header = testenv::run("sox --i '" + out + "'");
    EXPECT_NE(header.output.find("Precision      : 16-bit"), std::string::npos) << header.output;
    EXPECT_EQ(testenv::run("sox --i -t '" + out + "'").output, "aiff\n");

    // Each note sounds right after its onset, and the stretch just before it
    // (the second half of the previous beat) is quieter by far.
    for (double onset : {0.0, 0.5, 1.0, 1.5}) {
        SCOPED_TRACE(onset);
        const double during = rmsOf(out, onset + 0.02, 0.2);
        EXPECT_GT(during, 0.05);
        if (onset > 0) {
            const double before = rmsOf(out, onset - 0.1, 0.08);
            EXPECT_LT(before, during / 10);
        }
    }
}

}  // namespace
