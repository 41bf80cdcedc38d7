// The lock rules of platform/'s own locks: each CASE_<name> breaks one and
// clang with -Wthread-safety must refuse it; with no CASE the file is empty
// and compiles. check.sh compiles it. A lock a header keeps private is
// reached by reading the header with its private members public; a lock a
// source file keeps to itself, by reading that source here.
#if !defined(__clang__)
#error "the lock rules are clang's"

#elif defined(CASE_capsule_finished_unlocked)
// A take-action capsule's finished flag is read under its mutex.
#include <pthread.h>
#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"
#define private public
#include "platform/framework/ymf.h"
#undef private
bool finished(QwegnAutomationCapsule* capsule) { return capsule->finished_; }

#elif defined(CASE_cpu_share_sweep_unlocked)
// The ended processes leave the CPU readings under their lock.
#include <stddef.h>
#include <stdint.h>
#include <unordered_map>
#include "process/Mutex.h"
#define private public
#include "platform/proc/procfs.h"
#undef private
void sweep(CpuShare* shares) { shares->forgetEnded(); }

#elif defined(CASE_provider_locks_reversed)
// A provider's trace lock is taken after its own lock, never before it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "platform/dvrh/TableWatch.h"
#include "platform/dvrh/dvrh.h"
#include "process/Mutex.h"
#define private public
#include "platform/dvrh/Provider.h"
#undef private
void traceThenLoad(dvrh::Provider* provider) {
    provider->traceMutex_.lock();
    provider->mutex_.lock();
    provider->mutex_.unlock();
    provider->traceMutex_.unlock();
}

#elif defined(CASE_trace_file_unlocked)
// The trace file's state is the trace lock's.
#include "platform/baseservices/zvw_trace.cpp"
void restartCount() { state().written = 0; }

#elif defined(CASE_http_port_unlocked)
// The HTTP port opens under the registry lock.
#include "platform/http/wbs1_server.cpp"
WBS1_stc_t openPort() { return openEndpointLocked(); }

#elif defined(CASE_framework_state_unlocked)
// What the agent registers with the framework is read and set under its lock.
#include "platform/framework/ymfmain.cpp"
void loaderDone() { framework().loaderState = kLoaderDone; }

#endif
