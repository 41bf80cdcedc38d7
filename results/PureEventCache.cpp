// PureEventCache: see PureEventCache.h.
#include "results/PureEventCache.h"

#include <utility>

#include "results/ResultInstance.h"

PureEventCache::PureEventCache(int size) : size(size) { UTL1_InitializeLock(&lock); }

PureEventCache::~PureEventCache() {
    clear();
    UTL1_DestroyLock(&lock);
}

void PureEventCache::add(ResultInstance* row) {
    if (row == nullptr) return;
    if (size <= 0) {
        delete row;
        return;
    }
    ResultInstance* dropped = nullptr;
    UTL1_GetLock(&lock);
    events.prepend(row);
    if (events.count() > size) dropped = events.unlink(events.last());
    UTL1_ReleaseLock(&lock);
    delete dropped;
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
    UTL1_ReleaseLock(&lock);
}

int PureEventCache::count() {
    UTL1_GetLock(&lock);
    int n = events.count();
    UTL1_ReleaseLock(&lock);
    return n;
}
