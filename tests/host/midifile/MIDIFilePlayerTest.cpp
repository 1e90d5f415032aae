// The MIDI file player: block timing and frame offsets, tempo changes,
// seeking, stopping and the end of the file, and the note monitor.
//
// Most cases run at 48000 Hz with 480-frame blocks: a block lasts 10 ms,
// which at 120 bpm is 0.02 beats, 20 ticks of a file with division 1000.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Context.h"
#include "MIDIFilePlayer.h"
#include "MidiFixtures.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

MIDIEvent ev(uint8_t status, uint8_t d1, uint8_t d2, float detune = 0) {
    MIDIEvent e{};
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.detune = detune;
    return e;
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { player.init(nullptr, &dsp); }

    std::string load(const std::string& name, const std::string& csv) {
        std::string path = midifix::fromCsv(home.path(), name, csv);
        testing::internal::CaptureStdout();
        bool ok = player.setMIDIFile(path.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        return path;
    }

    std::vector<MIDIEvent> block() {
        std::vector<MIDIEvent> out;
        player.fireSyncInfo();
        player.getMIDIEvents(out);
        return out;
    }

    static size_t shutUpCount() { return MIDIFilePlayer::shutUp().size(); }

    testenv::ScopedHome home;
    DSPInfo dsp{48000, 480};
    MIDIFilePlayer player{1};
};

const char* kFourNotes =
    "0, 0, Header, 0, 1, 1000\n"
    "1, 0, Start_track\n"
    "1, 0, Note_on_c, 0, 60, 100\n"
    "1, 19, Note_on_c, 1, 62, 100\n"
    "1, 20, Note_on_c, 2, 64, 100\n"
    "1, 35, Note_on_c, 0, 60, 0\n"
    "1, 4000, End_track\n"
    "0, 0, End_of_file\n";

TEST_F(PlayerTest, ShutUpIsSustainAllNotesOffAllSoundOffPerChannel) {
    player.initialize();  // a second initialisation does not grow the list
    const auto& s = MIDIFilePlayer::shutUp();
    ASSERT_EQ(s.size(), 48u);
    for (int ch = 0; ch < 16; ++ch) {
        const uint8_t controllers[] = {64, 123, 120};
        for (int k = 0; k < 3; ++k) {
            const MIDIEvent& e = s[size_t(ch * 3 + k)];
            EXPECT_EQ(e.status, 0xB0 | ch);
            EXPECT_EQ(e.data1, controllers[k]);
            EXPECT_EQ(e.data2, 0);
            EXPECT_EQ(e.frameOffset, 0);
        }
    }
}

TEST_F(PlayerTest, EventsGetFrameOffsetsInsideTheirBlock) {
    load("four", kFourNotes);
    EXPECT_FLOAT_EQ(player.tempo(), 120.0f);  // no tempo in the file
    player.Play();

    auto b0 = block();
    ASSERT_EQ(b0.size(), 2u);
    EXPECT_EQ(b0[0].status, 0x90);
    EXPECT_EQ(b0[0].frameOffset, 0);  // at the position
    EXPECT_EQ(b0[1].status, 0x91);
    EXPECT_EQ(b0[1].frameOffset, 455);  // lrint(19 / 20 * 479)
    EXPECT_DOUBLE_EQ(player.position(), 0.02);

    auto b1 = block();
    ASSERT_EQ(b1.size(), 2u);
    EXPECT_EQ(b1[0].status, 0x92);
    EXPECT_EQ(b1[0].frameOffset, 0);  // the tick that starts the block
    EXPECT_EQ(b1[1].status, 0x80);    // velocity-0 note-on read as note-off
    EXPECT_EQ(b1[1].frameOffset, 359);  // lrint(15 / 20 * 479)
    for (const auto& e : b1) {
        EXPECT_EQ(e.zero, 0);
        EXPECT_EQ(e.timeStamp, 0);
    }
}

TEST_F(PlayerTest, TempoChangeInsideABlockHoldsForTheWholeBlock) {
    load("tempo",
         "0, 0, Header, 0, 1, 1000\n"
         "1, 0, Start_track\n"
         "1, 10, Tempo, 1000000\n"  // 60 bpm at beat 0.01, inside the first 120-bpm block
         "1, 4000, End_track\n"
         "0, 0, End_of_file\n");
    player.Play();
    block();
    EXPECT_FLOAT_EQ(player.tempo(), 60.0f);
    EXPECT_DOUBLE_EQ(player.position(), 0.01);  // one beat per second for 10 ms
}

TEST_F(PlayerTest, StopSendsShutUpAndReleasesSoundingNotes) {
    load("four", kFourNotes);
    player.Play();
    block();
    block();  // 60 released on channel 0; 62 (ch 1) and 64 (ch 2) sound
    player.Stop();
    auto off = block();
    ASSERT_EQ(off.size(), shutUpCount() + 2);
    EXPECT_EQ(off[48].status, 0x91);
    EXPECT_EQ(off[48].data1, 62);
    EXPECT_EQ(off[48].data2, 0);
    EXPECT_EQ(off[49].status, 0x92);
    EXPECT_EQ(off[49].data1, 64);
    // Stopped and idle: nothing more.
    EXPECT_TRUE(block().empty());
}

TEST_F(PlayerTest, SeekRestartsFromTheNewPositionAfterAllNotesOff) {
    load("sixteen",
         "0, 0, Header, 0, 1, 1000\n"
         "1, 0, Start_track\n"
         "1, 0, Note_on_c, 5, 70, 100\n"
         "1, 8000, Note_on_c, 0, 72, 100\n"
         "1, 16000, End_track\n"
         "0, 0, End_of_file\n");
    player.Play();
    block();
    player.seek(0.5);
    EXPECT_DOUBLE_EQ(player.position(), 8.0);
    EXPECT_DOUBLE_EQ(player.getNormalisedPos(), 0.5);
    auto b = block();
    ASSERT_EQ(b.size(), shutUpCount() + 2);
    EXPECT_EQ(b[48].status, 0x95);  // the note from before the seek, released
    EXPECT_EQ(b[48].data1, 70);
    EXPECT_EQ(b[48].data2, 0);
    EXPECT_EQ(b[49].status, 0x90);  // then the file from beat 8
    EXPECT_EQ(b[49].data1, 72);
}

TEST_F(PlayerTest, SeekTakesTheTempoInForceAtTheNewPosition) {
    // 60 bpm from beat 1, 240 bpm from beat 8: a 10 ms block advances 0.01
    // beats at 60 and 0.04 at 240. Seeks jump over changes in both
    // directions, one after the other.
    load("tempi",
         "0, 0, Header, 0, 1, 1000\n"
         "1, 0, Start_track\n"
         "1, 1000, Tempo, 1000000\n"
         "1, 8000, Tempo, 250000\n"
         "1, 16000, End_track\n"
         "0, 0, End_of_file\n");
    player.Play();
    struct Case {
        double fraction, tempo, advance;
    };
    for (const Case& c : {Case{0.625, 240, 0.04}, Case{0.25, 60, 0.01}, Case{0.75, 240, 0.04},
                          Case{0.0, 60, 0.01}, Case{0.5, 240, 0.04}}) {
        SCOPED_TRACE(c.fraction);
        player.seek(c.fraction);
        const double from = player.position();
        block();
        EXPECT_FLOAT_EQ(player.tempo(), float(c.tempo));
        EXPECT_NEAR(player.position() - from, c.advance, 1e-9);
    }
}

TEST_F(PlayerTest, EndOfFileRepeatsAllNotesOffAndReadsOne) {
    load("bar",
         "0, 0, Header, 0, 1, 1000\n"
         "1, 0, Start_track\n"
         "1, 3990, Note_on_c, 3, 50, 100\n"
         "1, 4000, End_track\n"
         "0, 0, End_of_file\n");
    player.Play();
    size_t blocks = 0;
    std::vector<MIDIEvent> b;
    while (b.size() < shutUpCount() && blocks < 1000) {
        b = block();
        ++blocks;
    }
    EXPECT_EQ(blocks, 201u);  // 200 blocks of 0.02 beats, then the one that finds no bar
    ASSERT_EQ(b.size(), shutUpCount() + 1);
    EXPECT_EQ(b[48].status, 0x93);  // the last note is released
    EXPECT_DOUBLE_EQ(player.getNormalisedPos(), 1.0);
    EXPECT_TRUE(player.isPlaying());
    for (int i = 0; i < 3; ++i) {
        b = block();
        EXPECT_EQ(b.size(), shutUpCount());  // repeated while the application lets it play
        EXPECT_DOUBLE_EQ(player.getNormalisedPos(), 1.0);
    }
}

TEST_F(PlayerTest, NegativeSeekJumpsToTheEnd) {
    load("four", kFourNotes);
    player.Play();
    player.seek(-0.25);
    block();
    EXPECT_DOUBLE_EQ(player.getNormalisedPos(), 1.0);
}

TEST_F(PlayerTest, FailedLoadLeavesNoFile) {
    load("four", kFourNotes);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(player.setMIDIFile((home / "missing.mid").c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(player.getNormalisedPos(), 0.0);
    player.Play();
    EXPECT_TRUE(block().empty());
}

TEST_F(PlayerTest, TimeKeepingPlayerProducesNoEvents) {
    MIDIFilePlayer quiet(0);
    quiet.init(nullptr, &dsp);
    std::string path = midifix::fromCsv(home.path(), "four", kFourNotes);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(quiet.setMIDIFile(path.c_str()));
    testing::internal::GetCapturedStdout();
    quiet.Play();
    std::vector<MIDIEvent> out;
    quiet.fireSyncInfo();
    quiet.getMIDIEvents(out);
    EXPECT_TRUE(out.empty());
    EXPECT_DOUBLE_EQ(quiet.position(), 0.02);
}

struct MonitorCase {
    const char* name;
    bool perChannel;
    std::vector<MIDIEvent> in;
    std::vector<MIDIEvent> expectedOff;  // status, note, detune
};

TEST(MIDINoteMonitorTest, TracksSoundingNotes) {
    const std::vector<MonitorCase> cases = {
        {"note on then off", true, {ev(0x90, 60, 1), ev(0x80, 60, 64)}, {}},
        {"velocity 0 releases", true, {ev(0x93, 60, 1), ev(0x93, 60, 0)}, {}},
        {"channels apart, in channel order", true, {ev(0x95, 61, 9), ev(0x92, 60, 9)},
         {ev(0x92, 60, 0), ev(0x95, 61, 0)}},
        {"notes by pitch then detune", true, {ev(0x90, 64, 9), ev(0x90, 60, 9, 50), ev(0x90, 60, 9, -50)},
         {ev(0x90, 60, 0, -50), ev(0x90, 60, 0, 50), ev(0x90, 64, 0)}},
        {"repeated note counted once", true, {ev(0x90, 60, 9), ev(0x90, 60, 90)}, {ev(0x90, 60, 0)}},
        {"other events ignored", true, {ev(0xB0, 64, 127), ev(0xE0, 0, 64), ev(0xA0, 60, 9)}, {}},
        {"note byte masked", true, {ev(0x90, 0xBC, 9)}, {ev(0x90, 0x3C, 0)}},
        {"single map goes to channel 0", false, {ev(0x97, 60, 9), ev(0x9A, 62, 9)},
         {ev(0x90, 60, 0), ev(0x90, 62, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MIDINoteMonitor m(c.perChannel);
        m.processMIDIEvents(c.in);
        std::vector<MIDIEvent> off;
        m.getNotesOff(off, 7);
        ASSERT_EQ(off.size(), c.expectedOff.size());
        for (size_t i = 0; i < off.size(); ++i) {
            EXPECT_EQ(off[i].status, c.expectedOff[i].status);
            EXPECT_EQ(off[i].data1, c.expectedOff[i].data1);
            EXPECT_EQ(off[i].data2, 0);
            EXPECT_EQ(off[i].frameOffset, 7);
            EXPECT_FLOAT_EQ(off[i].detune, c.expectedOff[i].detune);
        }
        off.clear();
        m.getNotesOff(off, 0);
        EXPECT_TRUE(off.empty());  // forgotten after the first list
    }
}

// The audio side runs blocks while the main thread loads, seeks, plays and
// stops: the shared state must stay consistent (run under ThreadSanitizer).
TEST_F(PlayerTest, MainThreadControlsWhileBlocksRun) {
    std::string path = midifix::fromCsv(home.path(), "four", kFourNotes);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<MIDIEvent> out;
        while (!stop.load()) {
            player.fireSyncInfo();
            player.getMIDIEvents(out);
            out.clear();
        }
    });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        switch (i % 5) {
        case 0: player.setMIDIFile(path.c_str()); break;
        case 1: player.Play(); break;
        case 2: player.seek((i % 7) / 7.0); break;
        case 3: (void)player.getNormalisedPos(); break;
        case 4: player.Stop(); break;
        }
    }
    stop.store(true);
    audio.join();
    testing::internal::GetCapturedStdout();
    EXPECT_LE(player.getNormalisedPos(), 1.0);
}

}  // namespace
