// provagent_fault only: a pause longer than a quarter second (the custom
// provider server's wait before it asks a restarted client again) is cut to
// that, so a test can restart collectors many times in a few seconds. The
// clock stays real.
#include <time.h>

#include "platform/baseservices/zvw.h"

namespace {

void realNow(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

void shortSleep(long milliseconds) {
    if (milliseconds > 250) milliseconds = 250;
    if (milliseconds <= 0) return;
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

struct ShortPauses {
    ShortPauses() {
        static const UTL1_TimeSeam seam = {realNow, shortSleep};
        UTL1_SetTimeSeam(&seam);
    }
} shortPauses;

}  // namespace
