// The arpeggiator's held list, walk and clock, judged by the note events the
// plug-in sends: one table of situations, each with its expected events at
// absolute sample positions, run at several block splits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArpHarness.h"

namespace {

using arptest::In;
using arptest::Out;

constexpr int ON = 0x90;
constexpr int OFF = 0x80;
constexpr int CC = 0xB0;
constexpr float V = 0.8f;  // velocity of every key in the table

// Parameters go in at frame 0 before the keys; the last one switches the
// arpeggiator on (parameter 15).
std::vector<In> params(std::vector<std::pair<int, float>> p, int offset = 0) {
    // Parameter i becomes controller offset + i, so the offset must match the p_offset of the
    // run's init string. Pairs are sent in the order given, which the row that switches sync on
    // and off again depends on.
    std::vector<In> v;
    for (auto [i, value] : p) v.push_back({0, CC, offset + i, value});
    v.push_back({0, CC, offset + 15, 1.0f});
    return v;
}

// At one frame the order of the list is the order of playing; the "as played" row relies on it.
std::vector<In> keys(std::vector<int> notes, long long frame = 0) {
    std::vector<In> v;
    for (int n : notes) v.push_back({frame, ON, n, V});
    return v;
}

// Appends and does not sort. With params on the left, the switch comes before the keys of the same
// frame, so the arpeggiator is already on when they arrive.
std::vector<In> operator+(std::vector<In> a, const std::vector<In>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Note i is paired with frames[i], so frames needs at least as many entries as notes. kSteps has
// nine, just enough for the longest row.
std::vector<Out> ons(std::vector<int> notes, std::vector<long long> frames) {
    std::vector<Out> v;
    for (size_t i = 0; i < notes.size(); ++i) v.push_back({frames[i], ON, notes[i], V});
    return v;
}

// The two ends of a random source's range, fixed so that the random modes give one predictable
// walk.
int zeroSource() { return 0; }
int maxSource() { return 2147483647; }

// 120 BPM at 44100 Hz: 22050 samples per quarter note; a step of 0.25 is
// 5512.5 samples; with gate 0.1 a note sounds 4961.25 and rests 551.25.
const std::vector<long long> kSteps = {0, 5512, 11025, 16537, 22050, 27562, 33075, 38587, 44100};

// One situation: the settings and input of a run, its length in samples, and how strictly its note
// events are compared.
struct Row {
    const char* name;
    arptest::RunSettings settings;
    std::vector<In> input;
    long long length;
    bool onsOnly;          // compare note-ons only
    bool splitInvariant;   // the same absolute times at every block split
    std::vector<Out> expected;  // the first events of the run (all of them when `exact`)
    bool exact = false;
};

std::vector<Row> rows() {
    std::vector<Row> r;
    arptest::RunSettings plain;
    r.push_back({"up, step 0.25, gate 0.1", plain, params({}) + keys({60, 64, 67}), 20000, false, true,
                 {{0, ON, 60, V}, {4961, OFF, 60, 0}, {5512, ON, 64, V}, {10473, OFF, 64, 0}, {11025, ON, 67, V},
                  {15986, OFF, 67, 0}, {16537, ON, 60, V}}});
    r.push_back({"down", plain, params({{0, 1}}) + keys({60, 64, 67}), 20000, true, true,
                 ons({67, 64, 60, 67}, kSteps)});
    // Four steps make a round, 60 64 67 64, as neither end is struck twice; the repeat variant
    // below takes six.
    r.push_back({"up-down: end notes once", plain, params({{0, 2}}) + keys({60, 64, 67}), 40000, true, true,
                 ons({60, 64, 67, 64, 60, 64, 67}, kSteps)});
    r.push_back({"up-down repeat: end notes twice", plain, params({{0, 3}}) + keys({60, 64, 67}), 50000, true, true,
                 ons({60, 64, 67, 67, 64, 60, 60, 64, 67}, kSteps)});
    r.push_back({"down-up", plain, params({{0, 4}}) + keys({60, 64, 67}), 40000, true, true,
                 ons({67, 64, 60, 64, 67, 64, 60}, kSteps)});
    r.push_back({"as played", plain, params({{0, 6}}) + keys({64, 60, 67}), 20000, true, true,
                 ons({64, 60, 67, 64}, kSteps)});
    arptest::RunSettings zero;
    zero.random = zeroSource;
    // A source stuck at 0 keeps asking for the same key, so the rule against repeats has to move
    // off it each time: 60 and 64 alternate.
    r.push_back({"random without repeat, source fixed at 0", zero, params({{0, 7}}) + keys({60, 64, 67}), 20000, true,
                 true, ons({60, 64, 60, 64}, kSteps)});
    // With one key there is no other to move to. The walk must sound it again and not search for a
    // different one.
    r.push_back({"random without repeat, one key", zero, params({{0, 7}, {10, 1}}) + keys({62}), 20000, true, true,
                 ons({62, 62, 62, 62}, kSteps)});
    arptest::RunSettings top;
    top.random = maxSource;
    // The largest source value has to land on the last key, 67, and not past the end of the list.
    // The first note is 60 here as well, so the source shows from the second step on.
    r.push_back({"random, source at its largest value", top, params({{0, 8}}) + keys({60, 64, 67}), 20000, true, true,
                 ons({60, 67, 67, 67}, kSteps)});
    arptest::RunSettings bound72;
    bound72.init = "low:0|high:72|";
    // The second copy would be 84, above the bound. Its step still sounds, as 72, so the round
    // stays three steps long.
    r.push_back({"two octave copies under high bound 72", bound72, params({{6, 2}}) + keys({60}), 20000, true, true,
                 ons({60, 72, 72, 60}, kSteps)});
    // The copies follow the whole chord and not each key: 60 64 72 76, not 60 72 64 76.
    r.push_back({"one octave copy", plain, params({{6, 1}}) + keys({60, 64}), 20000, true, true,
                 ons({60, 64, 72, 76}, kSteps)});
    // The long step is 5512.5 x 1.25 = 6890.625 and the short one 5512.5 x 0.75 = 4134.375.
    // Together they are still 11025, so swing does not drift. The gate scales with each step: the
    // first note sounds 0.9 x 6890.625 = 6201.56.
    r.push_back({"swing 0.5: long step first", plain, params({{14, 0.5f}}) + keys({60, 64, 67}), 18000, false, true,
                 {{0, ON, 60, V}, {6201, OFF, 60, 0}, {6890, ON, 64, V}, {10611, OFF, 64, 0}, {11025, ON, 67, V},
                  {17226, OFF, 67, 0}, {17915, ON, 60, V}}});
    // The whole chord fits into one step: 5512.5 / 4 = 1378.125 samples a note, of which 90
    // percent, 1240.3, sound.
    r.push_back({"sequence-based: four keys share a step", plain, params({{8, 1}}) + keys({60, 62, 64, 65}), 5000,
                 false, true,
                 {{0, ON, 60, V}, {1240, OFF, 60, 0}, {1378, ON, 62, V}, {2618, OFF, 62, 0}, {2756, ON, 64, V}}});
    // The gate does not cut a lone key here; its note-off comes from the key's release. The exact
    // comparison proves that it is not struck again in between.
    r.push_back({"one key without repeat sustains until released", plain,
                 params({}) + keys({60}) + std::vector<In>{{30000, OFF, 60, 0}}, 40000, false, true,
                 {{0, ON, 60, V}, {30000, OFF, 60, 0}}, true});
    r.push_back({"one key with repeat", plain, params({{10, 1}}) + keys({60}), 12000, true, true,
                 ons({60, 60, 60}, kSteps)});
    // At 7000 note 64 is sounding, yet all three held keys get a note-off, from the last to the
    // first. Nothing follows up to 30000, so the held list is empty as well.
    r.push_back({"controller 123 ends every note at its frame", plain,
                 params({}) + keys({60, 64, 67}) + std::vector<In>{{7000, CC, 123, 0}}, 30000, false, true,
                 {{0, ON, 60, V}, {4961, OFF, 60, 0}, {5512, ON, 64, V}, {7000, OFF, 67, 0}, {7000, OFF, 64, 0},
                  {7000, OFF, 60, 0}},
                 true});
    arptest::RunSettings bounds;
    bounds.init = "low:60|high:64|";
    // The bounds are inclusive: 60 and 64 are arpeggiated, while 59 and 65 go straight through and
    // come out ahead of the clock's first note. They have no note-off because none was sent.
    r.push_back({"keys outside the bounds pass", bounds, params({}) + keys({59, 60, 64, 65}), 6000, false, true,
                 {{0, ON, 59, V}, {0, ON, 65, V}, {0, ON, 60, V}, {4961, OFF, 60, 0}, {5512, ON, 64, V}}});
    arptest::RunSettings host60;
    host60.hostTempo = 60;
    // The host's tempo reaches the clock from the block after the one that
    // switches sync on (a step already running keeps its musical length), so
    // the keys come after the longest block.
    r.push_back({"synchronised: the host's tempo", host60, params({{9, 1}}) + keys({60, 64}, 5000), 30000, true, true,
                 ons({60, 64, 60}, {5000, 16025, 27050})});
    // 140 BPM gives 18900 samples per quarter note and 4725 per step: 1000 + 4725 = 5725. At the
    // host's 60 the second note would not come before 12025.
    r.push_back({"sync off restores the tempo of parameter 5", host60,
                 params({{5, 140}, {9, 1}, {9, 0}}) + keys({60, 64}, 1000), 12000, true, true,
                 ons({60, 64, 60}, {1000, 5725, 10450})});
    // The chord window (1/32 s) closes at the first call that runs past it,
    // so the pass starts at a block boundary: block 256 here.
    r.push_back({"play once: the chord once through, then wait", plain,
                 params({{1, 1}}) + keys({60}, 0) + keys({64}, 100) + keys({67}, 200), 40000, false, false,
                 {{1536, ON, 60, V}, {6497, OFF, 60, 0}, {7048, ON, 64, V}, {12009, OFF, 64, 0}, {12561, ON, 67, V},
                  {17522, OFF, 67, 0}},
                 true});
    // Note 67 has no note-off at 17522 as it has in the row above. The releases of 60 and 64 send
    // nothing, because their notes ended long before.
    r.push_back({"latch: the last note sounds until its key is released", plain,
                 params({{1, 2}}) + keys({60}, 0) + keys({64}, 100) + keys({67}, 200) +
                     std::vector<In>{{30000, OFF, 60, 0}, {30001, OFF, 64, 0}, {30002, OFF, 67, 0}},
                 40000, false, false,
                 {{1536, ON, 60, V}, {6497, OFF, 60, 0}, {7048, ON, 64, V}, {12009, OFF, 64, 0}, {12561, ON, 67, V},
                  {30002, OFF, 67, 0}},
                 true});
    // Changes while keys are held.
    r.push_back({"octave copies added while held join after the keys", plain,
                 params({}) + keys({60, 64}) + std::vector<In>{{6000, CC, 6, 1}}, 34000, true, true,
                 ons({60, 64, 60, 64, 72, 76, 60}, kSteps)});
    // Note 72 is sounding when its copy is removed; without its note-off at 10473 it would hang.
    // After that 60 is the only note left and sustains, so no event follows 11025.
    r.push_back({"octave copies removed while held: the sounding copy still ends", plain,
                 params({{6, 2}}) + keys({60}) + std::vector<In>{{6000, CC, 6, 0}}, 30000, false, true,
                 {{0, ON, 60, V}, {4961, OFF, 60, 0}, {5512, ON, 72, V}, {10473, OFF, 72, 0}, {11025, ON, 60, V}},
                 true});
    // The change reaches keys that are already held: 64 drops from 0.9 to 0.5 the next time it
    // sounds.
    r.push_back({"velocity mode 1 while held: the first key's velocity", plain,
                 params({}) + std::vector<In>{{0, ON, 60, 0.5f}, {0, ON, 64, 0.9f}, {6000, CC, 7, 1}}, 17000, true,
                 true, {{0, ON, 60, 0.5f}, {5512, ON, 64, 0.9f}, {11025, ON, 60, 0.5f}, {16537, ON, 64, 0.5f}}, true});
    // The keys are struck at 0.3 and 0.6 and not at V, which is 0.8 itself and would hide the
    // change.
    r.push_back({"velocity mode 2 while held: 0.8 for every note", plain,
                 params({}) + std::vector<In>{{0, ON, 60, 0.3f}, {0, ON, 64, 0.6f}, {6000, CC, 7, 2}}, 17000, true,
                 true, {{0, ON, 60, 0.3f}, {5512, ON, 64, 0.6f}, {11025, ON, 60, 0.8f}, {16537, ON, 64, 0.8f}}, true});
    // Halving the tempo 2000 samples into a note: the 2961.25 samples left of
    // it and its 551.25-sample rest double (off at 7922.5, next on at 9025);
    // later steps are twice as long.
    r.push_back({"tempo halved mid-step keeps the step's musical length", plain,
                 params({}) + keys({60, 64}) + std::vector<In>{{2000, CC, 5, 60}}, 21000, false, true,
                 {{0, ON, 60, V}, {7922, OFF, 60, 0}, {9025, ON, 64, V}, {18947, OFF, 64, 0}, {20050, ON, 60, V}},
                 true});
    return r;
}

std::vector<Out> notesOf(const arptest::RunResult& res, bool onsOnly) {
    std::vector<Out> v;
    for (const Out& o : res.notes)
        if (!onsOnly || o.status == ON) v.push_back(o);
    return v;
}

// Runs each row at several block sizes, since a note must land on the same sample wherever the
// blocks are cut. 37 cuts every note and rest into many calls, while 4096 puts several
// sequence-based notes into one.
TEST(Arpeggiator, EventsAtTheirSamples) {
    for (const Row& row : rows()) {
        for (int block : {256, 1000, 37, 4096}) {
            // Times that depend on block boundaries are written down for 256 alone.
            if (!row.splitInvariant && block != 256) continue;
            SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
            const auto res = arptest::run(row.settings, row.input, row.length, block);
            EXPECT_TRUE(res.framesInBlock);
            std::vector<Out> got = notesOf(res, row.onsOnly);
            // Only surplus events are cut off. A run that gives too few keeps its shorter list and
            // fails the comparison.
            if (!row.exact && got.size() > row.expected.size()) got.resize(row.expected.size());
            EXPECT_EQ(got, row.expected);
        }
    }
}

// --- the class directly ---

TEST(Arpeggiator, IdsSkip1024WhileTheListNeverEmpties) {
    vantor::Arpeggiator a;
    a.setActive(true);
    a.addElem(0, 1.0f);  // held throughout: id 0
    // 1023 rounds use up the ids 1 to 1023 one after another. The next in line would be 1024, so
    // the key added afterwards must get 1025.
    for (int k = 1; k < 1024; ++k) {
        a.addElem(1, 1.0f);  // ids 1 .. 1023
        ASSERT_TRUE(a.removeElem(1, 0));
    }
    a.addElem(2, 1.0f);
    ASSERT_EQ(a.heldCount(), 2u);
    EXPECT_EQ(a.heldAt(1).getId(), 1025u);
}

// Octave copies are entries of the held list too, placed behind the keys. A copy goes with its key
// even if it lies inside the new bounds itself, as 72 does in the first row.
TEST(Arpeggiator, BoundsChangedWhileKeysAreHeld) {
    struct Row {
        int octaves;
        std::vector<int> keys;
        int low, high;
        std::vector<int> held;  // in list order after the change
    };
    const Row rows[] = {
        {1, {60, 64, 67}, 64, 127, {64, 67, 76, 79}},  // 60 leaves with its copy 72
        {0, {60, 64, 67}, 65, 127, {67}},
        {2, {60, 64}, 61, 127, {64, 76, 88}},
        {1, {60, 64, 67}, 0, 70, {60, 64, 67}},        // copies above the new high bound leave
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.low) + ".." + std::to_string(row.high));
        vantor::Arpeggiator a;
        a.setActive(true);
        a.setOctaveRange(row.octaves);
        for (int n : row.keys) a.addElem(n, V);
        a.setBounds(row.low, row.high);
        std::vector<int> held;
        for (size_t i = 0; i < a.heldCount(); ++i) held.push_back(a.heldAt(i).getNote());
        EXPECT_EQ(held, row.held);
        // In the last row low is 0, so this also tries the note -1.
        a.addElem(row.low - 1, V);  // below the new bound: not taken
        EXPECT_EQ(a.heldCount(), row.held.size());
    }

