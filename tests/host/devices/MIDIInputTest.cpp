// The MIDI input layer's byte and block arithmetic: splitting packets into
// messages, the ring between the MIDI thread and the audio thread, frame
// offsets, events per block and the virtual endpoints' unique ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MIDIDeviceRegistry.h"
#include "MIDIInput.h"

using namespace vantor;

namespace {

using Message = std::vector<uint8_t>;

// Copies four bytes per callback whatever the message's length, so splitMIDIPacket must hand over
// a full four-byte slot. Copying at once keeps the results independent of how long the callback's
// pointer stays valid.
std::vector<Message> split(const Message& packet) {
    std::vector<Message> messages;
    splitMIDIPacket(packet.data(), packet.size(),
                    [&](const uint8_t* m) { messages.push_back(Message(m, m + 4)); });
    return messages;
}

}  // namespace

TEST(MIDIPacketSplit, BytesBecomeFourByteMessages) {
    struct Case {
        const char* what;
        Message packet;
        std::vector<Message> expected;
    };
    // A byte with the top bit set begins a new message, data bytes fill its slot up to four, and
    // unused places are zero. That is why the 0x3E in the running status cases lands in the fourth
    // byte while the 0x40 and 0x41 after it vanish: no second note is made from them.
    const Case cases[] = {
        {"two messages", {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}, {{0x90, 0x3C, 0x40, 0}, {0x80, 0x3C, 0x00, 0}}},
        {"running status dropped", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40, 0x3E}}},
        {"running status beyond four bytes", {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x41}, {{0x90, 0x3C, 0x40, 0x3E}}},
        {"sysex first stores nothing", {0xF0, 0x7E, 0x7F, 0xF7}, {}},
        {"sysex ends the scan", {0x90, 0x3C, 0x40, 0xF0, 0x01, 0xF7}, {{0x90, 0x3C, 0x40, 0}}},
        {"realtime byte between messages",
         {0x90, 0x3C, 0x40, 0xF8, 0x80, 0x3C, 0x00},
         {{0x90, 0x3C, 0x40, 0}, {0xF8, 0, 0, 0}, {0x80, 0x3C, 0x00, 0}}},
        {"single realtime byte", {0xFA}, {{0xFA, 0, 0, 0}}},
        {"two-byte message", {0xC0, 0x05}, {{0xC0, 0x05, 0, 0}}},
        {"empty packet", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.packet), c.expected) << c.what;
}

TEST(MIDIRing, KeepsOrderAndDropsTheNewestWhenFull) {
    auto ring = std::make_unique<MIDIRing>();
    DriverMIDIEvent e{};
    // The ring takes kEntries - 1 messages, one fewer than its entry count. The loop fills it
    // exactly, so the next push must fail.
    for (uint32_t i = 0; i < MIDIRing::kEntries - 1; ++i) {
        e.timeStamp = i;
        ASSERT_TRUE(ring->push(e)) << i;
    }
    e.timeStamp = 999999;
    EXPECT_FALSE(ring->push(e));  // full: the newest is dropped
    EXPECT_EQ(ring->dropped(), 1u);
    DriverMIDIEvent out{};
    // The refused stamp 999999 must not have overwritten anything: the pops give back 0 up to
    // kEntries - 2, then nothing.
    for (uint32_t i = 0; i < MIDIRing::kEntries - 1; ++i) {
        ASSERT_TRUE(ring->pop(out));
        ASSERT_EQ(out.timeStamp, i);
    }
    EXPECT_FALSE(ring->pop(out));
}

