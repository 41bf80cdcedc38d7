// The collector's one lock, xsg_mutex_lock: it guards the disk map and
// every disk, watched object and cache (XsgFS's pointers to them are
// PT_GUARDED_BY it). A data request holds it for its whole answer, the
// interval thread for one slot at a time.
#pragma once

#include "process/Mutex.h"

extern Mutex xsg_mutex_lock;

// Lock and unlock with a trace; a lock that fails ends the program.
void xsgLock() ACQUIRE(xsg_mutex_lock);
void xsgUnlock() RELEASE(xsg_mutex_lock);
