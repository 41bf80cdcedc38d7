/*
 * Holds the copied texts of one event until its age reaches a life shared by the whole process.
 * Constructing the first entry reads that life from the environment, and isExpired compares each
 * entry's age with it. The two C strings are owned by the entry and freed with it.
 */
#include "windows/event_log/WinLogQueryInstance.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "platform/baseservices/zvw.h"

namespace {

// Null becomes an empty string. The copy comes from strdup, so the destructor releases it with
// free.
char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

}  // namespace

WinLogQueryInstance::WinLogQueryInstance(int type, int eventId, const char* timeStamp, uint32_t recordNumber,
                                         const WideText& eventSource, const WideText& eventCategory,
                                         const char* eventLog, const WideText& message)
    : type(type),
      eventId(eventId),
      recordNumber(recordNumber),
      timeStamp(copyOf(timeStamp)),
      eventSource(eventSource),
      eventLog(copyOf(eventLog)),
      eventCategory(eventCategory),
      message(message),
      timeCreated(UTL1_Time()) {
    // Called for its effect: the first entry fixes the life.
    cacheLife();
}

WinLogQueryInstance::~WinLogQueryInstance() {
    free(timeStamp);
    free(eventLog);
}

// With a life of 300, an entry made at 1000 expires at 1300.
bool WinLogQueryInstance::isExpired() const { return UTL1_Time() - timeCreated >= cacheLife(); }

int WinLogQueryInstance::cacheLifeFromEnvironment() {
    TLG1_ENTER("WinLogQueryInstance::cacheLifeFromEnvironment");
    enum { DEFAULT_LIFE = 3600, MIN_LIFE = 300 };
    const char* setting = UTL1_GetEnv("UMX_NT_EVENT_LOG_CACHE_TIMEOUT", nullptr);
    if (setting == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is the default %d seconds", DEFAULT_LIFE);
        return DEFAULT_LIFE;
    }
    long long life = 0;
    // Stops at the first non-digit, so "600s" gives 600 and "abc" gives 0, which becomes 300.
    // Leaving the loop above INT32_MAX keeps the multiplication from overflowing.
    for (const char* c = setting; *c >= '0' && *c <= '9' && life <= INT32_MAX; c++) life = life * 10 + (*c - '0');
    if (life > INT32_MAX) life = INT32_MAX;
    if (life <= MIN_LIFE) {
        TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is the min of %d seconds", MIN_LIFE);
        return MIN_LIFE;
    }
    TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is %d seconds", (int)life);
    return (int)life;
}

int WinLogQueryInstance::cacheLife() {
    static std::once_flag once;
    static int life = 0;
    // Runs once even when threads make entries together; later changes to the environment have no
    // effect.
    std::call_once(once, [] { life = cacheLifeFromEnvironment(); });
    return life;
}