TEST(MIDIRing, FlushesDropOnlyWhatWasWrittenBefore) {
    auto ring = std::make_unique<MIDIRing>();
    DriverMIDIEvent e{};
    DriverMIDIEvent out{};
    for (uint64_t i = 0; i < 5; ++i) {
        e.timeStamp = i;
        ring->push(e);
    }
    ring->flush();
    EXPECT_FALSE(ring->pop(out));

    // A flush requested from another thread applies at the reader's next
    // pop and keeps what arrived after the request.
    for (uint64_t i = 10; i < 13; ++i) {
        e.timeStamp = i;
        ring->push(e);
    }
    // Stamps 10 to 12 lie before the request and 20 after it, so the next pop skips three messages
    // and returns 20. Discarding up to the write position at the time of the pop would lose 20 as
    // well.
    ring->requestFlush();
    e.timeStamp = 20;
    ring->push(e);
    ASSERT_TRUE(ring->pop(out));
    EXPECT_EQ(out.timeStamp, 20u);
    EXPECT_FALSE(ring->pop(out));
}

TEST(MIDIRing, OneWriterOneReaderLoseNothingButTheDropped) {
    // The MIDI thread writes while the audio thread reads: every message
    // arrives once, in order, or is counted as dropped.
    auto ring = std::make_unique<MIDIRing>();
    constexpr uint64_t kMessages = 200000;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        DriverMIDIEvent e{};
        // Stamps start at 1 so that the reader's initial last of 0 is below the first of them.
        for (uint64_t i = 1; i <= kMessages; ++i) {
            e.timeStamp = i;
            // The low byte of the stamp travels in the message too, so an entry read half written
            // shows up as a mismatch; stamp 300, for example, must carry 44.
            e.bytes[0] = static_cast<uint8_t>(i);
            // The result is ignored on purpose: a push into a full ring is counted by dropped(),
            // which the final sum includes.
            ring->push(e);
        }
        written.store(true, std::memory_order_release);
    });
    uint64_t received = 0, last = 0;
    bool ordered = true;
    DriverMIDIEvent out{};
    auto drain = [&] {
        while (ring->pop(out)) {
            // Stamps need only rise, not follow one another, because dropped messages leave gaps.
            ordered = ordered && out.timeStamp > last && out.bytes[0] == static_cast<uint8_t>(out.timeStamp);
            last = out.timeStamp;
            ++received;
        }
    };
    while (!written.load(std::memory_order_acquire)) drain();
    writer.join();
    // Messages pushed between the reader's last empty pop and the writer's flag are still in the
    // ring; without this drain the sum would fall short.
    drain();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + ring->dropped(), kMessages);
    // Keeps the test from passing when every message was dropped.
    EXPECT_GT(received, 0u);
}

TEST(MIDIRing, AFlushRequestedWhileReadingNeverDeliversAMessageTwice) {
    // A driver that starts while the audio thread reads asks for a flush;
    // the reader may already be past the requested mark when it applies it,
    // and must then not step back over messages it has handed out.
    auto ring = std::make_unique<MIDIRing>();
    constexpr uint64_t kMessages = 400000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        DriverMIDIEvent e{};
        for (uint64_t i = 1; i <= kMessages; ++i) {
            e.timeStamp = i;
            // Retrying until there is room means a full ring loses nothing here, so gaps come only
            // from flushes. It also means the writer can finish only while the reader keeps
            // draining: joining it before done is set could hang.
            while (!ring->push(e)) {
            }
        }
        done.store(true, std::memory_order_release);
    });
    std::thread flusher([&] {
        while (!done.load(std::memory_order_acquire)) ring->requestFlush();
    });
    uint64_t last = 0, repeated = 0;
    DriverMIDIEvent out{};
    auto drain = [&] {
        while (ring->pop(out)) {
            // Only a stamp that repeats or goes back counts; skipped ones are what a flush is
            // meant to cause.
            if (out.timeStamp <= last) ++repeated;
            last = out.timeStamp;
        }
    };
    while (!done.load(std::memory_order_acquire)) drain();
    writer.join();
    flusher.join();
    drain();
    EXPECT_EQ(repeated, 0u);
}

