// The MIDI file model: reading files made by csvmidi (cross-checked with
// midicsv), the tempo and time-signature maps, the bar layout, and files
// built to hurt the reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MIDIFile.h"
#include "MidiFixtures.h"
#include "TestEnv.h"

using namespace vantor;
using midifix::Bytes;

namespace {

struct Decoded {
    uint8_t status, data1, data2;
};

std::vector<std::pair<double, Decoded>> eventsOf(Mseq_track& t) {
    std::vector<std::pair<double, Decoded>> out;
    for (auto& [beat, e] : t.events) {
        Decoded d{};
        e->transform(d.status, d.data1, d.data2);
        out.push_back({beat, d});
    }
    return out;
}

class MIDIFileTest : public ::testing::Test {
protected:
    testenv::ScopedHome home;
};

TEST_F(MIDIFileTest, ReadsNotesControllersAndEndOfTrackInBeats) {
    std::string path = midifix::fromCsv(home.path(), "one",
                                         "0, 0, Header, 0, 1, 96\n"
                                         "1, 0, Start_track\n"
                                         "1, 0, Program_c, 2, 5\n"
                                         "1, 192, Note_on_c, 2, 60, 100\n"
                                         "1, 240, Control_c, 2, 7, 90\n"
                                         "1, 288, Note_on_c, 2, 60, 0\n"
                                         "1, 300, Pitch_bend_c, 2, 8192\n"
                                         "1, 384, End_track\n"
                                         "0, 0, End_of_file\n");
    MIDIFile f(path);
    ASSERT_TRUE(f.open());
    f.init();

    EXPECT_EQ(f.numTracks, 1);
    EXPECT_DOUBLE_EQ(f.length, 4.0);
    auto ev = eventsOf(f.tracks.at(0));
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_DOUBLE_EQ(ev[0].first, 0.0);
    EXPECT_EQ(ev[0].second.status, 0xC2);
    EXPECT_EQ(ev[0].second.data1, 5);
    EXPECT_DOUBLE_EQ(ev[1].first, 2.0);  // tick 192 at division 96
    EXPECT_EQ(ev[1].second.status, 0x92);
    EXPECT_EQ(ev[1].second.data2, 100);  // the velocity survives the 0..1 scaling
    EXPECT_EQ(ev[2].second.status, 0xB2);
    EXPECT_EQ(ev[2].second.data1, 7);
    EXPECT_EQ(ev[2].second.data2, 90);
    EXPECT_DOUBLE_EQ(ev[3].first, 3.0);
    EXPECT_EQ(ev[3].second.status, 0x82);  // note-on with velocity 0 is a note-off
    EXPECT_EQ(ev[3].second.data2, 0);
    EXPECT_EQ(ev[4].second.status, 0xE2);
    EXPECT_EQ(ev[4].second.data1, 0x00);
    EXPECT_EQ(ev[4].second.data2, 0x40);
    EXPECT_EQ(f.numBars, 1);
    EXPECT_EQ(f.mergedTrack.events.size(), 5u);
}

TEST_F(MIDIFileTest, MergedTrackKeepsTrackOrderAtEqualBeats) {
    std::string path = midifix::fromCsv(home.path(), "two",
                                        "0, 0, Header, 1, 3, 480\n"
                                        "1, 0, Start_track\n"
                                        "1, 0, Tempo, 500000\n"
                                        "1, 0, Time_signature, 3, 2, 24, 8\n"
                                        "1, 960, Tempo, 1000000\n"
                                        "1, 960, Tempo, 250000\n"
                                        "1, 1920, End_track\n"
                                        "2, 0, Start_track\n"
                                        "2, 480, Note_on_c, 0, 64, 80\n"
                                        "2, 2400, End_track\n"
                                        "3, 0, Start_track\n"
                                        "3, 480, Note_on_c, 1, 67, 80\n"
                                        "3, 480, Note_on_c, 1, 69, 80\n"
                                        "3, 960, End_track\n"
                                        "0, 0, End_of_file\n");
    // The fixture as midicsv reads it back: the file holds what we think.
    auto back = testenv::run("midicsv " + path);
    ASSERT_EQ(back.status, 0);
    ASSERT_NE(back.output.find("Note_on_c, 1, 69, 80"), std::string::npos);

    MIDIFile f(path);
    ASSERT_TRUE(f.open());
    f.init();
    EXPECT_EQ(f.numTracks, 3);
    EXPECT_DOUBLE_EQ(f.length, 5.0);
    ASSERT_EQ(f.tempoMap.size(), 2u);
    EXPECT_DOUBLE_EQ(f.tempoMap.at(0.0), 120.0);
    EXPECT_DOUBLE_EQ(f.tempoMap.at(2.0), 240.0);  // the later tempo at a beat wins
    ASSERT_EQ(f.timeSigMap.size(), 1u);
    EXPECT_EQ(f.timeSigMap.at(0.0).numerator, 3);
    EXPECT_EQ(f.timeSigMap.at(0.0).denominator, 4u);

    auto merged = eventsOf(f.mergedTrack);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].second.data1, 64);  // track 1 before track 2
    EXPECT_EQ(merged[1].second.data1, 67);  // then file order
    EXPECT_EQ(merged[2].second.data1, 69);
    // 3/4 bars over 5 beats: [0,3), [3,6).
    EXPECT_EQ(f.numBars, 2);
}