    // The sounding key leaves too: its note-off still comes, and it never
    // sounds again.
    vantor::Arpeggiator a;
    a.setActive(true);
    a.addElem(60, V);
    a.addElem(64, V);
    // 100 samples start note 60 but stop far short of its end, so it is still sounding when the
    // bounds change.
    a.setElapsedSamples(100, 0, 44100);  // 60 sounds
    a.setBounds(62, 127);
    a.setElapsedSamples(40000, 100, 44100);
    int status, note;
    float value;
    unsigned offset;
    // Nothing was read between the two calls, so the queue holds the events of both in order: 60
    // on, 60 off, then those of 64.
    std::vector<std::pair<int, int>> events;
    while (a.getNextEvent(status, note, value, offset)) events.push_back({status, note});
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], std::make_pair(ON, 60));
    EXPECT_EQ(events[1], std::make_pair(OFF, 60));
    for (size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i].second, 64) << i;
}

TEST(Arpeggiator, QueueKeeps1024EventsAndDropsTheRest) {
    vantor::Arpeggiator a;
    a.setActive(true);
    a.setOctaveRange(2);
    // 3 x 384 = 1152 note-offs are 128 more than fit. Time never advances here, so no note-on from
    // the clock takes a place in the queue.
    for (int round = 0; round < 3; ++round) {  // 3 x 384 note-offs queued unread
        for (int n = 0; n < 128; ++n) a.addElem(n, 1.0f);
        a.allNoteOff();
    }
    EXPECT_EQ(a.getNbEvents(), 1024u);
    int status, note;
    float value;
    unsigned offset;
    int count = 0;
    while (a.getNextEvent(status, note, value, offset)) ++count;
    // Reading must give back as many events as were reported, and then end.
    EXPECT_EQ(count, 1024);
}

