// EventHeapTrim: the heap given back once large events pause.
//
// An event is laid out and, for a pure-event group, cached with its values
// cut to their columns; what a large one needed on the way (the request
// that carried it, its parse, its whole values) is free heap memory
// afterwards, which the allocator keeps resident, as after a large sample
// (SpareMemory). An event that samples never follow would leave it there
// for good: once no large event has come for a quarter of a second, the
// heap is trimmed (SpareMemory::trimHeap) on a thread of its own, started
// with the first large event. Events that come back to back reuse the
// memory instead of each faulting it in again.
//
// Thread-safe; nothing on Windows, whose heap gives free pages back by
// itself.
//
// Tests: tests/results/PureEventCacheTest.cpp.
#pragma once

#include <stddef.h>

#include "platform/framework/SpareMemory.h"

namespace EventHeapTrim {

// An event whose row held at least this many bytes is a large one.
constexpr size_t LARGE_EVENT_BYTES = SpareMemory::kSmallest;

// An event ended whose row held bytes (before its values were cut, with
// what the cache dropped for it).
void eventEnded(size_t bytes);
// The trims made so far.
unsigned long trims();

}  // namespace EventHeapTrim
