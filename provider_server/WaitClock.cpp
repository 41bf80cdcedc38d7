#include "provider_server/WaitClock.h"

namespace WaitClock {

void initCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    if (kClock != CLOCK_REALTIME) pthread_condattr_setclock(&attributes, kClock);
    pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

struct timespec now() {
    struct timespec time;
    clock_gettime(kClock, &time);
    return time;
}

struct timespec after(long milliseconds) {
    struct timespec deadline = now();
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

long millisecondsUntil(const struct timespec& deadline) {
    struct timespec time = now();
    return (long)(deadline.tv_sec - time.tv_sec) * 1000L + (deadline.tv_nsec - time.tv_nsec) / 1000000L;
}

}  // namespace WaitClock
