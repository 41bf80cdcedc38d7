// WaitClock: the clock of the provider server's timed condition waits.
//
// Monotonic where the thread library can wait on it, so that a change of the
// time of day neither ends nor stretches a wait; winpthreads waits on the
// time of day only (its conditions refuse another clock), so on Windows the
// waits are measured there.
#pragma once

#include <pthread.h>
#include <time.h>

namespace WaitClock {

#ifdef _WIN32
constexpr clockid_t kClock = CLOCK_REALTIME;
#else
constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif

// A condition whose timed waits take deadlines of this clock.
void initCondition(pthread_cond_t* condition);
struct timespec now();
// now() plus milliseconds.
struct timespec after(long milliseconds);
// The milliseconds from now() to deadline (negative once it has passed).
long millisecondsUntil(const struct timespec& deadline);
// The same sums for two times of any one clock.
struct timespec plus(struct timespec time, long milliseconds);
long millisecondsBetween(const struct timespec& from, const struct timespec& to);

}  // namespace WaitClock
