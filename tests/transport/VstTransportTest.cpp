// The host's time information into the transport record and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vst/VstTransport.h"
#include "transport/TransportInfo.h"

using namespace vantor;

namespace {

// Feeds hand-made host time structures into the transport record and checks which fields arrive,
// where the bar start comes from and what is printed. hostTime zeroes the structure and sets the
// main fields whether or not the flags declare them valid, so a test can see an unflagged value
// being ignored. The record and the warned flag live across calls: the bar start left by one call
// decides whether the host's next one is believed, and warned silences repeats, so the call order
// inside a test matters. The last tests cover the way back and the bar count taken straight from
// the host structure.
VstTimeInfo hostTime(double ppq, double tempo, int num, int den, VstInt32 flags) {
    VstTimeInfo t;
    std::memset(&t, 0, sizeof t);
    t.samplePos = 4096;
    t.sampleRate = 44100;
    t.ppqPos = ppq;
    t.tempo = tempo;
    t.timeSigNumerator = num;
    t.timeSigDenominator = den;
    t.flags = flags;
    return t;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Enough for the bar start to be computed from position and time signature, while the host's own
// bar start is not declared valid.
constexpr VstInt32 kPlayingWithoutBars = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;

}  // namespace

TEST(VstTransport, FieldsWithoutTheirFlagKeepTheirValues) {
    QESyncInfo s;
    resetTransportInfo(&s);
    s.nanoSeconds = 5;
    s.loopStartPos = 1;
    s.loopEndPos = 2;
    s.smpteOffset = 3;
    s.samplesToNextClock = 4;
    // This flag is a transport state and declares no field valid, so loopActive must change while
    // the loop positions stay. Every host value differs from the record's, such as 50 against 5,
    // to make a wrong copy visible.
    VstTimeInfo t = hostTime(9.0, 77.0, 3, 4, kVstTransportCycleActive);
    t.nanoSeconds = 50;
    t.cycleStartPos = 10;
    t.cycleEndPos = 20;
    t.smpteOffset = 30;
    t.samplesToNextClock = 40;
    bool warned = true;
    transportFromTimeInfo(&t, &s, &warned);
    // Position in samples and sample rate have no validity flag and are taken every time.
    EXPECT_EQ(s.samplePos, 4096.0);
    EXPECT_EQ(s.sampleRate, 44100.0);
    EXPECT_EQ(s.ppqPos, 0.0);
    EXPECT_EQ(s.tempo, 120.0);
    EXPECT_EQ(s.timeSigNumerator, 4);
    EXPECT_EQ(s.nanoSeconds, 5.0);
    EXPECT_EQ(s.loopStartPos, 1.0);
    EXPECT_EQ(s.smpteOffset, 3);
    EXPECT_EQ(s.samplesToNextClock, 4);
    EXPECT_EQ(s.playing, 0);
    EXPECT_EQ(s.loopActive, 1);

    t.flags = 0xFF07;  // every validity flag and every transport flag
    transportFromTimeInfo(&t, &s, &warned);
    EXPECT_EQ(s.ppqPos, 9.0);
    EXPECT_EQ(s.tempo, 77.0);
    EXPECT_EQ(s.timeSigNumerator, 3);
    EXPECT_EQ(s.nanoSeconds, 50.0);
    EXPECT_EQ(s.loopEndPos, 20.0);
    EXPECT_EQ(s.smpteOffset, 30);
    EXPECT_EQ(s.samplesToNextClock, 40);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.transportChanged, 1);
}

