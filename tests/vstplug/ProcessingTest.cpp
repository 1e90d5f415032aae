// The VST front end's audio path: events sorted and clamped into the
// engine's block, the channel rule of the old engine, the limits in both
// directions, offline switches, the host's sample rates, silence where the
// engine writes nothing, and no allocation while processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "VstPlugSupport.h"
#include "testhosts/AllocationCounter.h"

using namespace vstplugtest;

namespace {

std::string sharedLog(const Installation& inst) {
    return testenv::readFile(inst.find("_Multi.log"));
}

// The "ev" field of the process calls (op 15 or 31).
std::vector<std::string> processedEvents(const Installation& inst) {
    // get returns "<missing>" for a field that isn't in the line. It becomes an empty string here,
    // so a block without events compares equal to "".
    std::vector<std::string> out;
    for (const auto& l : inst.calls())
        if (l.opcode == 15 || l.opcode == 31) out.push_back(l.get("ev") == "<missing>" ? "" : l.get("ev"));
    return out;
}

// The bytes of one effProcessEvents list pointing at the events.
std::vector<char> eventList(std::vector<VstMidiEvent>& events) {
    // VstEvents declares two event pointers at its end, but the real list is as long as numEvents.
    // The buffer is sized for the larger of the two: five events need the header plus five
    // pointers, and an empty list still covers the whole struct.
    std::vector<char> bytes(offsetof(VstEvents, events) + std::max<size_t>(2, events.size()) * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(bytes.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        VstEvent* e = reinterpret_cast<VstEvent*>(&events[i]);
        // Copies the pointer as bytes because indexes from 2 on lie past the declared array. The
        // list points into the caller's vector, which must stay alive and must not be resized
        // while the list is in use.
        std::memcpy(bytes.data() + offsetof(VstEvents, events) + i * sizeof e, &e, sizeof e);
    }
    return bytes;
}

// Hands the events to the plug-in as one effProcessEvents list.
void sendEvents(vsthost::VstPlugin& p, std::vector<VstMidiEvent>& events) {
    // The list is freed when this function returns, before the block is processed, so the plug-in
    // has to copy what it needs during the dispatch.
    std::vector<char> bytes = eventList(events);
    EXPECT_EQ(p.dispatch(effProcessEvents, 0, 0, bytes.data()), 1);
}

// Loads and resumes a plug-in, then clears the call log, so the first process call a test finds
// belongs to its own first block. Engine settings in the environment must be made before this.
std::unique_ptr<vsthost::VstPlugin> started(Installation& inst, const vsthost::HostSettings& s = {}) {
    auto p = loadPlug(s);
    EXPECT_TRUE(p);
    if (p) p->resume();
    inst.clearCalls();
    return p;
}

}  // namespace

TEST(VstPlugProcessing, EventsReachTheEngineSortedAndClamped) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    Outputs out(32, 64);
    // Same offset: the note-off sent first stays first. A second list with
    // earlier offsets is merged in frame order. Offsets outside the block
    // are pulled into it.
    std::vector<VstMidiEvent> a = {midi(0x80, 60, 0, 10), midi(0x90, 60, 100, 10), midi(0x90, 64, 90, 5000)};
    // -4 is before the block and becomes 0, while the 5000 of the first list becomes 63, the last
    // frame of a 64-frame block.
    std::vector<VstMidiEvent> b = {midi(0x90, 67, 80, 3), midi(0xB0, 7, 100, -4)};
    sendEvents(*p, a);
    sendEvents(*p, b);
    p->processBlock({}, nullptr, out.ptrs.data(), 64);
    auto ev = processedEvents(inst);
    // Both lists end up in a single process call.
    ASSERT_EQ(ev.size(), 1u);
    // Clamping goes with the sort: the event sent last comes first, at frame 0. At frame 10 the
    // note-off keeps its place before the note-on of the same key; swapped, it would end the new
    // note at once.
    EXPECT_EQ(ev[0], "0xb0:7:100@0,0x90:67:80@3,0x80:60:0@10,0x90:60:100@10,0x90:64:90@63");
    // Consumed: the next block carries none.
    p->processBlock({}, nullptr, out.ptrs.data(), 64);
    EXPECT_EQ(processedEvents(inst).back(), "");
}

