/*
 * Holds the state svrmon's threads have in common and the waits built on it. One part is shutdown:
 * a single atomic flag, with two mutex and condition pairs to wake the waiters. The other is event
 * errors, which queue up until registration is reported done and go straight to the client library
 * afterwards.
 */
#include "svrmon/SvrmonShared.h"

#include <vector>

#include "client/cp.h"
#include "platform/baseservices/zvw.h"

std::atomic<bool> shutdownClient{false};
OwnFile::Owner xsgLogOwner = OwnFile::kNoOwner;
int xsgSpeedup = 1;

Mutex cond_mutex;
Mutex shutdown_mutex;
CondVar shutdown_condition GUARDED_BY(shutdown_mutex){&shutdown_mutex};
Mutex name_shutdown_mutex;
CondVar name_shutdown_condition GUARDED_BY(name_shutdown_mutex){&name_shutdown_mutex};
Mutex comp_srvrlog_mutex;

namespace {

// The event errors held until the registration is complete, and whether it
// is; all under eventMutex, which is also held while the held events are
// sent, so that a waiter sees them written.
Mutex eventMutex;
CondVar registeredCondition GUARDED_BY(eventMutex){&eventMutex};
bool registered GUARDED_BY(eventMutex) = false;
struct HeldEvent {
    int rc;
    void* handle;
};
std::vector<HeldEvent> heldEvents GUARDED_BY(eventMutex);

}  // namespace

long xsgMilliseconds(int seconds) {
    if (seconds <= 0) return 0;
    long speedup = xsgSpeedup > 1 ? xsgSpeedup : 1;
    // With a speedup of 100, 300 seconds become 3000 ms, while 30 seconds would be 300 ms and are
    // raised to 1000.
    long ms = (long)seconds * 1000 / speedup;
    return ms < 1000 ? 1000 : ms;
}

struct timespec xsgDeadlineIn(int seconds, long leastMilliseconds) {
    struct timespec now;
    clock_gettime(CondVar::kClock, &now);
    long ms = xsgMilliseconds(seconds);
    return CondVar::later(now, ms < leastMilliseconds ? leastMilliseconds : ms);
}

bool xsgWaitForShutdown(Mutex* mutex, CondVar* condition, int seconds) {
    // Fixed once before the loop, so spurious wake-ups do not lengthen the wait.
    struct timespec deadline = xsgDeadlineIn(seconds);
    MutexLock hold(mutex);
    while (!shutdownClient.load()) {
        if (!condition->waitUntil(mutex, deadline)) break;
    }
    return shutdownClient.load();
}

void xsgSignalShutdown() {
    {
        MutexLock hold(&shutdown_mutex);
        shutdownClient.store(true);
        shutdown_condition.signalAll(&shutdown_mutex);
    }
    // Taken only after the first lock is released, so the two are not nested. The flag is already
    // set: a waiter on this pair either sees it or is already waiting when the signal comes.
    MutexLock hold(&name_shutdown_mutex);
    name_shutdown_condition.signalAll(&name_shutdown_mutex);
}

void xsgSendEventError(int rc, void* handle) {
    TLG1_ENTER("xsgSendEventError");
    bool now;
    {
        MutexLock hold(&eventMutex);
        now = registered;
        if (!now) {
            bool known = false;
            for (const HeldEvent& event : heldEvents) known = known || (event.rc == rc && event.handle == handle);
            if (!known) heldEvents.push_back({rc, handle});
            TLG1_TRACE(TLG1_DETAIL1, "Event error %d held until the registration is complete.\n", rc);
        }
    }
    // Sent outside eventMutex, so a slow send does not hold up other threads' events.
    if (now) cp_SendEventError(rc, handle);
}

void xsgRegistrationDone() {
    TLG1_ENTER("xsgRegistrationDone");
    MutexLock hold(&eventMutex);
    for (const HeldEvent& event : heldEvents) {
        TLG1_TRACE(TLG1_DETAIL1, "Sending the held event error %d.\n", event.rc);
        cp_SendEventError(event.rc, event.handle);
    }
    heldEvents.clear();
    // Set under the same lock as the sends, so an event raised meanwhile blocks and goes out after
    // the held ones.
    registered = true;
    registeredCondition.signalAll(&eventMutex);
}

bool xsgWaitForRegistration(int seconds) {
    MutexLock hold(&eventMutex);
    // Real seconds: xsgSpeedup does not shorten this wait.
    struct timespec deadline = registeredCondition.deadlineIn((long)seconds * 1000);
    while (!registered) {
        if (!registeredCondition.waitUntil(&eventMutex, deadline)) break;
    }
    return registered;
}

void xsgHoldEventErrors() {
    MutexLock hold(&eventMutex);
    registered = false;
    heldEvents.clear();
}