TEST(Arpeggiator, SettingsFromControllersStayInTheirRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Pointers to members let one loop try the step, gate, swing and tempo setters, each with its
    // own getter.
    struct Case {
        const char* what;
        void (vantor::Arpeggiator::*set)(double);
        double (vantor::Arpeggiator::*get)() const;
        double in;
        double expected;
    } cases[] = {
        {"step 0", &vantor::Arpeggiator::setEventRatioPPQ, &vantor::Arpeggiator::getEventRatioPPQ, 0.0,
         vantor::Arpeggiator::kMinStep},
        {"step negative", &vantor::Arpeggiator::setEventRatioPPQ, &vantor::Arpeggiator::getEventRatioPPQ, -1.0,
         vantor::Arpeggiator::kMinStep},
        {"step infinite", &vantor::Arpeggiator::setEventRatioPPQ, &vantor::Arpeggiator::getEventRatioPPQ, inf,
         vantor::Arpeggiator::kMaxStep},
        {"step NaN", &vantor::Arpeggiator::setEventRatioPPQ, &vantor::Arpeggiator::getEventRatioPPQ, nan, 0.25},
        {"step 0.5", &vantor::Arpeggiator::setEventRatioPPQ, &vantor::Arpeggiator::getEventRatioPPQ, 0.5, 0.5},
        {"gate 2", &vantor::Arpeggiator::setGateLengthRatio, &vantor::Arpeggiator::getGateLengthRatio, 2.0, 1.0},
        {"gate -1", &vantor::Arpeggiator::setGateLengthRatio, &vantor::Arpeggiator::getGateLengthRatio, -1.0, 0.0},
        {"gate NaN", &vantor::Arpeggiator::setGateLengthRatio, &vantor::Arpeggiator::getGateLengthRatio, nan, 0.1},
        {"swing 3", &vantor::Arpeggiator::setSwing, &vantor::Arpeggiator::getSwing, 3.0, 1.0},
        {"swing NaN", &vantor::Arpeggiator::setSwing, &vantor::Arpeggiator::getSwing, nan, 0.0},
        {"tempo 5", &vantor::Arpeggiator::setTempo, &vantor::Arpeggiator::getTempo, 5.0, 10.0},
        {"tempo 900", &vantor::Arpeggiator::setTempo, &vantor::Arpeggiator::getTempo, 900.0, 500.0},
        {"tempo NaN", &vantor::Arpeggiator::setTempo, &vantor::Arpeggiator::getTempo, nan, 120.0},
    };
    for (const Case& c : cases) {
        // A new object for each case, so what NaN leaves behind is the starting value: step 0.25,
        // gate 0.1, swing 0 and tempo 120.
        vantor::Arpeggiator a;
        (a.*c.set)(c.in);
        EXPECT_EQ((a.*c.get)(), c.expected) << c.what;
    }
}

TEST(Arpeggiator, ExtremeSettingsNeitherHangNorStampOutsideTheBlock) {
    // The shortest step at the fastest tempo and the highest rate, gate 1:
    // one call of a long block makes at most as many events as the queue holds.
    vantor::Arpeggiator a;
    a.setActive(true);
    a.setSampleRate(1.0e9);
    a.setTempo(500);
    a.setEventRatioPPQ(0.0);
    // With gate 0.1 a note sounds for 0.9 of its step; by the same measure gate 1 leaves it no
    // length at all, and note-on and note-off fall together.
    a.setGateLengthRatio(1.0);
    for (int n = 0; n < 128; ++n) a.addElem(n, 1.0f);
    // At 1e9 Hz and 500 BPM a quarter note is 120 million samples, so this one call spans about
    // nine of them, cut into the shortest steps. The limit per call is what bounds the work.
    a.setElapsedSamples(1u << 30, 0, 1ul << 30);
    EXPECT_LE(a.getNbEvents(), vantor::Arpeggiator::kMaxEventsPerCall);
    int status, note;
    float value;
    unsigned offset;
    while (a.getNextEvent(status, note, value, offset)) ASSERT_LT(offset, 1u << 30);
}

}  // namespace
