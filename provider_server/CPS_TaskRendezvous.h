// CPS_TaskRendezvous: the one task request in flight, between the framework
// thread that sends it (CPS_Socket::executeTask) and the listener thread
// that reads its answer. The gate lets one task request run at a time in
// all, so that a second one waits instead of taking over the id and the
// answer of the first; the request's own steps (expect, cancel, await)
// need it. The mutex guards the rest. Lock order: gate, then mutex; the
// listener takes only the mutex.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include "process/Mutex.h"

#include <pthread.h>

class CPCDataResponseXMLHandler;

class CPS_TaskRendezvous {
public:
    CPS_TaskRendezvous();
    ~CPS_TaskRendezvous();
    CPS_TaskRendezvous(const CPS_TaskRendezvous&) = delete;
    CPS_TaskRendezvous& operator=(const CPS_TaskRendezvous&) = delete;

    // The gate, held by the caller until leave: true.
    bool enter() TRY_ACQUIRE(true, gate_) EXCLUDES(mutex_);
    void leave() RELEASE(gate_) EXCLUDES(mutex_);

    // Before the request with id leaves on the connection numbered serial.
    void expect(int id, unsigned serial) REQUIRES(gate_) EXCLUDES(mutex_);
    // The request could not be sent: nothing waits.
    void cancel() REQUIRES(gate_) EXCLUDES(mutex_);
    // Waits up to timeoutSeconds for the answer: the client's return code,
    // -2 without one in time.
    int await(int timeoutSeconds) REQUIRES(gate_) EXCLUDES(mutex_);

    // Listener: the answer with the task's return code, from the
    // connection numbered serial.
    void deliver(unsigned serial, const CPCDataResponseXMLHandler& response) EXCLUDES(mutex_);
    // Ends at once (-2) a request waiting on the connection numbered serial,
    // or any request waiting (end).
    void endFor(unsigned serial) EXCLUDES(mutex_);
    void end() EXCLUDES(mutex_);

private:
    void endLocked() REQUIRES(mutex_);

    // Guards no field: it lets one task request at a time use the rest.
    Mutex gate_;
    Mutex mutex_ ACQUIRED_AFTER(gate_);
    CondVar answered_{&mutex_};  // timed on WaitClock::kClock
    bool awaiting_ GUARDED_BY(mutex_) = false;
    bool answeredFlag_ GUARDED_BY(mutex_) = false;
    int result_ GUARDED_BY(mutex_) = 0;
    int id_ GUARDED_BY(mutex_) = -1;
    unsigned serial_ GUARDED_BY(mutex_) = 0;
};
