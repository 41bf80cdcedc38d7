// PureEventCache: the newest events of a pure-event group, newest first,
// served as the group's sample; at most its size are kept, the oldest
// dropped beyond it.
//
// The cache has a lock of its own, taken while it is copied, extended or
// emptied, innermost of the query class's locks: events reach it from their
// sources' threads while a request may copy it under the sample lock. No
// row is deleted under the lock.
//
// Tests: tests/results/PureEventCacheTest.cpp.
#pragma once

#include <vector>

#include "foundation/ElementChain.h"
#include "platform/baseservices/zvw.h"
class ResultInstance;

class PureEventCache {
public:
    // Keeps up to size events; 0 or less keeps none.
    explicit PureEventCache(int size);
    ~PureEventCache();

    PureEventCache(const PureEventCache&) = delete;
    PureEventCache& operator=(const PureEventCache&) = delete;

    void setSize(int newSize) { size = newSize; }
    // Caches row as the newest event (ownership passes: a row not kept is
    // deleted); the oldest beyond the size are dropped.
    void add(ResultInstance* row);
    // Appends deep copies of the cached events, newest first, to copies.
    void copy(std::vector<ResultInstance*>& copies);
    void clear();
    int count();

private:
    int size;
    OwnedChain<ResultInstance> events GUARDED_BY(lock);
    UTL1_Lock lock;
};
