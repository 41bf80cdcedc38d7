// PureEventCache: see PureEventCache.h.
#include "results/PureEventCache.h"

#include <utility>

#include "results/ResultInstance.h"

// Keeps the latest events newest first, bounded by a count and by total bytes, with one lock
// guarding both the chain and its byte total. Adding a row evicts from the old end, and readers
// get deep copies.
PureEventCache::PureEventCache(int size, size_t maxBytes) : size(size), maxBytes(maxBytes), heldBytes(0) {
    UTL1_InitializeLock(&lock);
}

PureEventCache::~PureEventCache() {
    clear();
    UTL1_DestroyLock(&lock);
}

size_t PureEventCache::add(ResultInstance* row) {
    if (row == nullptr) return 0;
    const size_t bytes = row->heldBytes();
    // A row that can never fit is deleted at once, so it evicts nothing; its own bytes are
    // returned as dropped.
    if (size <= 0 || bytes > maxBytes) {
        delete row;
        return bytes;
    }
    // Declared outside the locked stretch, so evicted rows are destroyed on return, after the lock
    // is released.
    OwnedChain<ResultInstance> dropped;
    size_t droppedBytes = 0;
    UTL1_GetLock(&lock);
    events.prepend(row);
    heldBytes += bytes;
    // One event beyond the size goes (the cache shrinks to a smaller size
    // event by event); as many as the bytes need.
    bool overSize = events.count() > size;
    // With maxBytes 100 and rows of 40 and 40, adding 50 makes 130; dropping the oldest leaves 90
    // and returns 40. The new row always stays, as it fits alone.
    while (overSize || heldBytes > maxBytes) {
        overSize = false;
        ResultInstance* oldest = events.unlink(events.last());
        const size_t oldBytes = oldest->heldBytes();
        heldBytes -= oldBytes;
        droppedBytes += oldBytes;
        dropped.append(oldest);
    }
    UTL1_ReleaseLock(&lock);
    return droppedBytes;
}

void PureEventCache::copy(std::vector<ResultInstance*>& copies) {
    UTL1_GetLock(&lock);
    for (ResultInstance* event = events.first(); event != nullptr; event = events.next(event))
        copies.push_back(event->getDeepCopy());
    UTL1_ReleaseLock(&lock);
}

void PureEventCache::clear() {
    OwnedChain<ResultInstance> dropped;
    UTL1_GetLock(&lock);
    dropped = std::move(events);
    heldBytes = 0;
    UTL1_ReleaseLock(&lock);
}

int PureEventCache::count() {
    UTL1_GetLock(&lock);
    int n = events.count();
    UTL1_ReleaseLock(&lock);
    return n;
}

size_t PureEventCache::bytes() {
    UTL1_GetLock(&lock);
    size_t n = heldBytes;
    UTL1_ReleaseLock(&lock);
    return n;
}
