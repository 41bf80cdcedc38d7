// svrmon_demo only: svrmon with its clock sped up for the demonstration and
// the system tests. Every wait runs SVRMON_DEMO_SPEEDUP times faster
// (default 60): the 10 s between the polling threads' starts, the srvrmgr
// poll interval (at least 5 minutes in the product, so 5 s here), which is
// also the time a run has to end, and the 30 s of the server-log scanner.
// The clock itself, and so every time stamp, stays real. The product svrmon
// has none of this.
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/SvrmonShared.h"

namespace {

long speedup = 60;

void realNow(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

void sleepMs(long milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void scaledSleep(long milliseconds) { sleepMs(milliseconds / speedup); }

struct DemoClock {
    DemoClock() {
        const char* text = getenv("SVRMON_DEMO_SPEEDUP");
        if (text != nullptr && atol(text) > 0) speedup = atol(text);
        static const UTL1_TimeSeam seam = {realNow, scaledSleep};
        UTL1_SetTimeSeam(&seam);
        // The polls, the log scan's waits and a run's time to end.
        xsgSpeedup = (int)speedup;
    }
} demoClock;

}  // namespace
