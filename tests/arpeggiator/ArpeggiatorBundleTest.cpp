// The built arpeggiator bundle: its exports and listing, loading again
// after unloading, kelt-host effect with a chord from a MIDI file, and a
// seeded random run under the host's checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "testhosts/PluginHost.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;

std::string tool() { return std::string(KELT_BIN_DIR) + "/kelt-host"; }
std::string bundlePath() { return std::string(KELT_LIB_DIR) + "/arpeggiator.so"; }
constexpr const char* kId = "com.Vantor.Arpeggiator";

TEST(ArpeggiatorBundle, ExportsListingAndReload) {
    const auto syms = testenv::run("nm -D --defined-only " + bundlePath(), testenv::Collect::OutputOnly);
    ASSERT_EQ(syms.status, 0);
    std::istringstream lines(syms.output);
    std::vector<std::string> names;
    // The symbol name is the text after the last space of an nm line. A line without a space is
    // kept whole, because npos + 1 wraps to 0.
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    // The whole list is compared, so an additional exported symbol fails the test just as a
    // missing one does. The expected names must stay in sorted order to match the sorted output.
    EXPECT_EQ(names, (std::vector<std::string>{"deleteInstance", "fillKeltPluginInfo", "getNumKeltPlugins",
                                               "newInstance"}));

    const auto listing = testenv::run(tool() + " list " + bundlePath(), testenv::Collect::OutputOnly);
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "0\tcom.Vantor.Arpeggiator\tArpeggiator\tVantor > Arpeggiator\n");

    // The effect is declared after the bundle and so is destroyed before it at the end of each
    // round. The second round then opens the same path again.
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto b = platform::PluginBundle::open(bundlePath(), error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(b->count(), 1);
        // This id differs from the real one only in its lower-case v.
        EXPECT_EQ(b->newInstance("com.vantor.arpeggiator", nullptr), nullptr);  // exact comparison
        platform::PluginListing l;
        // With a count of 1 the only valid index is 0, so index 1 is the first that must be
        // refused.
        EXPECT_FALSE(b->describe(1, l));
        auto fx = platform::EffectInstance::create(*b, kId, nullptr, error);
        ASSERT_TRUE(fx) << error;
        EXPECT_EQ(fx->numMIDIIns(), 1);
        EXPECT_EQ(fx->numMIDIOuts(), 1);
        EXPECT_EQ(fx->numAudioOuts(), 0);
        EXPECT_TRUE(fx->capableOf(4));
        EXPECT_FALSE(fx->capableOf(5));
    }
}