TEST_F(MIDIFileTest, FirstTimeSignatureAtABeatStays) {
    MIDIFile f("none");
    f.insertTimeSig(0, 3, 4);
    f.insertTimeSig(0, 5, 8);
    f.insertTempoChange(1, 100);
    f.insertTempoChange(1, 90);
    EXPECT_EQ(f.timeSigMap.at(0.0).numerator, 3);
    EXPECT_DOUBLE_EQ(f.tempoMap.at(1.0), 90);
}

struct BarCase {
    const char* name;
    std::vector<std::tuple<double, double, double>> signatures;  // beat, num, den
    double length;
    std::vector<std::pair<double, double>> bars;  // [start, end)
    double lengthAfter;
};

TEST_F(MIDIFileTest, BarLayout) {
    const std::vector<BarCase> cases = {
        {"no signature gives 4/4", {}, 10, {{0, 4}, {4, 8}, {8, 12}}, 10},
        {"3/4 then 4/4 inside a bar", {{0, 3, 4}, {7, 4, 4}}, 14, {{0, 3}, {3, 6}, {6, 10}, {10, 14}}, 14},
        {"empty file is one bar", {}, 0, {{0, 4}}, 4},
        {"first signature applies from 0", {{2, 2, 4}}, 4, {{0, 2}, {2, 4}}, 4},
        {"exact end adds no bar", {{0, 4, 4}}, 8, {{0, 4}, {4, 8}}, 8},
        {"numerator 0 is ignored", {{0, 0, 4}}, 4, {{0, 4}}, 4},
        {"6/8 bars", {{0, 6, 8}}, 7, {{0, 3}, {3, 6}, {6, 9}}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MIDIFile f("none");
        for (auto [beat, num, den] : c.signatures) f.insertTimeSig(beat, num, den);
        f.length = c.length;
        f.createMesureVec();
        ASSERT_EQ(f.bars.size(), c.bars.size());
        EXPECT_EQ(f.numBars, int64_t(c.bars.size()));
        for (size_t i = 0; i < c.bars.size(); ++i) {
            EXPECT_DOUBLE_EQ(f.bars[i].start, c.bars[i].first);
            EXPECT_DOUBLE_EQ(f.bars[i].end, c.bars[i].second);
            EXPECT_EQ(f.bars[i].index, int32_t(i));
        }
        EXPECT_DOUBLE_EQ(f.length, c.lengthAfter);
    }
}

TEST_F(MIDIFileTest, BarSearchMovesForwardOnly) {
    MIDIFile f("none");
    f.length = 12;
    f.createMesureVec();
    uint64_t hint = 0;
    Mseq_mesure bar{};
    ASSERT_TRUE(f.getMesureInfo(hint, 9.5, &bar, false));
    EXPECT_EQ(bar.index, 2);
    EXPECT_EQ(hint, 2u);
    // Backwards needs a reset.
    EXPECT_FALSE(f.getMesureInfo(hint, 1.0, &bar, false));
    EXPECT_EQ(bar.index, 2);  // untouched
    ASSERT_TRUE(f.getMesureInfo(hint, 1.0, &bar, true));
    EXPECT_EQ(bar.index, 0);
    EXPECT_FALSE(f.getMesureInfo(hint, 12.0, &bar, true));
}

TEST_F(MIDIFileTest, MissingFileFailsWithLogLine) {
    MIDIFile f(home / "absent.mid");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.open());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("E:"), std::string::npos);
    EXPECT_NE(log.find("could not open midi file:" + (home / "absent.mid")), std::string::npos);
}

