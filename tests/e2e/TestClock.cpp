// provagent_test only: two settings move the agent's base-services clock
// away from the real one. Sleeps stay real.
//   E2E_CLOCK_BEHIND_MS   the clock runs that many milliseconds behind, so a
//                         time limit of L seconds passes after L*1000 minus
//                         that many real milliseconds;
//   E2E_CLOCK_AHEAD_FILE  the clock runs as many seconds ahead as that file
//                         says (read at every reading; missing: 0), so a
//                         test can let cache times run out at once.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"

namespace {

long behindMs = 0;
const char* aheadFile = nullptr;

long aheadSeconds() {
    if (aheadFile == nullptr) return 0;
    int fd = open(aheadFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = "";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    return atol(text);
}

void shiftedNow(struct timespec* now) {
    clock_gettime(CLOCK_REALTIME, now);
    now->tv_sec -= behindMs / 1000;
    now->tv_nsec -= (behindMs % 1000) * 1000000L;
    if (now->tv_nsec < 0) {
        now->tv_nsec += 1000000000L;
        now->tv_sec--;
    }
    now->tv_sec += aheadSeconds();
}

struct ShiftedClock {
    ShiftedClock() {
        const char* behind = getenv("E2E_CLOCK_BEHIND_MS");
        if (behind != nullptr && atol(behind) > 0) behindMs = atol(behind);
        aheadFile = getenv("E2E_CLOCK_AHEAD_FILE");
        if (behindMs == 0 && aheadFile == nullptr) return;
        static const UTL1_TimeSeam seam = {shiftedNow, nullptr};
        UTL1_SetTimeSeam(&seam);
    }
} shiftedClock;

}  // namespace
