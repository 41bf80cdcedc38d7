// svrmon_demo only: svrmon with its clock sped up for the demonstration and
// the system tests. Every wait runs SVRMON_DEMO_SPEEDUP times faster
// (default 60): the 10 s between the polling threads' starts, the srvrmgr
// poll interval (at least 5 minutes in the product, so 5 s here) and the 30 s
// of the server-log scanner. The clock itself, and so every time stamp,
// stays real. The product svrmon has none of this.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <type_traits>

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
    }
} demoClock;

}  // namespace

// The wrap below names the function by its mangled name, which follows from
// this signature.
static_assert(std::is_same<decltype(&xsgWaitForShutdown), bool (*)(Mutex*, pthread_cond_t*, int)>::value,
              "xsgWaitForShutdown changed: update the name in the wrap and in tests/system/CMakeLists.txt");

// The polling threads and the log scanner wait on svrmon's shutdown
// conditions rather than through the sleep seam; the link maps their calls
// here (-Wl,--wrap), so their waits shrink by the same factor (to no less
// than the one second the product counts in) and shutdown still ends them
// at once.
extern "C" bool __real__Z18xsgWaitForShutdownP5MutexP14pthread_cond_ti(Mutex* mutex, pthread_cond_t* condition,
                                                                       int seconds);
extern "C" bool __wrap__Z18xsgWaitForShutdownP5MutexP14pthread_cond_ti(Mutex* mutex, pthread_cond_t* condition,
                                                                       int seconds) {
    int scaled = seconds <= 0 ? 0 : (int)std::max<long>(1, seconds / speedup);
    return __real__Z18xsgWaitForShutdownP5MutexP14pthread_cond_ti(mutex, condition, scaled);
}
