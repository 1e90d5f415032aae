// The arpeggiator plug-in around the walk: option strings, parameters and
// their echoes, default events and the cut at 1024 output events.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "ArpHarness.h"

namespace {

namespace sdk = vantor::KELTPluginSDK;
using arptest::event;

// A plug-in made ready with init and then setDSPInfo, at 44100 Hz and 256 frames a block. Both
// event buffers are reused from block to block, so a test must read the output of one block before
// it runs the next.
struct Plugin {
    raro::ArpeggiatorPlugin p{nullptr};
    std::unique_ptr<sdk::HDMIDIEvents> in = std::make_unique<sdk::HDMIDIEvents>();
    std::unique_ptr<sdk::HDMIDIEvents> out = std::make_unique<sdk::HDMIDIEvents>();
    explicit Plugin(const char* init = nullptr) {
        p.init(init, nullptr);
        sdk::DSPInfo dsp{};
        dsp.sampleRate = 44100;
        dsp.blockSize = 256;
        p.setDSPInfo(&dsp);
    }
    // The list must fit into in->events, since the copy goes by the list's length alone; the
    // largest one used here has 1024 events. Without a sync argument the plug-in gets a null
    // pointer, which is how these tests run it without a host tempo.
    void block(std::vector<sdk::HDMIDIEvent> events, const sdk::SyncInfo* sync = nullptr) {
        in->numEvents = events.size();
        std::copy(events.begin(), events.end(), in->events);
        p.process(nullptr, 256, in.get(), out.get(), sync);
    }
    std::vector<sdk::HDMIDIEvent> output() const { return {out->events, out->events + out->numEvents}; }
};

// An echo counts only on channel 0, at frame 0 and with an exactly equal value; whatever else the
// block holds is ignored.
bool hasController(const std::vector<sdk::HDMIDIEvent>& v, int number, float value) {
    for (const auto& e : v)
        if (e.status == 0xB0 && e.data1 == number && e.value == value && e.frameOffset == 0) return true;
    return false;
}

TEST(ArpeggiatorPlugin, OptionStrings) {
    struct Case {
        const char* text;
        int low, high, offset, active;
    } cases[] = {
        {"low:36|high:84|p_offset:20|active:64|", 36, 84, 20, 64},
        {"low:36|high:84", 36, 84, 0, -1},        // the remainder after the last "|" counts
        {"low:36", 0, 127, 0, -1},                 // no "|" at all: nothing is read
        {"low:-5|high:300|", 0, 127, 0, -1},       // bounds held within 0..127
        {"low:x|high:12abc|", 0, 12, 0, -1},       // read as atoi would
        {"p_offset:99999999999|", 0, 127, INT_MAX - 15, -1},  // beyond 32 bits: clamped, +15 still fits
        {"low:1:2|bogus:3||high|", 0, 127, 0, -1}, // malformed pieces are ignored
    };
    // Each case has its own plug-in and goes no further than init, so the values come from reading
    // the string alone. A setting the string does not give stays at 0..127 for the bounds, 0 for
    // the offset and -1 for no extra controller.
    for (const Case& c : cases) {
        raro::ArpeggiatorPlugin p(nullptr);
        p.init(c.text, nullptr);
        EXPECT_EQ(p.arp().getLowBound(), c.low) << c.text;
        EXPECT_EQ(p.arp().getHighBound(), c.high) << c.text;
        EXPECT_EQ(p.getParamOffset(), c.offset) << c.text;
        EXPECT_EQ(p.getActiveCC(), c.active) << c.text;
    }
}

// The list has 16 entries before init as well, but with status 0, so they are not controllers yet.
// Init turns entry i into controller offset + i: with offset 20 the tempo, parameter 5, stands as
// controller 25 with the value 120.
TEST(ArpeggiatorPlugin, DefaultsBeforeAndAfterInit) {
    raro::ArpeggiatorPlugin p(nullptr);
    auto list = std::make_unique<sdk::HDMIDIEvents>();
    p.getDefaults(list.get());
    ASSERT_EQ(list->numEvents, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(list->events[i].status, 0) << i;

    p.init("p_offset:20|", nullptr);
    p.getDefaults(list.get());
    ASSERT_EQ(list->numEvents, 16u);
    const float expected[16] = {0, 0, 0.25f, 0, 0.1f, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Parameters 11 to 13 stay blank after init too, yet keep their places, so that an entry's
        // index still equals its parameter number: swing, parameter 14, is controller 34.
        if (i >= 11 && i <= 13) {
            EXPECT_EQ(list->events[i].status, 0);
            EXPECT_EQ(list->events[i].data1, 0);
            continue;
        }
        EXPECT_EQ(list->events[i].status, 0xB0);
        EXPECT_EQ(list->events[i].data1, 20 + i);
        EXPECT_EQ(list->events[i].value, expected[i]);
    }
}

TEST(ArpeggiatorPlugin, TempoParameterAndItsEchoes) {
    Plugin t("p_offset:20|");
    t.block({event(0xB0, 25, 140, 0)});
    EXPECT_EQ(t.p.arp().getTempo(), 140);
    // Controller 19 is below the offset: no parameter, it only passes.
    t.block({event(0xB0, 19, 3, 5)});
    // The value 3 would show up as mode 3 if controller 19 were taken for parameter 0, which is
    // controller 20 here.
    EXPECT_EQ(t.p.arp().getMode(), 0);
    // A single event also shows that the tempo accepted in the block before left no echo waiting.
    ASSERT_EQ(t.out->numEvents, 1u);
    EXPECT_EQ(t.out->events[0].data1, 19);
    // While synchronised the tempo parameter is refused and answered with
    // the current tempo at frame 0 of the next block.
    t.block({event(0xB0, 29, 1, 0), event(0xB0, 25, 90, 3)});
    EXPECT_EQ(t.p.arp().getTempo(), 140);
    t.block({});
    EXPECT_TRUE(hasController(t.output(), 25, 140));
    // Sync off: the own tempo comes back and is echoed.
    t.block({event(0xB0, 29, 0, 0)});
    t.block({});
    EXPECT_TRUE(hasController(t.output(), 25, 140));
}

// The host's 600 is held at 500. Because the host offers 600 again with every block, the
// correction on controller 5 has to repeat as well and not come just once.
TEST(ArpeggiatorPlugin, HostTempoAbove500IsAnsweredEveryBlock) {
    Plugin t;
    sdk::SyncInfo sync{};
    sync.tempo = 600;
    t.block({event(0xB0, 9, 1, 0)}, &sync);
    for (int k = 0; k < 3; ++k) {
        t.block({}, &sync);
        EXPECT_EQ(t.p.arp().getTempo(), 500);
        EXPECT_TRUE(hasController(t.output(), 5, 500)) << k;
    }
}

TEST(ArpeggiatorPlugin, ActiveSwitchesMirrorEachOther) {
    struct Case {
        const char* init;
        int controller;
        float value;
        bool active;
        int echoNumber;  // -1: no echo
    } cases[] = {
        {nullptr, 15, 1, true, -1},                 // no extra controller: parameter 15 echoes nothing
        {"active:64|", 15, 1, true, 64},            // parameter 15 answers on the extra controller
        {"active:64|", 64, 1, true, 15},            // and the extra controller on parameter 15
        {"active:64|p_offset:20|", 64, 0, false, 35},
        {"active:2|", 2, 0.5f, false, -1},          // an extra controller 0..15 is that parameter instead
    };
    // The first block sends the switch; the second is empty, so that only the echo can come out.
    // With offset 20 parameter 15 is controller 35, which is where a 0 on controller 64 is
    // answered with 0.
    for (const Case& c : cases) {
        Plugin t(c.init);
        t.block({event(0xB0, c.controller, c.value, 0)});
        EXPECT_EQ(t.p.arp().isActive(), c.active) << c.init;
        t.block({});
        const auto out = t.output();
        if (c.echoNumber < 0) {
            EXPECT_TRUE(out.empty()) << c.init;
        } else {
            EXPECT_TRUE(hasController(out, c.echoNumber, c.active ? 1.0f : 0.0f)) << c.init;
        }
    }
    // With 2 as the extra controller the value must reach parameter 2, the step, and leave the
    // switch alone.
    Plugin t("active:2|");
    t.block({event(0xB0, 2, 0.5f, 0)});
    EXPECT_EQ(t.p.arp().getEventRatioPPQ(), 0.5);
}

TEST(ArpeggiatorPlugin, OutputStopsAt1024Events) {
    Plugin t;
    t.block({event(0xB0, 15, 1, 0), event(0x90, 60, 0.5f, 0), event(0x90, 64, 0.5f, 0)});
    // 1024 passing controllers, one of them 123, whose two note-offs make 1026.
    std::vector<sdk::HDMIDIEvent> many(1024, event(0xB0, 100, 0.5f, 200));
    // Controller 123 goes first, at frame 0, so the list stays in frame order with the rest at
    // 200. Its note-offs are those of the held keys 60 and 64.
    many[0] = event(0xB0, 123, 0, 0);
    t.block(many);
    EXPECT_EQ(t.out->numEvents, 1024u);
}

TEST(ArpeggiatorPlugin, EventOffsetsOutOfOrderOrRangeStayInTheBlock) {
    Plugin t;
    t.block({event(0xB0, 15, 1, 0), event(0x90, 60, 0.5f, 0)});
    t.block({event(0x90, 62, 0.5f, 100000), event(0x90, 64, 0.5f, -50), event(0x90, 65, 0.5f, INT_MIN)});
    // 200 blocks are 51200 frames, more than nine steps of 5512.5, so every held key gets its turn
    // and a bad offset carried into the clock would show.
    for (int k = 0; k < 200; ++k) {
        t.block({});
        for (const auto& e : t.output()) ASSERT_TRUE(e.frameOffset >= 0 && e.frameOffset < 256);
    }
    // The odd offsets cost no key: 60, 62, 64 and 65 are all held.
    EXPECT_EQ(t.p.arp().heldCount(), 4u);
}

}  // namespace

namespace {

// A note event without its frame, since these rows judge what comes out and not when.
struct NoteOut {
    int status, note;
    float value;
    bool operator==(const NoteOut& o) const { return status == o.status && note == o.note && value == o.value; }
};

// gtest prints failed comparisons through this. Without std::dec the note would come out in
// hexadecimal too, 60 as 3c.
std::ostream& operator<<(std::ostream& os, const NoteOut& n) {
    return os << "(0x" << std::hex << n.status << std::dec << " " << n.note << " " << n.value << ")";
}

// 0x80 to 0x9F takes in note-offs and note-ons of all 16 channels; the rows with 0x93 and 0x83
// need that.
std::vector<NoteOut> notesOut(const std::vector<sdk::HDMIDIEvent>& v) {
    std::vector<NoteOut> out;
    for (const auto& e : v)
        if (e.status >= 0x80 && e.status <= 0x9F) out.push_back({e.status, e.data1, e.value});
    return out;
}

// The range checks hold whether the arpeggiator is active or not, and on other channels too. A
// note-on whose velocity ends at 0 counts as a release. NaN has no nearest end of the range: it
// voids a note-on, but a note-off must still get through with 0, or its key could stay held.
TEST(ArpeggiatorPlugin, NotesOutsideMidiRangesAreDroppedOrClampedAtTheInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        bool active;
        sdk::HDMIDIEvent in;
        std::vector<NoteOut> out;  // the block's note events
        size_t held;
    };
    const Row rows[] = {
        {"note 200 on", true, event(0x90, 200, 0.5f, 0), {}, 0},
        {"note -1 on", true, event(0x90, -1, 0.5f, 0), {}, 0},
        {"note INT_MIN off", true, event(0x80, INT_MIN, 0.0f, 0), {}, 0},
        {"velocity NaN on", true, event(0x90, 60, nan, 0), {}, 0},
        {"velocity +inf: held at 1", true, event(0x90, 60, inf, 0), {{0x90, 60, 1.0f}}, 1},
        {"velocity 1e30: held at 1", true, event(0x90, 60, 1e30f, 0), {{0x90, 60, 1.0f}}, 1},
        {"velocity -1e30: a release", true, event(0x90, 60, -1e30f, 0), {{0x90, 60, 0.0f}}, 0},
        {"velocity -inf: a release", true, event(0x90, 60, -inf, 0), {{0x90, 60, 0.0f}}, 0},
        {"note-off with velocity NaN still releases", true, event(0x80, 60, nan, 0), {{0x80, 60, 0.0f}}, 0},
        {"inactive: passes clamped", false, event(0x90, 60, 1e30f, 0), {{0x90, 60, 1.0f}}, 0},
        {"inactive: note 128 dropped", false, event(0x90, 128, 0.5f, 0), {}, 0},
        {"other channel: passes clamped", true, event(0x93, 60, inf, 0), {{0x93, 60, 1.0f}}, 0},
        {"other channel: note 300 dropped", true, event(0x83, 300, 0.0f, 0), {}, 0},
        {"well-formed key unchanged", true, event(0x90, 64, 0.25f, 0), {{0x90, 64, 0.25f}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Plugin t;
        // The switch has a block of its own, so the output compared below comes from the row's
        // event alone.
        if (row.active) t.block({event(0xB0, 15, 1, 0)});
        t.block({row.in});
        EXPECT_EQ(notesOut(t.output()), row.out);
        EXPECT_EQ(t.p.arp().heldCount(), row.held);
    }

    // A seeded run of hostile notes: whatever leaves is a MIDI note with a
    // velocity in 0..1, through many blocks of the clock.
    Plugin t;
    // Parameter 6 asks for two octave copies, so the output range is tested on derived notes as
    // well: 127 + 12 would be 139.
    t.block({event(0xB0, 15, 1, 0), event(0xB0, 6, 2, 0)});
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.5f, 2.0f, -0.5f, 0.0f};
    const int notes[] = {-1000, -1, 0, 60, 127, 128, 1000, INT_MAX, INT_MIN};
    unsigned seed = 7;
    for (int b = 0; b < 1000; ++b) {
        // Unsigned arithmetic wraps by definition, and the fixed seed gives the same run every
        // time. Different shifts of the one number pick status, note, velocity and frame.
        seed = seed * 1103515245u + 12345u;
        const int status = (seed >> 8) % 2 ? 0x90 : 0x80;
        t.block({event(status, notes[(seed >> 12) % 9], values[(seed >> 20) % 9], static_cast<int>((seed >> 4) % 256))});
        for (const auto& n : notesOut(t.output())) {
            ASSERT_TRUE(n.note >= 0 && n.note <= 127) << n;
            ASSERT_TRUE(n.value >= 0.0f && n.value <= 1.0f) << n;
        }
    }
}

}  // namespace
