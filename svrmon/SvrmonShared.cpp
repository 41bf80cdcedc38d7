#include "svrmon/SvrmonShared.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "client/cp.h"
#include "platform/baseservices/zvw.h"

std::atomic<bool> shutdownClient{false};

pthread_mutex_t cond_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t shutdown_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t shutdown_condition;
pthread_mutex_t name_shutdown_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t name_shutdown_condition;
pthread_mutex_t comp_srvrlog_mutex = PTHREAD_MUTEX_INITIALIZER;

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
pthread_mutex_t eventMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t registeredCondition;
bool registered = false;
struct HeldEvent {
    int rc;
    void* handle;
};
std::vector<HeldEvent> heldEvents;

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

}  // namespace

void xsgInitShared() { pthread_once(&sharedOnce, initConditions); }

bool xsgWaitForShutdown(pthread_mutex_t* mutex, pthread_cond_t* condition, int seconds) {
    xsgInitShared();
    struct timespec deadline = deadlineIn(seconds);
    pthread_mutex_lock(mutex);
    while (!shutdownClient.load()) {
        if (pthread_cond_timedwait(condition, mutex, &deadline) == ETIMEDOUT) break;
    }
    bool stopped = shutdownClient.load();
    pthread_mutex_unlock(mutex);
    return stopped;
}

void xsgSignalShutdown() {
    xsgInitShared();
    pthread_mutex_lock(&shutdown_mutex);
    shutdownClient.store(true);
    pthread_cond_broadcast(&shutdown_condition);
    pthread_mutex_unlock(&shutdown_mutex);
    pthread_mutex_lock(&name_shutdown_mutex);
    pthread_cond_broadcast(&name_shutdown_condition);
    pthread_mutex_unlock(&name_shutdown_mutex);
}

void xsgSendEventError(int rc, void* handle) {
    TLG1_ENTER("xsgSendEventError");
    pthread_mutex_lock(&eventMutex);
    bool now = registered;
    if (!now) {
        bool known = false;
        for (const HeldEvent& event : heldEvents) known = known || (event.rc == rc && event.handle == handle);
        if (!known) heldEvents.push_back({rc, handle});
        TLG1_TRACE(TLG1_DETAIL1, "Event error %d held until the registration is complete.\n", rc);
    }
    pthread_mutex_unlock(&eventMutex);
    if (now) cp_SendEventError(rc, handle);
}

void xsgRegistrationDone() {
    TLG1_ENTER("xsgRegistrationDone");
    pthread_mutex_lock(&eventMutex);
    for (const HeldEvent& event : heldEvents) {
        TLG1_TRACE(TLG1_DETAIL1, "Sending the held event error %d.\n", event.rc);
        cp_SendEventError(event.rc, event.handle);
    }
    heldEvents.clear();
    registered = true;
    pthread_cond_broadcast(&registeredCondition);
    pthread_mutex_unlock(&eventMutex);
}

bool xsgWaitForRegistration(int seconds) {
    xsgInitShared();
    struct timespec deadline = deadlineIn(seconds);
    pthread_mutex_lock(&eventMutex);
    while (!registered) {
        if (pthread_cond_timedwait(&registeredCondition, &eventMutex, &deadline) == ETIMEDOUT) break;
    }
    bool done = registered;
    pthread_mutex_unlock(&eventMutex);
    return done;
}

void xsgHoldEventErrors() {
    pthread_mutex_lock(&eventMutex);
    registered = false;
    heldEvents.clear();
    pthread_mutex_unlock(&eventMutex);
}