// The two versions stand on either side of the limit. Up to 1025 the low four bits of the status
// are cleared, so 0x94 becomes 0x90; from 1026 the channel passes through.
TEST(VstPlugProcessing, ChannelIsClearedOnlyForTheOldEngine) {
    struct Row {
        const char* version;
        const char* expected;
    };
    for (const Row& row : {Row{"1025", "0x90:60:100@0"}, Row{"1026", "0x94:60:100@0"}}) {
        SCOPED_TRACE(row.version);
        Installation inst;
        inst.env.set("KELT_ENGINE_VERSION", row.version);
        auto p = started(inst);
        ASSERT_TRUE(p);
        Outputs out(32, 32);
        p->processBlock({midi(0x94, 60, 100, 0)}, nullptr, out.ptrs.data(), 32);
        EXPECT_EQ(processedEvents(inst).at(0), row.expected);
    }
}

TEST(VstPlugProcessing, AtMost1024EventsABlock) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    std::vector<VstMidiEvent> many;
    // Six events more than the limit. The log line gives the number that arrived, 1030, not the
    // number kept.
    for (int i = 0; i < 1030; ++i) many.push_back(midi(0x90, i % 128, 1, i % 512));
    Outputs out(32, 512);
    p->processBlock(many, nullptr, out.ptrs.data(), 512);
    auto process = callsOf(inst.calls(), 15);
    ASSERT_EQ(process.size(), 1u);
    EXPECT_EQ(process[0].get("events"), "1024");
    EXPECT_NE(sharedLog(inst).find("Large number of MIDI Events : 1030"), std::string::npos);
}

TEST(VstPlugProcessing, FourThousandEventsInReverseReachTheEngineInFrameOrder) {
    // 4096 events, eight a frame, listed from the last frame to the first;
    // the data bytes carry the arrival number. The engine gets the first
    // 1024 in frame order, equal offsets in arrival order.
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    std::vector<VstMidiEvent> events;
    // Event 0 lands on frame 511 and event 4095 on frame 0. The 1024 earliest events are therefore
    // the last ones sent, on frames 0 to 127; cutting the list before sorting would keep frames
    // 384 to 511 instead.
    for (int i = 0; i < 4096; ++i) events.push_back(midi(0x90, i % 128, i / 128, (4095 - i) / 8));
    std::vector<VstMidiEvent> expected = events;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const VstMidiEvent& a, const VstMidiEvent& b) { return a.deltaFrames < b.deltaFrames; });
    std::string want;
    for (size_t i = 0; i < 1024; ++i) {
        char text[32];
        // Writes the events the way the engine's log does. The first is arrival 4088, which gives
        // 0x90:120:31@0.
        std::snprintf(text, sizeof text, "%s0x90:%d:%d@%d", i ? "," : "", expected[i].midiData[1],
                      expected[i].midiData[2], expected[i].deltaFrames);
        want += text;
    }
    Outputs out(32, 512);
    // The second block finds the room the first one made.
    for (int block = 0; block < 2; ++block) {
        sendEvents(*p, events);
        p->processBlock({}, nullptr, out.ptrs.data(), 512);
    }
    auto process = callsOf(inst.calls(), 15);
    ASSERT_EQ(process.size(), 2u);
    for (const auto& call : process) {
        EXPECT_EQ(call.get("events"), "1024");
        // The engine's log line stops at its own length; what it holds matches.
        const std::string got = call.get("ev");
        // The logged text may be cut short, so the comparison covers its own length. This minimum
        // keeps a nearly empty text from passing.
        ASSERT_GT(got.size(), 4000u);
        EXPECT_EQ(got, want.substr(0, got.size()));
    }
    EXPECT_NE(sharedLog(inst).find("Large number of MIDI Events : 4096"), std::string::npos);

    // Returns instead of skipping, because the order has already been checked and should count as
    // a result.
    if (!platform::allocationCounterAvailable()) return;
    inst.env.set("KELT_ENGINE_LOG", "");
    std::vector<char> bytes = eventList(events);
    auto* list = reinterpret_cast<VstEvents*>(bytes.data());
    // Calls the effect's own function pointers, so the test host's wrappers add no allocations to
    // the count.
    AEffect* e = p->effect();
    // An uncounted round with the full list comes first, as a list above the 1024 limit may make
    // the plug-in grow its storage once.
    e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
    e->processReplacing(e, nullptr, out.ptrs.data(), 512);
    kelt_alloc_counter_begin();
    e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
    // Stored before the block is processed, so the number covers the handover of the events and
    // nothing else.
    const size_t allocations = kelt_alloc_counter_end();
    e->processReplacing(e, nullptr, out.ptrs.data(), 512);
    EXPECT_EQ(allocations, 0u);
}

