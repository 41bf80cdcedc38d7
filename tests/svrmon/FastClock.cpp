// svrmon_fast only: sleeps return at once, so the polling threads start
// together; with SVRMON_TEST_SLEEP_LOG set each sleep asked for is appended
// there in milliseconds. SVRMON_TEST_SCAN_SECONDS sets the log-scan interval.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/ServerLogFollower.h"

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
    }
} fastClock;

}  // namespace
