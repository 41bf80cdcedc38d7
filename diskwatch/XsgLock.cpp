#include "diskwatch/XsgLock.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <system_error>

#include "platform/baseservices/zvw.h"

Mutex xsg_mutex_lock;

namespace {

// Aborts like a failed assertion, whatever NDEBUG says: a mutex that cannot
// be locked leaves no safe way on.
[[noreturn]] void lockFailed(int rc) {
    fprintf(stderr, "diskwatch: Assertion `rc == 0' failed (rc=%d).\n", rc);
    abort();
}

void traceLockTime(const char* what) {
    TLG1_BLOCK("xsgLock");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    time_t now = UTL1_Time();
    char text[32] = "";
    ctime_r(&now, text);
    TLG1_ALWAYS("%s %s", what, text);
}

}  // namespace

void xsgLock() {
    traceLockTime("Lock...");
    try {
        xsg_mutex_lock.lock();
    } catch (const std::system_error& failure) {
        lockFailed(failure.code().value());
    }
}

void xsgUnlock() {
    traceLockTime("Unlock.");
    xsg_mutex_lock.unlock();
}
