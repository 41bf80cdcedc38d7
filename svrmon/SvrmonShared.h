// What svrmon's threads share: the shutdown flag with the two conditions on
// which the polling threads and the log scanner wait, the lock under which
// each listing's latest output file is published, and the lock of the
// component-process map.
//
// Tests: tests/svrmon/RegisterRunTest.cpp, ServerLogFollowerTest.cpp and
// SrvrmgrQueryTest.cpp.
#pragma once

#include <pthread.h>

#include <atomic>

// Set by the request thread when the agent says shutdown or the connection
// is lost; every wait ends on it.
extern std::atomic<bool> shutdownClient;

extern pthread_mutex_t cond_mutex;  // each query's readFile
extern pthread_mutex_t shutdown_mutex;
extern pthread_cond_t shutdown_condition;  // polling threads' waits
extern pthread_mutex_t name_shutdown_mutex;
extern pthread_cond_t name_shutdown_condition;  // log scanner's waits
extern pthread_mutex_t comp_srvrlog_mutex;      // component-process map

// Makes the conditions ready (they measure their time-outs on the monotonic
// clock); may be called again, it does so once.
void xsgInitShared();

// Waits on condition under mutex until shutdownClient is set or seconds have
// passed; a spurious wake-up goes back to waiting. True when shutdown.
bool xsgWaitForShutdown(pthread_mutex_t* mutex, pthread_cond_t* condition, int seconds);

// Sets shutdownClient and wakes every wait on both conditions.
void xsgSignalShutdown();
