// diskwatch_no_threads only: no thread can be created, as when the system
// has run out of them.
#include <errno.h>

#include "diskwatch/XsgFS.h"

namespace {

struct NoThreads {
    NoThreads() {
        xsgCreateThread = [](pthread_t*, void* (*)(void*)) { return EAGAIN; };
    }
} noThreads;

}  // namespace
