/*
 * Hands the result of one task request from the listener thread to the thread that waits for it.
 * The sender enters the gate, calls expect before sending, then await, or cancel if the send
 * failed, and finally leave. Deliver and the end methods set the result and the answered flag
 * under the mutex and wake the waiter.
 */
#include "provider_server/CPS_TaskRendezvous.h"

#include <errno.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/WaitClock.h"

CPS_TaskRendezvous::CPS_TaskRendezvous() = default;

CPS_TaskRendezvous::~CPS_TaskRendezvous() = default;

bool CPS_TaskRendezvous::enter() {
    TLG1_BLOCK("CPS_Socket::executeTask");
    gate_.lock();
    return true;
}

void CPS_TaskRendezvous::leave() { gate_.unlock(); }

void CPS_TaskRendezvous::expect(int id, unsigned serial) {
    MutexLock hold(&mutex_);
    id_ = id;
    serial_ = serial;
    awaiting_ = true;
    // Clears what the previous request left, so that await cannot return an old answer.
    answeredFlag_ = false;
    result_ = -2;
}

void CPS_TaskRendezvous::cancel() {
    MutexLock hold(&mutex_);
    awaiting_ = false;
}

int CPS_TaskRendezvous::await(int timeoutSeconds) {
    TLG1_BLOCK("CPS_Socket::executeTask");
    int result = 0;
    MutexLock hold(&mutex_);
    // The deadline is fixed once, so early wakeups do not lengthen the wait: with 30 seconds, one
    // after 10 leaves 20.
    struct timespec deadline = WaitClock::after((long)timeoutSeconds * 1000L);
    while (!answeredFlag_ && answered_.waitUntil(&mutex_, deadline)) {
    }
    if (answeredFlag_) {
        result = result_;
        TLG1_TRACE(TLG1_ERROR, "Task returned %d", result);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Error: condition wait failed with %d", ETIMEDOUT);
        result = -2;
    }
    awaiting_ = false;
    return result;
}

void CPS_TaskRendezvous::deliver(unsigned serial, const CPCDataResponseXMLHandler& response) {
    TLG1_BLOCK("CPS_Socket::deliverTaskResult");
    MutexLock hold(&mutex_);
    // Id and connection must both match, and the first answer stands; a late or repeated one
    // changes nothing.
    if (awaiting_ && !answeredFlag_ && response.getId() == id_ && serial == serial_) {
        result_ = response.getTaskRC();
        answeredFlag_ = true;
        answered_.signalAll(&mutex_);
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Received a task response that we are not waiting for");
    }
}

void CPS_TaskRendezvous::endFor(unsigned serial) {
    MutexLock hold(&mutex_);
    if (serial_ == serial) endLocked();
}

void CPS_TaskRendezvous::end() {
    MutexLock hold(&mutex_);
    endLocked();
}

void CPS_TaskRendezvous::endLocked() {
    // An answer already delivered but not yet collected by await is kept, not overwritten with -2.
    if (awaiting_ && !answeredFlag_) {
        result_ = -2;
        answeredFlag_ = true;
        answered_.signalAll(&mutex_);
    }
}