// A device that never ends is read only as far as the reader gets.
// Only regular files are read, and opening one never blocks: a device
// would be read without end and a named pipe would hold the load forever.
TEST_F(MIDIFileTest, OnlyRegularFilesAreRead) {
    const std::string fifo = home / "pipe.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = home / "folder.mid";
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        const char* logText;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {folder, "Is a directory"},
        {home / "missing.mid", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MIDIFile f(c.path);
        testing::internal::CaptureStdout();
        bool opened = f.open();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(opened);
        EXPECT_NE(log.find("could not open midi file:" + c.path), std::string::npos) << log;
        EXPECT_NE(log.find(c.logText), std::string::npos) << log;
    }
}

// Chunks of unknown type are skipped wherever they stand; the tracks around
// them load with their events.
TEST_F(MIDIFileTest, UnknownChunksAreSkipped) {
    using namespace midifix;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    const Bytes noteAtBeat1 = cat({0x60, 0x90, 60, 100}, eot);  // delta 96 at division 96
    const Bytes noteAtBeat2 = cat({0x81, 0x40, 0x90, 62, 100}, eot);  // delta 192
    const Bytes foreign = {'X', 'F', 'I', 'H', 0, 0, 0, 3, 'a', 'b', 'c'};
    const Bytes empty = {'A', 'B', 'C', 'D', 0, 0, 0, 0};
    const struct {
        const char* name;
        Bytes file;
        std::vector<double> beats;  // of the merged track's events
    } cases[] = {
        {"before the only track", cat(smf(0, 1, 96, {}), cat(foreign, track(noteAtBeat1))), {1.0}},
        {"two before the first track, one between two",
         cat(smf(1, 2, 96, {}), cat(cat(empty, foreign), cat(track(noteAtBeat1), cat(foreign, track(noteAtBeat2))))),
         {1.0, 2.0}},
        {"after the last track", cat(smf(0, 1, 96, {track(noteAtBeat1)}), foreign), {1.0}},
        {"one that claims more bytes than the file has, after the track",
         cat(smf(0, 1, 96, {track(noteAtBeat1)}), Bytes{'Z', 'Z', 'Z', 'Z', 0x7F, 0xFF, 0xFF, 0xFF, 1}), {1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = home / "chunks.mid";
        testenv::writeFile(path, std::string(c.file.begin(), c.file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(f.open());
        f.init();
        testing::internal::GetCapturedStdout();
        std::vector<double> beats;
        for (const auto& [beat, e] : f.mergedTrack.events) beats.push_back(beat);
        EXPECT_EQ(beats, c.beats);
        EXPECT_EQ(f.length, c.beats.back());
    }
}

// The first size - drop bytes of a file.
Bytes cut(Bytes file, size_t drop) {
    file.resize(file.size() - drop);
    return file;
}

// Bytes that are no file of any kind, the same at every run.
Bytes randomBytes(size_t count) {
    std::mt19937 generator(35);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// Files built byte by byte to hurt the reader. Each must be read in bounded
// time without a crash; the log tells what happened.
struct HostileCase {
    const char* name;
    Bytes file;
    bool opens;
    const char* logText;
    int64_t maxBars;
};

TEST_F(MIDIFileTest, HostileFilesEndCleanly) {
    using namespace midifix;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    const std::vector<HostileCase> cases = {
        {"division 0", smf(0, 1, 0, {track(cat({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}, eot))}), false,
         "division of 0", 0},
        {"tempo with no data as the very first event", smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x51, 0x00}, eot))}),
         true, "EOT at: 0", 1},
        {"time signature with no data", smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x58, 0x00}, eot))}), true,
         "ignored", 1},
        {"garbage before the header, then a tempo with no data",
         cat({'x', 'y', 'z'}, smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x51, 0x00}, eot))})), false, "expecting MThd", 0},
        {"foreign chunk before the first track, then a tempo with no data",
         cat(smf(0, 1, 96, {}), cat({'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2}, track(cat({0x00, 0xFF, 0x51, 0x00}, eot)))),
         true, "skipping a chunk of unknown type", 1},
        {"header length 0, then a tempo with no data",
         cat(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 0, 0, 0, 0, 1, 0, 96}, track(cat({0x00, 0xFF, 0x51, 0x00}, eot))),
         true, "EOT at: 0", 1},
        {"header longer than six bytes, then a tempo with no data",
         cat(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAA, 0xBB},
             track(cat({0x00, 0xFF, 0x51, 0x00}, eot))),
         true, "EOT at: 0", 1},
        {"numerator 0", smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x58, 0x04, 0, 2, 24, 8}, eot))}), true, "0/4",
         1},
        {"denominator 2^31 with a far end",
         smf(0, 1, 1, {track({0x00, 0xFF, 0x58, 0x04, 1, 31, 24, 8, 0x8F, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00})}),
         true, "bars, playing up to", int64_t(MIDIFile::maxBars())},
        {"end of track at 2^28 beats",
         smf(0, 1, 1, {track({0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00})}),
         true, "bars, playing up to", int64_t(MIDIFile::maxBars())},
        {"track longer than the file", cat(smf(0, 1, 96, {}), {'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 60}),
         false, "premature EOF", 0},
        {"running status with no status", smf(0, 1, 96, {track(cat({0x00, 0x40, 0x40}, eot))}), false,
         "unexpected byte", 0},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, false, "expecting MThd", 0},
        {"empty file", Bytes{}, false, "EOF while expecting MThd", 0},
        {"65535 announced tracks, none present", smf(1, 65535, 96, {}), false, "EOF while expecting MTrk", 0},
        {"meta longer than the track", smf(0, 1, 96, {track({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'})}),
         false, "premature EOF", 0},
        {"a file of notes cut inside its track",
         cut(smf(0, 1, 96, {track(cat({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0x90, 64, 100}, eot))}), 6),
         true, "premature EOF", 1},
        {"a file cut before its first note",
         cut(smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100}, eot))}), 7),
         false, "premature EOF", 0},
        {"3000 random bytes", randomBytes(3000), false, "expecting MThd", 0},
        {"channel and port prefixes pass without a trace",
         smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x20, 0x01, 0x05, 0x00, 0xFF, 0x21, 0x01, 0x02}, eot))}), true,
         "EOT at: 0", 1},
        {"the file's own sequencer-specific event is still reported",
         smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x7F, 0x02, 1, 2}, eot))}), true, "sq specific data ignored", 1},
        {"control characters in text",
         smf(0, 1, 96, {track(cat({0x00, 0xFF, 0x01, 0x05, 'a', '\n', 'E', ':', 'x'}, eot))}), true,
         "TEXT : texts : a E:x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = home / "hostile.mid";
        testenv::writeFile(path, std::string(c.file.begin(), c.file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        bool opened = f.open();
        if (opened) f.init();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, c.opens);
        EXPECT_NE(log.find(c.logText), std::string::npos) << log;
        // A file that does not load says why, in the log and to the user.
        EXPECT_EQ(f.fault().empty(), opened) << f.fault();
        if (!opened) {
            EXPECT_NE(log.find("E:"), std::string::npos) << log;
        }
        if (opened) {
            EXPECT_GE(f.numBars, 1);
            EXPECT_LE(f.numBars, c.maxBars);
            EXPECT_GT(f.length, 0);
            EXPECT_GE(f.bars.back().end, f.length);  // the bars cover the whole file
        }
    }
}

