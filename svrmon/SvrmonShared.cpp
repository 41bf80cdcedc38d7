#include "svrmon/SvrmonShared.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "client/cp.h"
#include "platform/baseservices/zvw.h"

std::atomic<bool> shutdownClient{false};
OwnFile::Owner xsgLogOwner = OwnFile::kNoOwner;

Mutex cond_mutex;
Mutex shutdown_mutex;
pthread_cond_t shutdown_condition;
Mutex name_shutdown_mutex;
pthread_cond_t name_shutdown_condition;
Mutex comp_srvrlog_mutex;

namespace {

// The clock of the timed waits: monotonic, so that a change of the system's
// time neither ends a wait early nor stretches it. The Windows threads layer
// measures every deadline against the wall clock (and takes no other).
#ifdef _WIN32
const clockid_t kWaitClock = CLOCK_REALTIME;
#else
const clockid_t kWaitClock = CLOCK_MONOTONIC;
#endif

pthread_once_t sharedOnce = PTHREAD_ONCE_INIT;

// The event errors held until the registration is complete, and whether it
// is; all under eventMutex, which is also held while the held events are
// sent, so that a waiter sees them written.
Mutex eventMutex;
pthread_cond_t registeredCondition;
bool registered GUARDED_BY(eventMutex) = false;
struct HeldEvent {
    int rc;
    void* handle;
};
std::vector<HeldEvent> heldEvents GUARDED_BY(eventMutex);

void initConditions() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, kWaitClock);
    pthread_cond_init(&shutdown_condition, &attributes);
    pthread_cond_init(&name_shutdown_condition, &attributes);
    pthread_cond_init(&registeredCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

struct timespec deadlineIn(int seconds) {
    struct timespec deadline;
    clock_gettime(kWaitClock, &deadline);
    deadline.tv_sec += seconds < 0 ? 0 : seconds;
    return deadline;
}

// One wait on condition, which mutex guards, until deadline: false once the
// deadline has passed. The caller holds mutex, as the wait needs.
bool waitBefore(pthread_cond_t* condition, Mutex* mutex, const struct timespec& deadline) REQUIRES(mutex) {
    return pthread_cond_timedwait(condition, mutex->native(), &deadline) != ETIMEDOUT;
}

}  // namespace

void xsgInitShared() { pthread_once(&sharedOnce, initConditions); }

bool xsgWaitForShutdown(Mutex* mutex, pthread_cond_t* condition, int seconds) {
    xsgInitShared();
    struct timespec deadline = deadlineIn(seconds);
    MutexLock hold(mutex);
    while (!shutdownClient.load()) {
        if (!waitBefore(condition, mutex, deadline)) break;
    }
    return shutdownClient.load();
}

void xsgSignalShutdown() {
    xsgInitShared();
    {
        MutexLock hold(&shutdown_mutex);
        shutdownClient.store(true);
        pthread_cond_broadcast(&shutdown_condition);
    }
    MutexLock hold(&name_shutdown_mutex);
    pthread_cond_broadcast(&name_shutdown_condition);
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
    registered = true;
    pthread_cond_broadcast(&registeredCondition);
}

bool xsgWaitForRegistration(int seconds) {
    xsgInitShared();
    struct timespec deadline = deadlineIn(seconds);
    MutexLock hold(&eventMutex);
    while (!registered) {
        if (!waitBefore(&registeredCondition, &eventMutex, deadline)) break;
    }
    return registered;
}

void xsgHoldEventErrors() {
    MutexLock hold(&eventMutex);
    registered = false;
    heldEvents.clear();
}
