// What svrmon's threads share: the shutdown flag with the two conditions on
// which the polling threads and the log scanner wait, the lock under which
// each listing's latest output file is published, the lock of the
// component-process map, the Siebel owner whose log is scanned, and the
// event errors held until the registration is complete.
//
// Tests: tests/svrmon/RegisterRunTest.cpp, ServerLogFollowerTest.cpp and
// SrvrmgrQueryTest.cpp.
#pragma once

#include <pthread.h>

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
// xsgSignalShutdown broadcasts under it, so that no wake-up falls between.
extern Mutex shutdown_mutex;
extern pthread_cond_t shutdown_condition;  // polling threads' waits
extern Mutex name_shutdown_mutex;
extern pthread_cond_t name_shutdown_condition;  // log scanner's waits
// The component-process map (nameHashMap, ServerLogFollower.h).
extern Mutex comp_srvrlog_mutex;

// The Siebel owner (the owner of srvrmgr, whose the server's log is), set
// before the log scan starts; OwnFile::kNoOwner while unknown: then only a
// log of root's, reached through root's directories, is read.
extern OwnFile::Owner xsgLogOwner;

// Makes the conditions ready (they measure their time-outs on the monotonic
// clock); may be called again, it does so once.
void xsgInitShared();

// Waits on condition under mutex until shutdownClient is set or seconds have
// passed; a spurious wake-up goes back to waiting. True when shutdown.
bool xsgWaitForShutdown(Mutex* mutex, pthread_cond_t* condition, int seconds) EXCLUDES(mutex);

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