// Long system-exclusive and meta events load in time linear in the file: of
// each only its first kilobyte reaches the reader, whose message buffer
// would otherwise grow in small steps, copied whole at each one. The bytes
// that buffer took stay small whatever the event's length, the events
// around it keep their places, and the short meta events the model reads
// keep their meaning.
TEST_F(MIDIFileTest, LongEventsLoadWithoutGrowingTheReadersBuffer) {
    using namespace midifix;
    constexpr uint32_t kLong = 256 * 1024;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    auto data = [](uint32_t n, uint8_t fill) { return Bytes(n, fill); };
    // Tempo 120 at beat 1 and a note at beat 2, after the event under test.
    const Bytes after = cat({0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x60, 0x90, 60, 100}, eot);
    auto withEvent = [&](const Bytes& event) { return smf(0, 1, 96, {track(cat(cat({0x00}, event), after))}); };
    auto sysex = [&](uint32_t n) { return cat(cat({0xF0}, vlq(n)), cat(data(n - 1, 0x11), {0xF7})); };
    auto meta = [&](uint8_t type, uint32_t n, uint8_t fill) {
        return cat(cat({0xFF, type}, vlq(n)), data(n, fill));
    };
    const struct {
        const char* name;
        Bytes file;
        const char* logText;
    } cases[] = {
        {"a sysex of 256 KiB", withEvent(sysex(kLong)), "sysex message ignored"},
        {"a sysex escape of 256 KiB", withEvent(cat(cat({0xF7}, vlq(kLong)), data(kLong, 0x22))),
         "arbitrary data ignored"},
        {"lyrics of 256 KiB", withEvent(meta(0x05, kLong, 'a')), "TEXT : lyrics : aaaa"},
        {"a sequencer-specific event of 256 KiB", withEvent(meta(0x7F, kLong, 0x33)), "sq specific data ignored"},
        {"an unknown meta event of 256 KiB", withEvent(meta(0x60, kLong, 0x44)), "metamisc data ignored"},
        {"a sysex of 256 KiB in running status's way",
         smf(0, 1, 96, {track(cat(cat({0x00, 0x90, 50, 90, 0x00}, sysex(kLong)), after))}), "sysex message ignored"},
        {"a sysex just longer than the part kept", withEvent(sysex(1025)), "sysex message ignored"},
        {"four long events in two tracks",
         smf(1, 2, 96,
             {track(cat(cat({0x00}, sysex(kLong)), cat(cat({0x00}, meta(0x01, kLong, 'b')), eot))),
              track(cat(cat({0x00}, meta(0x7F, kLong, 0x55)), cat(cat({0x00}, sysex(kLong)), after)))}),
         "TEXT : texts : bbbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home / "long.mid";
        testenv::writeFile(path, std::string(c.file.begin(), c.file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        if (opened) f.init();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened) << f.fault();
        EXPECT_NE(log.find(c.logText), std::string::npos);
        EXPECT_TRUE(f.damage().empty()) << f.damage();
        EXPECT_LE(f.bufferGrowth().bytes, 16u * 1024) << f.bufferGrowth().allocations << " growths";
        ASSERT_EQ(f.tempoMap.count(1.0), 1u);
        EXPECT_DOUBLE_EQ(f.tempoMap.at(1.0), 120.0);
        auto ev = eventsOf(f.mergedTrack);
        ASSERT_FALSE(ev.empty());
        EXPECT_DOUBLE_EQ(ev.back().first, 2.0);
        EXPECT_EQ(ev.back().second.data1, 60);
        EXPECT_DOUBLE_EQ(f.length, 2.0);
    }
}

// What the model reads of a long event: a text's first kilobyte is logged;
// a tempo or time signature longer than its kind is read from its first
// bytes; an event that claims more than its track holds is a fault.
TEST_F(MIDIFileTest, LongMetaEventsKeepTheirFirstBytes) {
    using namespace midifix;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    const Bytes note = {0x00, 0x90, 60, 100};
    Bytes text(5000, 'x');
    for (size_t i = 0; i < text.size(); i += 100) text[i] = 'y';
    const std::string firstKilobyte(text.begin(), text.begin() + 1024);

    {
        const Bytes file = smf(0, 1, 96, {track(cat(cat(cat({0x00, 0xFF, 0x05}, vlq(5000)), text), cat(note, eot)))});
        const std::string path = home / "lyrics.mid";
        testenv::writeFile(path, std::string(file.begin(), file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened) << log;
        EXPECT_NE(log.find("TEXT : lyrics : " + firstKilobyte + "\n"), std::string::npos);
        EXPECT_NE(log.find("a meta event of 5000 bytes, only its first 1024 read"), std::string::npos);
    }
    {
        Bytes tempo = {0x0F, 0x42, 0x40};  // 60 bpm, then 3000 bytes of padding
        tempo.resize(3003, 0x7E);
        Bytes sig = {6, 3, 24, 8};  // 6/8
        sig.resize(2000, 0x01);
        const Bytes events = cat(cat(cat({0x00, 0xFF, 0x51}, vlq(3003)), tempo), cat(cat({0x00, 0xFF, 0x58}, vlq(2000)), sig));
        const Bytes file = smf(0, 1, 96, {track(cat(events, cat(note, eot)))});
        const std::string path = home / "tempo.mid";
        testenv::writeFile(path, std::string(file.begin(), file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        ASSERT_EQ(f.tempoMap.count(0.0), 1u);
        EXPECT_DOUBLE_EQ(f.tempoMap.at(0.0), 60.0);
        ASSERT_EQ(f.timeSigMap.count(0.0), 1u);
        EXPECT_EQ(f.timeSigMap.at(0.0).numerator, 6);
        EXPECT_EQ(f.timeSigMap.at(0.0).denominator, 8u);
    }
    {
        // A sysex claiming 1 MiB in a track of a few bytes, then a second track.
        const Bytes file = smf(1, 2, 96,
                               {track(cat(note, cat(cat({0x60, 0xF0}, vlq(1 << 20)), Bytes(40, 0x01)))),
                                track(cat(note, eot))});
        const std::string path = home / "claims.mid";
        testenv::writeFile(path, std::string(file.begin(), file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened) << log;
        EXPECT_NE(log.find("premature EOF"), std::string::npos) << log;
        EXPECT_NE(f.damage().find("premature EOF in track 1"), std::string::npos) << f.damage();
    }
}

// The model holds at most maxEvents() events, counted over all tracks: a
// file with more is refused with the reader's message, and reading stops at
// the bound. The bound is lowered here to keep the files small.
TEST_F(MIDIFileTest, EventsBeyondTheBoundRefuseTheFile) {
    using namespace midifix;
    EXPECT_EQ(MIDIFile::maxEvents(), 2000000u);
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    // count notes in running status, one tick apart.
    auto notes = [](uint32_t count) {
        Bytes ev = {0x00, 0x90, 60, 100};
        for (uint32_t i = 1; i < count; ++i) ev.insert(ev.end(), {0x01, uint8_t(i % 128), 100});
        return ev;
    };
    // A tempo change and a time signature, each one tick after the event before.
    const Bytes tempo = {0x01, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const Bytes timeSig = {0x01, 0xFF, 0x58, 0x04, 3, 2, 24, 8};
    auto repeat = [](const Bytes& event, uint32_t count) {
        Bytes ev;
        for (uint32_t i = 0; i < count; ++i) ev.insert(ev.end(), event.begin(), event.end());
        return ev;
    };
    constexpr uint64_t kBound = 1000;
    const struct {
        const char* name;
        Bytes file;
        bool opens;
    } cases[] = {
        {"as many events as the bound", smf(0, 1, 96, {track(cat(notes(1000), eot))}), true},
        {"one more", smf(0, 1, 96, {track(cat(notes(1001), eot))}), false},
        {"far more", smf(0, 1, 96, {track(cat(notes(50000), eot))}), false},
        {"two tracks under the bound, over it together",
         smf(1, 2, 96, {track(cat(notes(600), eot)), track(cat(notes(600), eot))}), false},
        {"controllers count as events", smf(0, 1, 96, {track(cat(cat(notes(1000), {0x00, 0xB0, 7, 90}), eot))}),
         false},
        {"the bound reached with a tempo and a time signature",
         smf(0, 1, 96, {track(cat(cat(cat(notes(998), tempo), timeSig), eot))}), true},
        {"tempo changes count as events", smf(0, 1, 96, {track(cat(cat(notes(1000), tempo), eot))}), false},
        {"time signatures count as events", smf(0, 1, 96, {track(cat(cat(notes(1000), timeSig), eot))}), false},
        {"far more tempo changes than the bound, then a note",
         smf(0, 1, 96, {track(cat(cat(repeat(tempo, 50000), notes(1)), eot))}), false},
        {"far more time signatures than the bound, then a note",
         smf(0, 1, 96, {track(cat(cat(repeat(timeSig, 50000), notes(1)), eot))}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home / "many.mid";
        testenv::writeFile(path, std::string(c.file.begin(), c.file.end()));
        MIDIFile f(path);
        f.setMaxEventCount(kBound);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, c.opens) << log;
        EXPECT_LE(f.eventCount(), kBound);
        EXPECT_LE(f.tempoMap.size() + f.timeSigMap.size(), kBound);
        if (!opened) {
            EXPECT_EQ(f.fault(), "not a Standard MIDI file, or a damaged or too large one (more than 1000 events)");
            EXPECT_NE(log.find("E:"), std::string::npos) << log;
        }
    }
}

// A track chunk of 16 MiB reaches the reader a piece at a time: the feed in
// front of it holds a few kilobytes at most, whether the read stops at the
// bound of events early in the chunk or goes through all of it.
TEST_F(MIDIFileTest, ALargeTrackIsFedWithoutHoldingIt) {
    using namespace midifix;
    constexpr size_t kTrack = 16u << 20;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    // `first`, then the event `unit` repeated to kTrack bytes or more, then `last`.
    auto fill = [&](const Bytes& first, const Bytes& unit, const Bytes& last) {
        Bytes units = unit;
        while (units.size() < kTrack) units = cat(units, units);
        return cat(cat(first, units), last);
    };
    const Bytes sysex = cat(cat({0x00, 0xF0}, vlq(1024)), cat(Bytes(1023, 0x11), {0xF7}));
    const struct {
        const char* name;
        Bytes events;
        bool opens;
    } cases[] = {
        {"notes in running status, beyond the bound", fill({0x00, 0x90, 60, 100}, {0x00, 61, 100}, eot), false},
        {"sysex events of 1 KiB, then a note", fill({}, sysex, cat({0x00, 0x90, 60, 100}, eot)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = smf(0, 1, 96, {track(c.events)});
        const std::string path = home / "large.mid";
        testenv::writeFile(path, std::string(file.begin(), file.end()));
        MIDIFile f(path);
        f.setMaxEventCount(1000);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, c.opens) << f.fault();
        EXPECT_GT(f.feedPeak(), 0u);
        EXPECT_LE(f.feedPeak(), 16u * 1024);
        EXPECT_GE(f.eventCount(), 1u);
        std::filesystem::remove(path);
    }
}

// A fault inside a file that has given notes keeps what was read: the
// complete tracks play whole, a track cut short ends where the reading
// stopped, and damage() names the fault and its track. A fault before the
// first note leaves nothing to play and refuses the file.
TEST_F(MIDIFileTest, AFileCutAfterItsFirstNotesPlaysWhatWasRead) {
    using namespace midifix;
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    // Eight beats of notes at division 96: one on each beat.
    Bytes eight;
    for (int i = 0; i < 8; ++i) {
        eight = cat(eight, {0x00, 0x90, uint8_t(60 + i), 100});
        eight = cat(eight, {0x60, 0x80, uint8_t(60 + i), 0});
    }
    const Bytes second = cat({0x00, 0xC0, 5, 0x81, 0x40, 0x90, 72, 100, 0x60, 0x80, 72, 0}, eot);
    const Bytes tempoOnly = cat({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, eot);
    const struct {
        const char* name;
        Bytes file;
        bool opens;
        double length;
        size_t events;       // in the merged track
        const char* damage;  // part of damage(), or of fault() when refused
    } cases[] = {
        {"second of two tracks cut", cut(smf(1, 2, 96, {track(cat(eight, eot)), track(second)}), 9), true, 8.0, 17,
         "only what comes before the fault plays (premature EOF in track 2)"},
        {"second track's header cut", cut(smf(1, 2, 96, {track(cat(eight, eot)), track(second)}), 16), true, 8.0,
         16, "in track 2"},
        {"format 0 cut after five beats", cut(smf(0, 1, 96, {track(cat(eight, eot))}), 4 + 24), true, 5.0, 10,
         "premature EOF in track 1"},
        {"a byte that starts no event after the notes", smf(0, 1, 96, {track(cat(eight, {0x00, 0xF4, 1, 2}))}),
         true, 8.0, 16, "unexpected byte"},
        {"two tracks cut in the first, before any note", cut(smf(1, 2, 96, {track(tempoOnly), track(second)}), 19),
         false, 0, 0, "damaged or too large one (premature EOF)"},
        {"only a program change before the cut", cut(smf(0, 1, 96, {track(second)}), 12), false, 0, 0,
         "premature EOF"},
        {"3000 random bytes after a good header", cat(smf(0, 1, 96, {}), randomBytes(3000)), false, 0, 0,
         "damaged or too large one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home / "cut.mid";
        testenv::writeFile(path, std::string(c.file.begin(), c.file.end()));
        MIDIFile f(path);
        testing::internal::CaptureStdout();
        const bool opened = f.open();
        if (opened) f.init();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, c.opens) << log;
        if (!opened) {
            EXPECT_NE(f.fault().find(c.damage), std::string::npos) << f.fault();
            continue;
        }
        EXPECT_TRUE(f.fault().empty());
        EXPECT_NE(f.damage().find(c.damage), std::string::npos) << f.damage();
        EXPECT_NE(log.find("W:"), std::string::npos) << "the log names the fault: " << log;
        EXPECT_NE(log.find(f.damage()), std::string::npos) << log;
        EXPECT_DOUBLE_EQ(f.length, c.length);
        EXPECT_EQ(f.mergedTrack.events.size(), c.events);
    }
}

}  // namespace
