// What svrmon's threads share: the shutdown flag with the two conditions on
// which the polling threads and the log scanner wait, the lock under which
// each listing's latest output file is published, the lock of the
// component-process map, the Siebel owner whose log is scanned, and the
// event errors held until the registration is complete.
//
// Tests: tests/svrmon/RegisterRunTest.cpp, ServerLogFollowerTest.cpp and
// SrvrmgrQueryTest.cpp.
#pragma once

#include <time.h>

#include <atomic>

#include "process/Mutex.h"
#include "process/OwnFile.h"

// Set by the request thread when the agent says shutdown or the connection
// is lost; every wait ends on it.
extern std::atomic<bool> shutdownClient;

// Each query's readFile and readFileCut (t_smgrQuery).
extern Mutex cond_mutex;
// The two wait locks guard no field (shutdownClient is atomic): a waiter
// holds its lock from its look at shutdownClient into the wait, and
// xsgSignalShutdown signals under it, so that no wake-up falls between.
extern Mutex shutdown_mutex;
extern CondVar shutdown_condition GUARDED_BY(shutdown_mutex);  // polling threads' waits
extern Mutex name_shutdown_mutex;
extern CondVar name_shutdown_condition GUARDED_BY(name_shutdown_mutex);  // log scanner's waits
// The component-process map (nameHashMap, ServerLogFollower.h).
extern Mutex comp_srvrlog_mutex;

// The Siebel owner (the owner of srvrmgr, whose the server's log is), set
// before the log scan starts; OwnFile::kNoOwner while unknown: then only a
// log of root's, reached through root's directories, is read.
extern OwnFile::Owner xsgLogOwner;

// How many times faster than the product's svrmon's own time passes: 1 in
// the product. The test and demonstration builds raise it before main, so
// that a poll of 5 minutes, the log scan's 30 s and the time a srvrmgr run
// has to end all pass that many times sooner (never in less than the one
// second the product counts in). The clock, and every time stamp, stays
// real; the pause between the polling threads' starts is the sleep seam's.
extern int xsgSpeedup;
// seconds of svrmon's time as milliseconds of the real clock (xsgSpeedup):
// 0 for 0 or less.
long xsgMilliseconds(int seconds);
// The time seconds of svrmon's time from now, on CondVar::kClock, and no
// sooner than leastMilliseconds of real time.
struct timespec xsgDeadlineIn(int seconds, long leastMilliseconds = 0);

// Waits on condition, which mutex guards, until shutdownClient is set or
// seconds have passed; a spurious wake-up goes back to waiting. True when
// shutdown.
bool xsgWaitForShutdown(Mutex* mutex, CondVar* condition, int seconds) EXCLUDES(mutex);

// Sets shutdownClient and wakes every wait on both conditions.
void xsgSignalShutdown() EXCLUDES(shutdown_mutex, name_shutdown_mutex);

// Event errors of the polling threads. The client library takes events only
// once the registration is complete and refuses (and loses) one that comes
// earlier: such an event is held, one of each code and group, and sent by
// the request thread right after it has registered. Later ones go at once.
void xsgSendEventError(int rc, void* handle);
// Called by the request thread once cp_RegistrationComplete has returned,
// whatever its result: sends the held events, then lets every later one go
// at once and ends every xsgWaitForRegistration.
void xsgRegistrationDone();
// Waits until xsgRegistrationDone has run, at most seconds: true when it has.
bool xsgWaitForRegistration(int seconds);
// Holds event errors again until the next xsgRegistrationDone (the state at
// start; for tests that register more than once in one process).
void xsgHoldEventErrors();
