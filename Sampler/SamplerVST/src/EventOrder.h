#pragma once
// Puts a block's host events in frame order for the engine.
//
// Called on the host's audio thread from processEvents: no allocation, no
// locks, O(n log n) comparisons whatever order the events come in (an
// introsort over the events themselves), O(n) when they already come in
// order.
#include <cstddef>

#include "EngineProtocol.h"

// Sorts events[0, count) by frame offset, ascending; events with equal
// offsets keep their order in the array (a stable sort). While sorting, the
// time stamp carries each event's place in the array; it is 0 afterwards,
// as it is in every event built from a host event.
void sortByFrameOffset(MIDIEvent* events, size_t count);
