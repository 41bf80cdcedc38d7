/*
 * Does the arithmetic of timed waits on one clock, so deadlines from after can be compared with
 * now.
 */
#include "provider_server/WaitClock.h"

namespace WaitClock {

struct timespec now() {
    struct timespec time;
    clock_gettime(kClock, &time);
    return time;
}

struct timespec after(long milliseconds) { return plus(now(), milliseconds); }

long millisecondsUntil(const struct timespec& deadline) { return millisecondsBetween(now(), deadline); }

struct timespec plus(struct timespec time, long milliseconds) { return CondVar::later(time, milliseconds); }

long millisecondsBetween(const struct timespec& from, const struct timespec& to) {
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200.
    return (long)(to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

}  // namespace WaitClock