// A format-0 Standard MIDI File at 120 BPM, 480 ticks a quarter: the given
// notes start together at tick 0 and end after `quarters`.
void writeChord(const std::string& path, const std::vector<int>& notes, int quarters) {
    // Writes a MIDI variable-length number: seven bits a byte, high bit set on all but the last.
    // The groups come out lowest first, so they are stored in b and pushed in reverse. For 1920
    // ticks, b gets 0x00 and then 0x8F, and the file gets 0x8F 0x00. Five bytes are enough for a
    // 32-bit value.
    auto vlq = [](std::vector<unsigned char>& v, unsigned n) {
        unsigned char b[5];
        int k = 0;
        b[k++] = n & 0x7F;
        while (n >>= 7) b[k++] = static_cast<unsigned char>((n & 0x7F) | 0x80);
        while (k) v.push_back(b[--k]);
    };
    // The track body is built first, because the chunk header in front of it must state its
    // length.
    std::vector<unsigned char> t;
    vlq(t, 0);
    t.insert(t.end(), {0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 500000 us a quarter
    for (int n : notes) {
        vlq(t, 0);
        t.insert(t.end(), {0x90, static_cast<unsigned char>(n), 100});
    }
    for (size_t i = 0; i < notes.size(); ++i) {
        // Delta times count from the previous event, so only the first note-off carries the wait.
        // The zeros after it make the other notes end at the same tick.
        vlq(t, i == 0 ? 480u * quarters : 0u);
        t.insert(t.end(), {0x80, static_cast<unsigned char>(notes[i]), 0});
    }
    vlq(t, 0);
    t.insert(t.end(), {0xFF, 0x2F, 0});
    // The header says format 0, one track and a division of 0x01E0, which is 480 ticks a quarter.
    std::vector<unsigned char> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const uint32_t len = static_cast<uint32_t>(t.size());
    // The chunk length is written high byte first, as MIDI files require, whatever the byte order
    // of the machine.
    f.insert(f.end(), {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                       static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)});
    f.insert(f.end(), t.begin(), t.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                static_cast<std::streamsize>(f.size()));
}

TEST(ArpeggiatorBundle, KeltHostPlaysAChordFromAMidiFile) {
    testenv::ScopedHome home;
    const std::string mid = home / "chord.mid";
    // Four quarters at 120 BPM last 2 seconds, longer than the 1.5 seconds rendered, so the chord
    // is held throughout.
    writeChord(mid, {60, 64, 67}, 4);
    // Both block sizes must give the same frames, so a step that falls inside a block may not move
    // to its edge.
    for (const char* block : {"256", "1000"}) {
        // Parameter 2 (step) 0.25 and 4 (gate) 0.1, then 15 switches it on.
        const auto run = testenv::run(tool() + " effect " + bundlePath() + " " + kId + " --midi " + mid +
                                          " --cc 0:2:0.25 --cc 0:4:0.1 --cc 0:15:1 --seconds 1.5 --block " + block,
                                      testenv::Collect::OutputOnly);
        const std::string& out = run.output;
        EXPECT_EQ(run.status, 0) << out;
        std::istringstream lines(out);
        std::vector<long long> onFrames, offFrames;
        std::vector<int> onNotes;
        for (std::string line; std::getline(lines, line);) {
            long long frame;
            char status[8];
            int data1;
            double value;
            // The width 7 leaves room for the terminator in status. Requiring all four fields
            // makes any other line in the output fail the test.
            ASSERT_EQ(std::sscanf(line.c_str(), "%lld\t%7s\t%d\t%lf", &frame, status, &data1, &value), 4) << line;
            if (std::string(status) == "0x90") {
                onFrames.push_back(frame);
                onNotes.push_back(data1);
            } else if (std::string(status) == "0x80") {
                offFrames.push_back(frame);
            }
        }
        // Without a minimum, a run that printed no notes would pass, since the loop below would
        // have nothing to check. Steps of 5512.5 samples fit 12 times into 1.5 seconds at 44100
        // Hz, so 10 leaves some slack.
        ASSERT_GE(onFrames.size(), 10u) << out;
        for (size_t k = 0; k < onFrames.size(); ++k) {
            SCOPED_TRACE(k);
            // A step is a quarter of a 22050-sample beat, or 5512.5 samples. Each position is
            // computed from k and rounded down only at the end, so halves don't accumulate as
            // drift: the first onsets are 0, 5512, 11025 and 16537.
            EXPECT_EQ(onFrames[k], static_cast<long long>(std::floor(k * 5512.5)));
            const int order[3] = {60, 64, 67};
            // The arpeggio runs upwards through the chord and starts again at 60 after every third
            // note.
            EXPECT_EQ(onNotes[k], order[k % 3]);
            if (k < offFrames.size()) {
                // A note lasts 4961.25 samples, nine tenths of a step, so it ends before the next
                // begins and the k-th note-off belongs to the k-th note-on. For k = 1 the end is
                // 10473.75, rounded down to 10473.
                EXPECT_EQ(offFrames[k], static_cast<long long>(std::floor(k * 5512.5 + 4961.25)));
            }
        }
    }
}

// Random controllers (NaN, infinities, huge values and plausible ones on the
// plug-in's numbers), random option strings, block sizes 0, 1 and odd: the
// host finds no fault and every output event lies in its block.
TEST(ArpeggiatorBundle, SeededRandomRunFindsNoFault) {
    std::string error;
    auto b = platform::PluginBundle::open(bundlePath(), error);
    ASSERT_TRUE(b) << error;
    // The fixed seed makes a failure repeatable. Every choice below draws from this one generator,
    // so adding, removing or reordering a draw changes all the cases after it.
    std::mt19937 rng(20261217);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 1.0e10f, -1.0f, 0.0f,
                              1.0f, 2.0f, 9.0f, 130.0f};
    // Besides no options and empty ones, these hold ranges beyond 0 to 127, offsets at both limits
    // of a 32-bit int and a string of bare separators.
    const char* options[] = {nullptr, "", "low:0|high:127|", "low:200|high:-3|", "p_offset:2147483647|active:9|",
                             "p_offset:-2147483648|active:2147483647|", "active:15|low:30|high:90|", "|||:::|"};
    auto in = std::make_unique<sdk::HDMIDIEvents>();
    auto out = std::make_unique<sdk::HDMIDIEvents>();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Each round gets a new effect from the same open bundle, so the faults reported at its
        // end belong to that round alone.
        auto fx = platform::EffectInstance::create(*b, kId, nullptr, error);
        ASSERT_TRUE(fx) << error;
        fx->init(options[rng() % (sizeof options / sizeof *options)]);
        const int maxBlock = 1 + static_cast<int>(rng() % 700);
        fx->setDSPInfo(rng() % 2 ? 44100 : 192000, maxBlock);
        fx->start();
        sdk::SyncInfo sync{};
        for (int blockNo = 0; blockNo < 200; ++blockNo) {
            const int pick = static_cast<int>(rng() % 4);
            const int frames = pick == 0 ? 0 : pick == 1 ? 1 : static_cast<int>(rng() % (maxBlock + 1)) | 1;
            const int n = static_cast<int>(rng() % 12);
            in->numEvents = 0;
            for (int k = 0; k < n; ++k) {
                sdk::HDMIDIEvent& e = in->events[in->numEvents++];
                e = sdk::HDMIDIEvent{};
                const int kind = static_cast<int>(rng() % 4);
                // Kinds 0 and 3 are both controllers, so about half the events are. Kind 3 differs
                // in the next line, where its number may be any int.
                e.status = kind == 0 ? 0xB0 : kind == 1 ? 0x90 : kind == 2 ? 0x80 : 0xB0;
                // The plausible numbers run from -6 to 133, just past both ends of the MIDI range.
                e.data1 = kind == 3 ? static_cast<int>(rng()) : static_cast<int>(rng() % 140) - 6;
                e.value = rng() % 3 ? specials[rng() % (sizeof specials / sizeof *specials)]
                                    : std::uniform_real_distribution<float>(0, 2)(rng);
                // Four times in five the offset lies between 0 and the frame count inclusive, so
                // it can fall one past the last sample. Otherwise it is an arbitrary int, often
                // negative or far outside the block.
                e.frameOffset = rng() % 5 ? static_cast<int>(rng() % (frames + 1)) : static_cast<int>(rng());
            }
            // The tempo comes from the same extremes, so it may be NaN, infinite, zero or
            // negative. About half the calls pass no transport record at all.
            sync.tempo = specials[rng() % (sizeof specials / sizeof *specials)];
            for (int c = 0; c < fx->channelCount(); ++c) std::fill(fx->channel(c), fx->channel(c) + frames, 0.0f);
            fx->process(frames, in.get(), out.get(), rng() % 2 ? &sync : nullptr);
        }
        fx->stop();
        // Faults gather over the 200 blocks and are reported together, one failure a line, with
        // the round number from the trace.
        for (const auto& line : fx->violations().describe(kId)) ADD_FAILURE() << line;
    }
}

}  // namespace
