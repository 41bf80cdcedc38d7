// SpareMemory: the large buffers of a sample, kept for the next sample.
//
// A large sample needs a few large buffers at once: the client's answer as
// one line, the blocks of its rows' values, the reply text, and the packed
// rows kept for the cache time. Freed after each sample, their pages went
// back to the system and the next sample of the same size faulted each of
// them in again (tens of microseconds a page on a virtual machine). Given
// here instead, a buffer goes to the next sample that asks for one of its
// kind and size.
//
// What is kept, with what the packed rows hold meanwhile (hold), stays
// within a bound: UMX_DP_SAMPLE_MEMORY megabytes, default 16 (0 keeps
// nothing). A buffer that would pass it is freed, the buffers kept longest
// going first to make room; passedBound then tells the sample's end to trim
// the heap. Buffers smaller than kSmallest are freed at once: the heap
// reuses them well enough.
//
// What a sample used beyond the kept buffers (a large answer parsed, the
// rows built from it) is free heap memory once the sample ends; the
// allocator keeps it resident after a large block has gone (glibc raises
// its trim threshold with each large block freed). trimHeap gives it back.
//
// Thread-safe. Blocks come from malloc; texts are std::string's room.
//
// Tests: tests/platform/framework/SpareMemoryTest.cpp.
#pragma once

#include <stddef.h>

#include <string>

namespace SpareMemory {

// kSegment: a part of a long answer line, parsed as it arrived.
enum Kind { kLine, kValues, kReply, kPacked, kSegment };

// Smaller buffers are not kept.
const size_t kSmallest = 64 * 1024;

// The smallest kept block of kind of at least least bytes, with its size in
// *size; null when there is none.
void* take(Kind kind, size_t least, size_t* size);
// Keeps block, size bytes from malloc (null is ignored), or frees it when
// the bound does not allow it.
void give(Kind kind, void* block, size_t size);
// The same for texts: take swaps a kept text's room into text (which must
// be empty), of no more than most bytes; give takes text's room, leaving
// text empty.
bool take(Kind kind, std::string* text, size_t least, size_t most = (size_t)-1);
void give(Kind kind, std::string* text);

// bytes (negative when released) of memory held outside, for as long as
// samples may reuse it (the packed rows): counted against the bound, kept
// buffers making room.
void hold(long long bytes);

// Whether memory went back because of the bound since the last call.
bool passedBound();

// The heap's free memory that may stay after a sample without a trim.
const size_t kHeapSlack = 4 * 1024 * 1024;

// Whether trimHeap gives anything back here: glibc's heap, or the
// allocator of an AddressSanitizer build. Elsewhere (Windows, whose heap
// gives free pages back by itself) there is nothing to trim.
bool heapTrims();
// Gives the heap's free memory back to the system when it holds more than
// kHeapSlack of it, or whatever it holds when force; true when it trimmed.
// Under AddressSanitizer its allocator is purged (quarantine included) at
// every call, as its free bytes are not the heap's.
bool trimHeap(bool force);

// What releases memory held past its use (result sets past their cache
// time): run by releaseHeld, once samples pause, before the heap is
// trimmed. It returns whether memory within its use is still held, and
// sets *secondsLeft to when the first of it may be past its use: the
// moment to look again, instead of looking every second.
void setReleaseHeld(bool (*release)(long* secondsLeft));
// Runs it (nothing when none is set); its answer, false when none.
// *secondsLeft (when given) is at least 1 while memory is held.
bool releaseHeld(long* secondsLeft = nullptr);

// The bound in bytes, read from the environment once.
size_t bound();
// Sets the bound (tests); kept buffers beyond it are freed.
void setBound(size_t bytes);
size_t keptBytes();
size_t heldBytes();

}  // namespace SpareMemory
