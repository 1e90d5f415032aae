#include "EventOrder.h"

#include <algorithm>

void sortByFrameOffset(MIDIEvent* events, size_t count) {
    if (count < 2) return;
    bool inOrder = true;
    for (size_t i = 1; i < count && inOrder; ++i) inOrder = events[i - 1].frameOffset <= events[i].frameOffset;
    if (inOrder) return;
    // The place in the array breaks ties, so the unstable sort keeps the
    // arrival order of equal offsets without a buffer of its own.
    for (size_t i = 0; i < count; ++i) events[i].timeStamp = static_cast<int64_t>(i);
    std::sort(events, events + count, [](const MIDIEvent& a, const MIDIEvent& b) {
        return a.frameOffset != b.frameOffset ? a.frameOffset < b.frameOffset : a.timeStamp < b.timeStamp;
    });
    for (size_t i = 0; i < count; ++i) events[i].timeStamp = 0;
}
