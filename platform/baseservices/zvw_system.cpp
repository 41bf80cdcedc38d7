// Locks, once-control, time, sleeps and process information.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform/baseservices/zvw.h"
#include "platform/baseservices/zvw_internal.h"

namespace {

// Null means the real clock and sleep. Only the pointer is kept, so an installed seam must outlive
// every call that may use it.
std::atomic<const UTL1_TimeSeam*> timeSeam{nullptr};

void realSleepMs(long ms) {
    if (ms <= 0) return;
    // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one second as nanosleep
    // requires.
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep leaves the unslept time in left, so a signal only resumes the wait; another error
    // ends it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void copyOut(char* buffer, int size, const char* text) {
    if (buffer == nullptr || size <= 0) return;
    snprintf(buffer, (size_t)size, "%s", text);
}

}  // namespace

int UTL1_Main(int* argc, char** argv, const char* component) {
    (void)component;
    const char* program = (argc != nullptr && *argc > 0 && argv != nullptr) ? argv[0] : nullptr;
    // Must come before TLG1_Reconfigure, which may put the program name and start time into the
    // trace file's name.
    zvw::setProgram(program);
    TLG1_Reconfigure();
    return 0;
}

void UTL1_InitializeLock(UTL1_Lock* lock) { (void)lock; }
void UTL1_DestroyLock(UTL1_Lock* lock) { (void)lock; }
void UTL1_GetLock(UTL1_Lock* lock) { lock->lock(); }
void UTL1_ReleaseLock(UTL1_Lock* lock) { lock->unlock(); }

void UTL1_InitializeOnce(UTL1_Once* once, void (*routine)(void*), void* argument, const char* sourceFile, int line) {
    (void)sourceFile;
    (void)line;
    // The acquire pairs with the release store below: whoever sees done set also sees what routine
    // wrote. Callers arriving while routine runs wait on the mutex, then find done set by the
    // second test.
    if (once->done.load(std::memory_order_acquire)) return;
    MutexLock hold(&once->mutex);
    if (!once->done.load(std::memory_order_relaxed)) {
        routine(argument);
        once->done.store(1, std::memory_order_release);
    }
}

void UTL1_GetTime(struct timespec* now) {
    const UTL1_TimeSeam* seam = timeSeam.load();
    // A seam may replace the clock, the sleep or both; a null member falls back to the real one.
    if (seam != nullptr && seam->now != nullptr) {
        seam->now(now);
        return;
    }
    clock_gettime(CLOCK_REALTIME, now);
}

time_t UTL1_Time() {
    struct timespec now;
    UTL1_GetTime(&now);
    return now.tv_sec;
}

void UTL1_Sleep(int seconds) { UTL1_MilliSleep(seconds * 1000); }

void UTL1_MilliSleep(int milliseconds) {
    const UTL1_TimeSeam* seam = timeSeam.load();
    if (seam != nullptr && seam->sleepMs != nullptr) {
        seam->sleepMs(milliseconds);
        return;
    }
    realSleepMs(milliseconds);
}

void UTL1_SetTimeSeam(const UTL1_TimeSeam* seam) { timeSeam.store(seam); }

int UTL1_Info(int item, char* buffer, int size) {
    switch (item) {
        case UTL1_INFO_USER:
            copyOut(buffer, size, zvw::os::userName().c_str());
            return 0;
        case UTL1_INFO_HOST:
            copyOut(buffer, size, zvw::os::hostName().c_str());
            return 0;
        default:
            // An unknown item still leaves an empty string, so a caller that ignores the -1 reads
            // no stale buffer.
            copyOut(buffer, size, "");
            return -1;
    }
}

void UTL1_ToLower(char* text, int length) {
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which it does not
    // allow.
    for (int i = 0; text != nullptr && i < length; i++) text[i] = (char)tolower((unsigned char)text[i]);
}

void UTL1_ToUpper(char* text, int length) {
    for (int i = 0; text != nullptr && i < length; i++) text[i] = (char)toupper((unsigned char)text[i]);
}
