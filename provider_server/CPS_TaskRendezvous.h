// CPS_TaskRendezvous: the one task request in flight, between the framework
// thread that sends it (CPS_Socket::executeTask) and the listener thread
// that reads its answer. The gate lets one task request run at a time in
// all, so that a second one waits instead of taking over the id and the
// answer of the first; the mutex guards the rest. Lock order: gate, then
// mutex; the listener takes only the mutex.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <pthread.h>

class CPCDataResponseXMLHandler;

class CPS_TaskRendezvous {
public:
    CPS_TaskRendezvous();
    ~CPS_TaskRendezvous();
    CPS_TaskRendezvous(const CPS_TaskRendezvous&) = delete;
    CPS_TaskRendezvous& operator=(const CPS_TaskRendezvous&) = delete;

    // The gate: false (traced) when it cannot be taken.
    bool enter();
    void leave();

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
    void endLocked();

    pthread_mutex_t gate_;
    pthread_mutex_t mutex_;
    pthread_cond_t answered_;
    bool awaiting_ = false;
    bool answeredFlag_ = false;
    int result_ = 0;
    int id_ = -1;
    unsigned serial_ = 0;
};
