// svrmon_fast only: sleeps return at once, so the polling threads start
// together; with SVRMON_TEST_SLEEP_LOG set each sleep asked for is appended
// there in milliseconds. SVRMON_TEST_SCAN_SECONDS sets the log-scan interval,
// SVRMON_TEST_SPEEDUP how many times faster svrmon's own time passes
// (xsgSpeedup: 60 makes a poll of 5 minutes, and a run's time to end, 5 s).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/SvrmonShared.h"

namespace {

void realNow(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

void recordSleep(long milliseconds) {
    const char* log = getenv("SVRMON_TEST_SLEEP_LOG");
    if (log == nullptr) return;
    FILE* file = fopen(log, "ae");
    if (file == nullptr) return;
    fprintf(file, "%ld\n", milliseconds);
    fclose(file);
}

struct FastClock {
    FastClock() {
        static const UTL1_TimeSeam seam = {realNow, recordSleep};
        UTL1_SetTimeSeam(&seam);
        const char* seconds = getenv("SVRMON_TEST_SCAN_SECONDS");
        if (seconds != nullptr) xsgLogScanSeconds = atoi(seconds);
        const char* speedup = getenv("SVRMON_TEST_SPEEDUP");
        if (speedup != nullptr && atoi(speedup) > 0) xsgSpeedup = atoi(speedup);
    }
} fastClock;

}  // namespace
