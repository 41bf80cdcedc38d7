// CPS_DataRendezvous: one connection's data request and its answer, between
// the framework thread that asks (CPS_Socket::collectData) and the listener
// thread that reads the answer (CPS_Socket::signalDataResponse).
//
// The gate lets one data request run on the connection at a time: it is
// held from collectData to unlockDataResponseMutex, while the answer is
// turned into rows, and the request's own steps (expect, cancel, await)
// need it. The mutex guards the rest: the id awaited, whether a request
// waits and whether it was answered, and the answer slot, which only the
// awaited id can fill. Lock order: gate, then mutex; the listener takes
// only the mutex. Both are checked: a gate taken under the mutex does not
// build.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <pthread.h>
#include <time.h>

#include "process/Mutex.h"

class CPCDataResponseXMLHandler;

class CPS_DataRendezvous {
public:
    CPS_DataRendezvous();
    // Frees an answer still in the slot.
    ~CPS_DataRendezvous();
    CPS_DataRendezvous(const CPS_DataRendezvous&) = delete;
    CPS_DataRendezvous& operator=(const CPS_DataRendezvous&) = delete;

    // The gate, taken before a request and let go after its answer is used
    // (the caller holds it in between).
    void enter() ACQUIRE(gate_) EXCLUDES(mutex_);
    void leave() RELEASE(gate_) EXCLUDES(mutex_);

    // Before the request with id leaves: the slot is emptied, so that
    // nothing but this request's own answer can fill it.
    void expect(int id) REQUIRES(gate_) EXCLUDES(mutex_);
    // The request could not be sent: nothing waits.
    void cancel() REQUIRES(gate_) EXCLUDES(mutex_);
    // Waits until deadline (WaitClock's clock) for the answer: the answer
    // (ownership passes) or null when none came, or the wait was ended.
    CPCDataResponseXMLHandler* await(const struct timespec& deadline) REQUIRES(gate_) EXCLUDES(mutex_);

    // Listener: response (ownership passes) answers the request waiting
    // when its id is the one awaited; else it is traced as ignored (fd
    // names the connection) and deleted.
    void answer(CPCDataResponseXMLHandler* response, int fd) EXCLUDES(mutex_);
    // Ends at once, without an answer, the request waiting (its connection
    // has closed).
    void endWaiting() EXCLUDES(mutex_);

private:
    // Guards no field: it lets one request at a time use the rest.
    Mutex gate_;
    Mutex mutex_ ACQUIRED_AFTER(gate_);
    CondVar answered_{&mutex_};  // timed on WaitClock::kClock
    bool awaiting_ GUARDED_BY(mutex_) = false;
    bool signalled_ GUARDED_BY(mutex_) = false;
    int id_ GUARDED_BY(mutex_) = -1;  // of the last data request sent
    CPCDataResponseXMLHandler* response_ GUARDED_BY(mutex_) = nullptr;  // the answer slot, owned
};
