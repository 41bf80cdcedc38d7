// provagent_test only: with E2E_CLOCK_BEHIND_MS set, the agent's base-services
// clock runs that many milliseconds behind the real one, so a time limit of
// L seconds passes after L*1000 minus that many real milliseconds. Sleeps
// stay real.
#include <stdlib.h>
#include <time.h>

#include "platform/baseservices/zvw.h"

namespace {

long behindMs = 0;

void behindNow(struct timespec* now) {
    clock_gettime(CLOCK_REALTIME, now);
    now->tv_sec -= behindMs / 1000;
    now->tv_nsec -= (behindMs % 1000) * 1000000L;
    if (now->tv_nsec < 0) {
        now->tv_nsec += 1000000000L;
        now->tv_sec--;
    }
}

struct ClockBehind {
    ClockBehind() {
        const char* text = getenv("E2E_CLOCK_BEHIND_MS");
        if (text == nullptr || atol(text) <= 0) return;
        behindMs = atol(text);
        static const UTL1_TimeSeam seam = {behindNow, nullptr};
        UTL1_SetTimeSeam(&seam);
    }
} clockBehind;

}  // namespace
