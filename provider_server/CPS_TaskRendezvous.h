// CPS_TaskRendezvous: the one task request in flight, between the framework
// thread that sends it (CPS_Socket::executeTask) and the listener thread
// that reads its answer. The gate lets one task request run at a time in
// all, so that a second one waits instead of taking over the id and the
// answer of the first; the mutex guards the rest. Lock order: gate, then
// mutex; the listener takes only the mutex.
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

    // The gate, held across calls (the analysis does not follow it): true.
    bool enter() NO_THREAD_SAFETY_ANALYSIS;
    void leave() NO_THREAD_SAFETY_ANALYSIS;

    // Before the request with id leaves on the connection numbered serial.
    void expect(int id, unsigned serial);
    // The request could not be sent: nothing waits.
    void cancel();
    // Waits up to timeoutSeconds for the answer: the client's return code,
    // -2 without one in time.
    int await(int timeoutSeconds);

    // Listener: the answer with the task's return code, from the
    // connection numbered serial.
    void deliver(unsigned serial, const CPCDataResponseXMLHandler& response);
    // Ends at once (-2) a request waiting on the connection numbered serial,
    // or any request waiting (end).
    void endFor(unsigned serial);
    void end();

private:
    void endLocked() REQUIRES(mutex_);

    Mutex gate_;
    Mutex mutex_ ACQUIRED_AFTER(gate_);
    pthread_cond_t answered_;
    bool awaiting_ GUARDED_BY(mutex_) = false;
    bool answeredFlag_ GUARDED_BY(mutex_) = false;
    int result_ GUARDED_BY(mutex_) = 0;
    int id_ GUARDED_BY(mutex_) = -1;
    unsigned serial_ GUARDED_BY(mutex_) = 0;
};
