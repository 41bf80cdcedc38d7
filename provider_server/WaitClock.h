// WaitClock: the clock of the provider server's timed condition waits, a
// CondVar's own (process/Mutex.h says why it is which).
#pragma once

#include <time.h>

#include "process/Mutex.h"

namespace WaitClock {

constexpr clockid_t kClock = CondVar::kClock;

struct timespec now();
// now() plus milliseconds.
struct timespec after(long milliseconds);
// The milliseconds from now() to deadline (negative once it has passed).
long millisecondsUntil(const struct timespec& deadline);
// The same sums for two times of any one clock.
struct timespec plus(struct timespec time, long milliseconds);
long millisecondsBetween(const struct timespec& from, const struct timespec& to);

}  // namespace WaitClock
