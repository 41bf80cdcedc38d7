#include "provider_server/CPS_TaskRendezvous.h"

#include <errno.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/WaitClock.h"

CPS_TaskRendezvous::CPS_TaskRendezvous() {
    pthread_mutex_init(&gate_, nullptr);
    pthread_mutex_init(&mutex_, nullptr);
    WaitClock::initCondition(&answered_);
}

CPS_TaskRendezvous::~CPS_TaskRendezvous() {
    pthread_mutex_destroy(&gate_);
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&answered_);
}

bool CPS_TaskRendezvous::enter() {
    TLG1_BLOCK("CPS_Socket::executeTask");
    int rc = pthread_mutex_lock(&gate_);
    if (rc != 0) TLG1_TRACE(TLG1_ERROR, "Error: mutex lock failed with %d", rc);
    return rc == 0;
}

void CPS_TaskRendezvous::leave() { pthread_mutex_unlock(&gate_); }

void CPS_TaskRendezvous::expect(int id, unsigned serial) {
    pthread_mutex_lock(&mutex_);
    id_ = id;
    serial_ = serial;
    awaiting_ = true;
    answeredFlag_ = false;
    result_ = -2;
    pthread_mutex_unlock(&mutex_);
}

void CPS_TaskRendezvous::cancel() {
    pthread_mutex_lock(&mutex_);
    awaiting_ = false;
    pthread_mutex_unlock(&mutex_);
}

int CPS_TaskRendezvous::await(int timeoutSeconds) {
    TLG1_BLOCK("CPS_Socket::executeTask");
    int result = 0;
    int rc = 0;
    pthread_mutex_lock(&mutex_);
    struct timespec deadline = WaitClock::after((long)timeoutSeconds * 1000L);
    while (!answeredFlag_) {
        rc = pthread_cond_timedwait(&answered_, &mutex_, &deadline);
        if (rc != 0 && rc != EINTR) break;
    }
    if (answeredFlag_) {
        result = result_;
        TLG1_TRACE(TLG1_ERROR, "Task returned %d", result);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Error: condition wait failed with %d", rc);
        result = -2;
    }
    awaiting_ = false;
    pthread_mutex_unlock(&mutex_);
    return result;
}

void CPS_TaskRendezvous::deliver(unsigned serial, const CPCDataResponseXMLHandler& response) {
    TLG1_BLOCK("CPS_Socket::deliverTaskResult");
    pthread_mutex_lock(&mutex_);
    if (awaiting_ && !answeredFlag_ && response.getId() == id_ && serial == serial_) {
        result_ = response.getTaskRC();
        answeredFlag_ = true;
        pthread_cond_broadcast(&answered_);
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Received a task response that we are not waiting for");
    }
    pthread_mutex_unlock(&mutex_);
}

void CPS_TaskRendezvous::endFor(unsigned serial) {
    pthread_mutex_lock(&mutex_);
    if (serial_ == serial) endLocked();
    pthread_mutex_unlock(&mutex_);
}

void CPS_TaskRendezvous::end() {
    pthread_mutex_lock(&mutex_);
    endLocked();
    pthread_mutex_unlock(&mutex_);
}

void CPS_TaskRendezvous::endLocked() {
    if (awaiting_ && !answeredFlag_) {
        result_ = -2;
        answeredFlag_ = true;
        pthread_cond_broadcast(&answered_);
    }
}