// Tests both sides of the limit: 255 events pass without a log line, while 256 lose one and leave
// the line.
TEST(VstPlugProcessing, AtMost255EventsToTheHost) {
    struct Row {
        int produced;
        size_t received;
        bool line;
    };
    for (const Row& row : {Row{255, 255, false}, Row{256, 255, true}}) {
        SCOPED_TRACE(row.produced);
        Installation inst;
        inst.env.set("KELT_ENGINE_VERSION", "1056");
        inst.env.set("KELT_ENGINE_MIDI_OUT", "1");
        auto p = started(inst);
        ASSERT_TRUE(p);
        std::vector<VstMidiEvent> in;
        // The frame offset equals the index, so the offsets received show which events were kept.
        for (int i = 0; i < row.produced; ++i) in.push_back(midi(0x90, i % 128, 1, i));
        Outputs out(32, 512);
        p->processBlock(in, nullptr, out.ptrs.data(), 512);
        auto rec = p->recorded();
        EXPECT_EQ(rec.events.size(), row.received);
        if (!rec.events.empty()) {
            // byteSize leaves out the type and byteSize fields at the front of the event: 32 - 8 =
            // 24.
            EXPECT_EQ(rec.events[0].midi.byteSize, 24);
            EXPECT_EQ(rec.events[0].midi.deltaFrames, 0);
            // In both rows the last event is at frame 254, so with 256 events it is the latest one
            // that is dropped.
            EXPECT_EQ(rec.events.back().midi.deltaFrames, static_cast<int>(row.received) - 1);
        }
        EXPECT_EQ(sharedLog(inst).find("1 dropped") != std::string::npos, row.line);
    }
}

TEST(VstPlugProcessing, OfflineSwitchStopsAndRestartsTheEngine) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    Outputs out(32, 64);
    p->processBlock({}, nullptr, out.ptrs.data(), 64);
    // The plug-in notices the new level while processing the next block, so the engine is stopped
    // and restarted between two audio calls.
    p->setProcessLevel(kVstProcessLevelOffline);
    p->processBlock({}, nullptr, out.ptrs.data(), 64);
    auto log = inst.calls();
    std::vector<int> ops = enginetest::opcodes(log);
    EXPECT_EQ(ops, (std::vector<int>{15, 12, 13, 15}));
    // Entry 2 is the 13 in the order above, the call that carries the offline flag to the engine.
    EXPECT_EQ(log[2].get("offline"), "1");
    EXPECT_NE(sharedLog(inst).find("ProcessReplacing Detected an offline mode change! :1"), std::string::npos);
}

// A rate the plug-in can't use from the host is logged, and the one set before resuming stays in
// force. The call log isn't cleared here, so the check covers the configuration calls from loading
// on.
TEST(VstPlugProcessing, HostRatesOffTheTableKeepTheRate) {
    struct Row {
        VstIntPtr answer;
        const char* line;
    };
    for (const Row& row : {Row{50000, "updateSampleRate VERY DOGGY sampleRate from HOST! :50000"},
                           Row{0, "updateSampleRate BAD sampleRate from HOST! :0"}}) {
        SCOPED_TRACE(row.answer);
        Installation inst;
        vsthost::HostSettings odd;
        odd.sampleRate = row.answer;
        auto p = loadPlug(odd);
        ASSERT_TRUE(p);
        p->setSampleRate(44100.0f);
        p->resume();
        EXPECT_NE(sharedLog(inst).find(row.line), std::string::npos);
        for (const auto& c : callsOf(inst.calls(), 33)) EXPECT_EQ(c.get("rate"), "44100");
    }
}

// A rate set while suspended wins over the host's answer at the next resume, but for that one
// resume.
TEST(VstPlugProcessing, RateSetWhileSuspendedSurvivesResume) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    p->suspend();
    p->setSampleRate(96000.0f);  // the host still answers 44100
    inst.clearCalls();
    p->resume();
    auto configs = callsOf(inst.calls(), 33);
    ASSERT_FALSE(configs.empty());
    // The last configuration call is the one that counts, since a resume may send more than one.
    EXPECT_EQ(configs.back().get("rate"), "96000");
    // Without a setter in between, the host is asked again.
    p->suspend();
    inst.clearCalls();
    p->resume();
    EXPECT_EQ(callsOf(inst.calls(), 33).back().get("rate"), "44100");
}