TEST(MIDIFrameOffset, MapsThePreviousBlockOntoThisOne) {
    struct Case {
        const char* what;
        uint64_t stamp, last, elapsed, blockSize;
        bool jitter;
        uint32_t index;
        int32_t expected;
    };
    // With jitter reduction the offset is (stamp - last) * blockSize / elapsed, truncated and held
    // within 0 to blockSize - 1: 250 * 510 / 1000 = 127.5 gives 127, and 1000 * 512 / 1000 = 512
    // is capped to 511. Times are unsigned, so a stamp before the span needs its own check, or 900
    // - 1000 would wrap to a huge value and land on the last frame. Without jitter reduction the
    // index itself is the offset, under the same cap.
    const Case cases[] = {
        {"start of span", 1000, 1000, 1000, 512, true, 0, 0},
        {"middle of span", 1500, 1000, 1000, 512, true, 0, 256},
        {"quarter, truncated", 1250, 1000, 1000, 510, true, 0, 127},
        {"end of span capped", 2000, 1000, 1000, 512, true, 0, 511},
        {"after the span capped", 5000, 1000, 1000, 512, true, 0, 511},
        {"before the span", 900, 1000, 1000, 512, true, 0, 0},
        {"empty span never divides", 1000, 1000, 0, 512, true, 3, 0},
        {"jitter off: index", 123456, 0, 1, 512, false, 7, 7},
        {"jitter off: capped", 0, 0, 1, 4, false, 9, 3},
        {"no block", 1500, 1000, 1000, 0, true, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midiFrameOffset(c.stamp, c.last, c.elapsed, c.blockSize, c.jitter, c.index), c.expected) << c.what;
}

TEST(MIDIBlockSettings, EventsPerBlockAndJitterReduction) {
    EXPECT_EQ(maxMIDIEventsPerBlock(48000, 256), 32u);
    EXPECT_EQ(maxMIDIEventsPerBlock(44100, 2048), 48u);
    EXPECT_EQ(maxMIDIEventsPerBlock(44100, 512), 32u);
    // A rate of 0 must still give a usable limit, the same 32 that short blocks get.
    EXPECT_EQ(maxMIDIEventsPerBlock(0, 512), 32u);
    // The cases pin the switch between 512 / 44100 = 11.61 ms, which is off, and 530 / 44100 =
    // 12.02 ms, which is on.
    EXPECT_FALSE(reduceMIDIJitter(512.0 / 44100.0));
    EXPECT_TRUE(reduceMIDIJitter(1024.0 / 44100.0));
    EXPECT_TRUE(reduceMIDIJitter(530.0 / 44100.0));
    EXPECT_FALSE(reduceMIDIJitter(512.0 / 48000.0));
}

TEST(VirtualUniqueID, TakenIdsRaiseThePrefixByThirtyTwoWithinABound) {
    std::set<uint64_t> taken = {1000, 1032};
    uint32_t prefix = 1000;
    // 1000 and 1032 are taken, so two steps of 32 lead to 1064. The prefix is changed in place.
    EXPECT_TRUE(chooseVirtualIDPrefix(prefix, 0, [&](uint64_t id) { return taken.count(id) != 0; }));
    EXPECT_EQ(prefix, 1064u);

    prefix = 1000;
    // The second argument is part of the id asked about: with 1 the taken 1000 is not what gets
    // tested, so the prefix stays.
    EXPECT_TRUE(chooseVirtualIDPrefix(prefix, 1, [&](uint64_t id) { return taken.count(id) != 0; }));
    EXPECT_EQ(prefix, 1000u);

    prefix = 7;
    int asked = 0;
    // Every id is reported taken, so the five tries ask about 7, 39, 71, 103 and 135. On failure
    // the prefix stays at the last one tried, not at its old value.
    EXPECT_FALSE(chooseVirtualIDPrefix(prefix, 0, [&](uint64_t) { return ++asked, true; }, 5));
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(prefix, 7u + 4 * 32);
}

TEST(MIDIUniqueName, NamesAreUniquePerDirection) {
    std::set<std::string> inputs, outputs;
    struct Step {
        std::string name;
        bool in, out;
        std::string expected;
    };
    // The order matters, since each step adds its result to the set of its direction: the fourth
    // finds Keys and Keys_1 among the inputs and gets Keys_2.
    const Step steps[] = {
        {"Keys", true, false, "Keys"},
        {"Keys", true, false, "Keys_1"},
        {"Keys", false, true, "Keys"},  // the sets are per direction
        {"Keys", true, false, "Keys_2"},
        {"Pads", false, true, "Pads"},
    };
    for (const Step& s : steps) EXPECT_EQ(uniqueMIDIName(s.name, s.in, s.out, inputs, outputs), s.expected);
    EXPECT_EQ(inputs, (std::set<std::string>{"Keys", "Keys_1", "Keys_2"}));
    EXPECT_EQ(outputs, (std::set<std::string>{"Keys", "Pads"}));
}

TEST(MIDIRecords, AnEndpointWithoutADirectionIsLoggedAsStrange) {
    const std::string nobody = "kelt-nobody-" + std::to_string(getpid());
    // JACK reads this variable when a client is opened, so it has to be set before enumMIDIDevices
    // runs. The process id keeps the name from matching a running server.
    setenv("JACK_DEFAULT_SERVER", nobody.c_str(), 1);
    std::map<int32_t, DMMIDIDeviceInfo*> records;
    DMMIDIDeviceInfo strange, keys;
    strange.kind = "virtual";
    strange.displayName = "Odd";
    strange.working = 1;
    keys.isInput = 1;
    keys.displayName = "Keys(in)";
    // The map holds pointers to these locals, and enumMIDIDevices writes its findings back into
    // them. The keys are 3 and 4 while the log says MIDI_0 and MIDI_1: the label counts positions,
    // not keys.
    records[3] = &strange;
    records[4] = &keys;
    testing::internal::CaptureStdout();
    enumMIDIDevices(records);
    const std::string log = testing::internal::GetCapturedStdout();
    MIDI_Terminate();
    unsetenv("JACK_DEFAULT_SERVER");

    // Matches the first character as the level and the text as the line's end, leaving whatever
    // stands between them open. An empty line is harmless, as line[0] then reads the terminating
    // null.
    auto logged = [&](char level, const std::string& text) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line[0] == level && line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    };
    // The same complaint is expected at both levels, in place of the record's display name.
    EXPECT_TRUE(logged('I', ":MIDI_0 interf:*virtual* device is VERY strange")) << log;
    EXPECT_TRUE(logged('E', ":MIDI_0 interf:*virtual* device is VERY strange")) << log;
    EXPECT_TRUE(logged('I', ":MIDI_1 interf:** Keys(in)")) << log;
    EXPECT_FALSE(logged('I', "Odd")) << log;
    EXPECT_EQ(strange.working, 0);
    EXPECT_EQ(keys.type, DeviceIOInput);
}

TEST(MIDITable, WithoutAServerTheTableStaysEmpty) {
    // A server name nobody runs: the client cannot be made.
    const std::string nobody = "kelt-nobody-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", nobody.c_str(), 1);
    MIDI_CreateVirtualDevices(0x564E544F, {"kelt-no-server"}, {});
    std::vector<int> ids;
    // Asking for the ids is what builds the table, so the attempt to reach the server happens by
    // here at the latest.
    MIDI_GetDeviceIDs(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(MIDI_GetClient(), nullptr);
    EXPECT_EQ(MIDI_GetDeviceInfo(0), nullptr);
    EXPECT_EQ(MIDI_DispatchNotifications(), 0u);
    // Terminating reports 1 even though no client was ever made.
    EXPECT_EQ(MIDI_Terminate(), 1);
    unsetenv("JACK_DEFAULT_SERVER");
}
