// The order the engine gets a block's events in: by frame offset, arrival
// order among equal offsets, for any arrival order, without allocating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "EventOrder.h"
#include "testhosts/AllocationCounter.h"

namespace {

// Event k of a list: its offset from `offsetOf`, its arrival number in the
// data bytes, so a misplaced equal-offset event shows.
std::vector<MIDIEvent> listOf(size_t n, int32_t (*offsetOf)(size_t, size_t)) {
    std::vector<MIDIEvent> v(n);
    for (size_t k = 0; k < n; ++k) {
        v[k] = MIDIEvent{};
        v[k].status = 0x90;
        // Splits the arrival number in base 128: event 300 gets data1 44 and data2 2, as 2 * 128 +
        // 44 = 300. The largest list ends at 4095, which is 31 and 127, so no two events look
        // alike.
        v[k].data1 = static_cast<uint8_t>(k % 128);
        v[k].data2 = static_cast<uint8_t>(k / 128);
        v[k].frameOffset = offsetOf(k, n);
    }
    return v;
}

// With 4096 events the offsets fall from 511 to 0, eight events to a frame. With two events both
// offsets are 0, so that row tests arrival order.
int32_t reversed(size_t k, size_t n) { return static_cast<int32_t>((n - 1 - k) / 8 % 512); }
int32_t inOrder(size_t k, size_t) { return static_cast<int32_t>(k / 8); }
int32_t allEqual(size_t, size_t) { return 7; }
// 4096 events run through frames 0 to 63 sixty-four times, so equal offsets arrive far apart.
int32_t sawtooth(size_t k, size_t) { return static_cast<int32_t>(k % 64); }
// The result lies between 0 and 96, so 4096 events must share offsets in a mixed order.
int32_t scattered(size_t k, size_t) { return static_cast<int32_t>((k * 2654435761u) % 97); }
// Comparing these by subtraction would overflow, as in INT32_MIN - INT32_MAX.
int32_t extremes(size_t k, size_t) { return k % 3 == 0 ? INT32_MAX : k % 3 == 1 ? INT32_MIN : 0; }

// The first list must be the sorted one: its timeStamp fields are also checked, so a sort that
// used them as scratch space has to set them back to 0.
bool sameEvents(const std::vector<MIDIEvent>& a, const std::vector<MIDIEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].frameOffset != b[i].frameOffset || a[i].data1 != b[i].data1 || a[i].data2 != b[i].data2 ||
            a[i].timeStamp != 0)
            return false;
    return true;
}

TEST(VstPlugEventOrder, SortedByOffsetKeepingArrivalOrder) {
    struct Row {
        const char* shape;
        size_t count;
        int32_t (*offsetOf)(size_t, size_t);
    };
    const Row rows[] = {
        {"4096 in reverse, eight a frame", 4096, reversed},
        {"4096 in order", 4096, inOrder},
        {"4096 at one offset", 4096, allEqual},
        {"4096 in 64-frame runs", 4096, sawtooth},
        {"4096 scattered over 97 frames", 4096, scattered},
        {"offsets at the ends of their range", 300, extremes},
        {"two, reversed", 2, reversed},
        {"one", 1, reversed},
        {"none", 0, reversed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shape);
        std::vector<MIDIEvent> events = listOf(row.count, row.offsetOf);
        std::vector<MIDIEvent> expected = events;
        // std::stable_sort serves as the reference because it keeps equal elements in arrival
        // order.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const MIDIEvent& a, const MIDIEvent& b) { return a.frameOffset < b.frameOffset; });
        // For the empty list data() may be null, with a count of 0.
        sortByFrameOffset(events.data(), events.size());
        EXPECT_TRUE(sameEvents(events, expected));
    }
}

TEST(VstPlugEventOrder, SortingAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    std::vector<MIDIEvent> events = listOf(4096, reversed);
    // The fixed seed repeats the same shuffle on each run. Shuffling breaks the link between
    // position and arrival number, so the check below looks at offsets alone.
    std::mt19937 g(5);
    std::shuffle(events.begin(), events.end(), g);
    // Nothing but the sort may stand between begin and end, or its allocations would be counted as
    // well.
    kelt_alloc_counter_begin();
    sortByFrameOffset(events.data(), events.size());
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                               [](const MIDIEvent& a, const MIDIEvent& b) { return a.frameOffset < b.frameOffset; }));
}

}  // namespace