TEST(VstPlugProcessing, OutputsBeyondTheArrangementAreSilence) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    VstSpeakerArrangement in{}, four{};
    in.type = kSpeakerArrStereo;
    four.type = kSpeakerArrUserDefined;
    four.numChannels = 4;
    EXPECT_TRUE(p->setSpeakerArrangement(&in, &four));
    // The engine is configured on resume, so the four channels reach it after this suspend and
    // resume.
    p->suspend();
    p->resume();
    EXPECT_EQ(callsOf(inst.calls(), 33).back().get("out"), "4");
    // The buffers start out filled with 9.0, so a channel left unwritten would show. The plug-in
    // itself must clear channels 4 to 31.
    Outputs out(32, 64);
    p->processBlock({midi(0x90, 60, 100, 0)}, nullptr, out.ptrs.data(), 64);
    for (int c = 4; c < 32; ++c)
        for (float x : out.data[c]) ASSERT_EQ(x, 0.0f) << "channel " << c;
}

TEST(VstPlugProcessing, ProcessingAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    Installation inst;
    inst.env.set("KELT_ENGINE_LOG", "");
    auto p = started(inst);
    ASSERT_TRUE(p);
    // A running transport makes the timing path part of what is measured.
    p->setTimeInfo(vsthost::rollingTransport(vsthost::Transport()));
    AEffect* e = p->effect();
    Outputs out(32, 256);
    std::vector<VstMidiEvent> events;
    // A full block of 1024 events, whose offsets fall from 255 to 0 four times, so there is real
    // sorting to do.
    for (int i = 0; i < 1024; ++i) events.push_back(midi(i % 2 ? 0x80 : 0x90, 40 + i % 40, 100, (1023 - i) % 256));
    std::vector<char> bytes = eventList(events);
    auto* list = reinterpret_cast<VstEvents*>(bytes.data());
    // One block first: the host's own bookkeeping settles.
    e->processReplacing(e, nullptr, out.ptrs.data(), 256);
    // The block before this carried no events, so the first full list is already counted: room for
    // 1024 events has to exist before it arrives.
    kelt_alloc_counter_begin();
    for (int b = 0; b < 20; ++b) {
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
        e->processReplacing(e, nullptr, out.ptrs.data(), 256);
    }
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
}

TEST(VstPlugProcessing, HostTransportReachesTheEngine) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    vsthost::Transport t;
    t.tempo = 90.0;
    t.numerator = 3;
    t.denominator = 4;
    t.startPpq = 7.0;
    p->setTimeInfo(vsthost::rollingTransport(t));
    Outputs out(32, 441);
    p->processBlock({}, nullptr, out.ptrs.data(), 441);
    auto process = callsOf(inst.calls(), 15);
    ASSERT_EQ(process.size(), 1u);
    // The bar start is derived: a 3/4 bar is three quarter notes long, so position 7 lies in the
    // bar that began at 6.
    EXPECT_EQ(process[0].get("sync"), "playing:1,tempo:90,ppq:7,bar:6,sig:3/4,block:441,rate:44100");
}

TEST(VstPlugProcessing, InvalidTransportIsLoggedOnceUntilSuspend) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    vsthost::Transport still;
    still.tempo = 0.0;  // playing at tempo 0: reason 3
    p->setTimeInfo(vsthost::rollingTransport(still));
    Outputs out(32, 64);
    // Counts the lines by the reason number and the text after it, so lines with another reason
    // don't add to the result.
    auto countLines = [&] {
        std::string log = sharedLog(inst);
        int n = 0;
        for (size_t at = log.find(": 3 ppq:"); at != std::string::npos; at = log.find(": 3 ppq:", at + 1)) ++n;
        return n;
    };
    // The transport stays invalid for all five blocks and is reported for one of them, which keeps
    // a running host from filling the log.
    for (int b = 0; b < 5; ++b) p->processBlock({}, nullptr, out.ptrs.data(), 64);
    EXPECT_EQ(countLines(), 1);
    // The engine gets the record with playing cleared.
    EXPECT_EQ(callsOf(inst.calls(), 15).back().get("sync").rfind("playing:0,tempo:0,", 0), 0u);
    // Suspending allows the report again, so the next five blocks add one line and the total
    // becomes 2.
    p->suspend();
    p->resume();
    for (int b = 0; b < 5; ++b) p->processBlock({}, nullptr, out.ptrs.data(), 64);
    EXPECT_EQ(countLines(), 2);
}

TEST(VstPlugProcessing, AccumulatingProcessReplaces) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    Outputs out(32, 64);  // filled with 9.0
    AEffect* e = p->effect();
    // In VST 2 this older entry point adds to the buffers, whereas here it overwrites them: 9.0
    // plus silence would stay 9.0.
    e->process(e, nullptr, out.ptrs.data(), 64);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(out.data[c][0], 0.0f) << c;  // silence, not 9 + silence
}