TEST(VstTransport, BarStartWithoutBarsIsComputedAndWarnedOnce) {
    QESyncInfo s;
    resetTransportInfo(&s);
    bool warned = false;
    VstTimeInfo t = hostTime(7.0, 120.0, 6, 8, kPlayingWithoutBars);
    testing::internal::CaptureStdout();
    transportFromTimeInfo(&t, &s, &warned);
    // A 6/8 bar is 3 quarter notes: 7.0 lies in the bar from 6, and 9.5 below in the one from 9.
    // The second call finds warned already set and prints nothing.
    EXPECT_EQ(s.barStartPos, 6.0);
    t.ppqPos = 9.5;
    transportFromTimeInfo(&t, &s, &warned);
    EXPECT_EQ(s.barStartPos, 9.0);
    std::string once = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(once, "E:"), 1) << once;
    EXPECT_EQ(countOf(once, "kVstBarsValid NOT SET ! Compensating, but NO time signatures changes can occur"), 1);
    EXPECT_TRUE(warned);

    // Cleared (as a suspend does), the warning comes once more.
    warned = false;
    testing::internal::CaptureStdout();
    transportFromTimeInfo(&t, &s, &warned);
    transportFromTimeInfo(&t, &s, &warned);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), "kVstBarsValid NOT SET"), 1);
}

