// KeptResultSets: see KeptResultSets.h.
#include "results/KeptResultSets.h"

#include <algorithm>
#include <vector>

#include "platform/framework/SpareMemory.h"
#include "process/Mutex.h"

namespace {

// Tracks the classes that currently keep a large result set and drops the sets whose cache time
// has passed. add() and remove() maintain the list under one mutex, while releaseExpired() walks a
// copy of it and publishes the class it is looking at in busy, which remove() waits on. A class
// that keeps nothing after its turn leaves the list until it calls add() again.
struct Registry {
    Mutex mutex;
    CondVar released{&mutex};  // a release let go of busy
    std::vector<KeptResultSets::Owner*> classes GUARDED_BY(mutex);
    KeptResultSets::Owner* busy GUARDED_BY(mutex) = nullptr;  // the class a release looks at
    bool hooked GUARDED_BY(mutex) = false;
};

// Never destroyed: classes may go while static objects do.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool known(const Registry& r, KeptResultSets::Owner* queryClass) REQUIRES(r.mutex) {
    return std::find(r.classes.begin(), r.classes.end(), queryClass) != r.classes.end();
}

}  // namespace

void KeptResultSets::add(Owner* queryClass) {
    Registry& r = registry();
    MutexLock lock(&r.mutex);
    if (!r.hooked) {
        // Installed by the first add(), so the release callback is registered once, and only when
        // some class keeps a set.
        SpareMemory::setReleaseHeld(&KeptResultSets::releaseExpired);
        r.hooked = true;
    }
    if (!known(r, queryClass)) r.classes.push_back(queryClass);
}

void KeptResultSets::remove(Owner* queryClass) {
    Registry& r = registry();
    MutexLock lock(&r.mutex);
    while (r.busy == queryClass) r.released.wait(&r.mutex);
    r.classes.erase(std::remove(r.classes.begin(), r.classes.end(), queryClass), r.classes.end());
}

bool KeptResultSets::releaseExpired(long* secondsLeft) {
    Registry& r = registry();
    std::vector<KeptResultSets::Owner*> classes;
    {
        MutexLock lock(&r.mutex);
        // Walking a copy lets the mutex go before a sample lock is taken; callers of add() take
        // the two in the opposite order, and holding both here could deadlock.
        classes = r.classes;
    }
    bool kept = false;
    long soonest = 0;
    for (KeptResultSets::Owner* queryClass : classes) {
        {
            MutexLock lock(&r.mutex);
            // The class may have been removed since the copy was made, so its pointer is only
            // compared, not followed, until it is found again.
            if (!known(r, queryClass)) continue;
            r.busy = queryClass;
        }
        MutexLock sample(&queryClass->keptSetLock());
        long left = 1;
        const bool keeps = queryClass->releaseKeptSetIfExpired(&left);
        {
            // Under the sample lock: a class that keeps a set again is added again after this.
            MutexLock lock(&r.mutex);
            r.busy = nullptr;
            if (keeps) {
                // Keeps the minimum: classes reporting 40, 15 and 30 seconds give 15. The first
                // kept set always counts, because soonest starts at 0.
                if (!kept || left < soonest) soonest = left;
                kept = true;
            } else {
                r.classes.erase(std::remove(r.classes.begin(), r.classes.end(), queryClass), r.classes.end());
            }
            r.released.signalAll(&r.mutex);
        }
    }
    if (kept) *secondsLeft = soonest;
    return kept;
}
