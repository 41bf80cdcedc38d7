// PureEventCache: the newest events of a pure-event group, newest first,
// served as the group's sample; at most its size are kept, and at most
// MAX_BYTES of them together, the oldest dropped beyond either.
//
// The cache has a lock of its own, taken while it is copied, extended or
// emptied, innermost of the query class's locks: events reach it from their
// sources' threads while a request may copy it under the sample lock. No
// row is deleted under the lock.
//
// Tests: tests/results/PureEventCacheTest.cpp.
#pragma once

#include <stddef.h>

#include <vector>

#include "foundation/ElementChain.h"
#include "platform/baseservices/zvw.h"
class ResultInstance;

class PureEventCache {
public:
    // The bytes the events of one group hold at most (ResultInstance::
    // heldBytes). Their values are cut to their columns before they come
    // (RowLayout::cutToColumns), so the hundred events of a table of rows
    // of a few kilobytes take a tenth of it; a table of wide rows keeps
    // fewer of its newest events instead of growing with every event, as
    // nothing but the next events ever replaces them.
    static constexpr size_t MAX_BYTES = 4 * 1024 * 1024;

    // Keeps up to size events (0 or less keeps none) of at most maxBytes.
    explicit PureEventCache(int size, size_t maxBytes = MAX_BYTES);
    ~PureEventCache();

    PureEventCache(const PureEventCache&) = delete;
    PureEventCache& operator=(const PureEventCache&) = delete;

    void setSize(int newSize) { size = newSize; }
    // Caches row as the newest event (ownership passes: a row not kept, one
    // larger than the bound among them, is deleted); the oldest beyond the
    // size or the bytes are dropped. The bytes of the rows dropped.
    size_t add(ResultInstance* row);
    // Appends deep copies of the cached events, newest first, to copies.
    void copy(std::vector<ResultInstance*>& copies);
    void clear();
    int count();
    // The bytes the cached events hold.
    size_t bytes();

private:
    int size;
    const size_t maxBytes;
    OwnedChain<ResultInstance> events GUARDED_BY(lock);
    size_t heldBytes GUARDED_BY(lock);
    UTL1_Lock lock;
};