TEST(VstTransport, HostBarStartIsTakenWhenPlausible) {
    QESyncInfo s;
    resetTransportInfo(&s);
    bool warned = false;
    VstTimeInfo t = hostTime(5.0, 120.0, 4, 4, kPlayingWithoutBars | kVstBarsValid);
    t.barStartPos = 4.0;
    testing::internal::CaptureStdout();
    // 5 <= 0 + 4 fails against the record's previous bar start: computed, warned.
    transportFromTimeInfo(&t, &s, &warned);
    EXPECT_EQ(s.barStartPos, 4.0);
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(first, "kVstBarsValid is set but its NOT RIGHT!"), 1) << first;
    // The message shows the record's old bar start, 0, not the host's 4. It is what proves the
    // path taken, because the computed start is 4 as well.
    EXPECT_EQ(countOf(first, "in more details, sync->ppqPos:5 and sync->barStartPos:0"), 1) << first;
    // Now the host's value is taken as it stands.
    t.ppqPos = 6.0;
    // 6 <= 4 + 4 now holds. 5.5 is no multiple of 4, so it can only be the host's value; computing
    // would give 4.
    t.barStartPos = 5.5;
    testing::internal::CaptureStdout();
    transportFromTimeInfo(&t, &s, &warned);
    EXPECT_EQ(s.barStartPos, 5.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(VstTransport, BarStartThatCannotBeComputedKeepsItsValue) {
    // The bar length num * 4 / den becomes 0, infinity and NaN in turn. The 12 set beforehand must
    // survive all three.
    for (auto [num, den] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
        QESyncInfo s;
        resetTransportInfo(&s);
        s.barStartPos = 12.0;
        bool warned = true;
        VstTimeInfo t = hostTime(13.0, 120.0, num, den, kPlayingWithoutBars);
        transportFromTimeInfo(&t, &s, &warned);
        EXPECT_EQ(s.barStartPos, 12.0) << num << "/" << den;
    }
    QESyncInfo s;
    resetTransportInfo(&s);
    s.barStartPos = 12.0;
    bool warned = true;
    // 1e15 / 4 is a bar number far beyond 32 bits, so nothing is computed here either.
    VstTimeInfo far = hostTime(1e15, 120.0, 4, 4, kPlayingWithoutBars);
    transportFromTimeInfo(&far, &s, &warned);
    EXPECT_EQ(s.barStartPos, 12.0);
}

TEST(VstTransport, RoundTripGivesTheCopiedFieldsBack) {
    QESyncInfo s;
    resetTransportInfo(&s);
    s.samplePos = 88200;
    s.sampleRate = 48000;
    s.nanoSeconds = 1.5e9;
    s.ppqPos = 13.25;
    s.tempo = 97.5;
    s.barStartPos = 12;
    s.loopStartPos = 8;
    s.loopEndPos = 16;
    s.timeSigNumerator = 3;
    s.timeSigDenominator = 4;
    s.samplesToNextClock = 17;
    s.smpteOffset = 5;
    s.playing = 1;
    s.loopActive = 1;
    s.transportChanged = 0;

    VstTimeInfo t;
    // With this fill, the zeros expected below in the SMPTE fields must have been written by the
    // call, even though the record's offset is 5.
    std::memset(&t, 0xCD, sizeof t);
    timeInfoFromTransport(&s, &t);
    // 0x3F00 declares nanoseconds, position, tempo, bars, cycle and time signature valid. The
    // SMPTE and clock bits, 0x4000 and 0x8000, stay clear.
    EXPECT_EQ(t.flags, 0x3F00 | kVstTransportPlaying | kVstTransportCycleActive);
    EXPECT_EQ(t.smpteOffset, 0);
    EXPECT_EQ(t.smpteFrameRate, 0);

    QESyncInfo back;
    resetTransportInfo(&back);
    bool warned = true;
    transportFromTimeInfo(&t, &back, &warned);
    EXPECT_EQ(back.samplePos, s.samplePos);
    EXPECT_EQ(back.sampleRate, s.sampleRate);
    EXPECT_EQ(back.nanoSeconds, s.nanoSeconds);
    EXPECT_EQ(back.ppqPos, s.ppqPos);
    EXPECT_EQ(back.tempo, s.tempo);
    EXPECT_EQ(back.loopStartPos, s.loopStartPos);
    EXPECT_EQ(back.loopEndPos, s.loopEndPos);
    EXPECT_EQ(back.timeSigNumerator, s.timeSigNumerator);
    EXPECT_EQ(back.timeSigDenominator, s.timeSigDenominator);
    // The clock offset is copied but not flagged valid: the record keeps its own.
    EXPECT_EQ(t.samplesToNextClock, 17);
    EXPECT_EQ(back.samplesToNextClock, 0);
    EXPECT_EQ(back.playing, 1);
    EXPECT_EQ(back.loopActive, 1);
    EXPECT_EQ(back.transportChanged, 0);
    // The bar start too, once the record's previous bar start allows it.
    transportFromTimeInfo(&t, &back, &warned);
    EXPECT_EQ(back.barStartPos, s.barStartPos);
}

TEST(VstTransport, SamplesToNextBarFromTimeInfo) {
    struct Row {
        const char* what;
        VstTimeInfo t;
        int64_t expected;
    };
    VstTimeInfo bars = hostTime(3.5, 120.0, 4, 4, kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid);
    VstTimeInfo threeQuarter = hostTime(3.5, 120.0, 3, 4, kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid);
    VstTimeInfo sixEight = hostTime(3.5, 120.0, 6, 8, kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid);
    // The position 3.5 is present but not flagged, so it must not be used: it would give 11025,
    // while counting from 0 sits on a bar start and gives 0.
    VstTimeInfo noPosition = hostTime(3.5, 120.0, 4, 4, kVstTempoValid);
    // An unflagged tempo has no fallback either: the 120 in the structure is ignored and the
    // answer is 0.
    VstTimeInfo noTempo = hostTime(3.5, 120.0, 4, 4, kVstPpqPosValid);
    VstTimeInfo zeroTempo = hostTime(3.5, 0.0, 4, 4, kVstTempoValid | kVstPpqPosValid);
    VstTimeInfo far = hostTime(1e300, 120.0, 4, 4, kVstTempoValid | kVstPpqPosValid);
    // The numerator alone is the bar length: 3/4 and 6/8 at 3.5 with the bar
    // at 0 are 2.5 quarter notes from the next bar (one bar up for 3/4).
    const Row rows[] = {
        {"4/4 at 3.5", bars, 11025},
        {"3/4: three quarter notes a bar", threeQuarter, 55125},
        {"6/8: six quarter notes a bar", sixEight, 55125},
        {"no position counts from 0", noPosition, 0},
        {"no tempo", noTempo, 0},
        {"tempo 0", zeroTempo, 0},
        {"far position", far, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int64_t n = samplesToNextBarFromTimeInfo(&row.t);
        if (row.expected >= 0)
            EXPECT_EQ(n, row.expected);
        else
            EXPECT_GE(n, 0);
    }
    EXPECT_EQ(samplesToNextBarFromTimeInfo(nullptr), 0);
}
