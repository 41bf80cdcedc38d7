#include "svrmon/SvrmonShared.h"

#include <errno.h>
#include <time.h>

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

void initConditions() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, kWaitClock);
    pthread_cond_init(&shutdown_condition, &attributes);
    pthread_cond_init(&name_shutdown_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

}  // namespace

void xsgInitShared() { pthread_once(&sharedOnce, initConditions); }

bool xsgWaitForShutdown(pthread_mutex_t* mutex, pthread_cond_t* condition, int seconds) {
    xsgInitShared();
    struct timespec deadline;
    clock_gettime(kWaitClock, &deadline);
    deadline.tv_sec += seconds < 0 ? 0 : seconds;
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
