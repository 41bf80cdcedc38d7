#include "provider_server/CPS_DataRendezvous.h"

#include <errno.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/WaitClock.h"

CPS_DataRendezvous::CPS_DataRendezvous() {
    pthread_mutex_init(&gate_, nullptr);
    pthread_mutex_init(&mutex_, nullptr);
    WaitClock::initCondition(&answered_);
}

CPS_DataRendezvous::~CPS_DataRendezvous() {
    delete response_;
    pthread_mutex_destroy(&gate_);
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&answered_);
}

void CPS_DataRendezvous::enter() {
    TLG1_BLOCK("CPS_Socket::collectData");
    int rc = pthread_mutex_lock(&gate_);
    if (rc != 0) TLG1_TRACE(TLG1_ERROR, "Error: mutex lock failed with %d", rc);
}

void CPS_DataRendezvous::leave() {
    TLG1_BLOCK("CPS_Socket::unlockDataResponseMutex");
    int rc = pthread_mutex_unlock(&gate_);
    if (rc != 0) TLG1_TRACE(TLG1_ERROR, "mutex unlock failed with %d", rc);
}

void CPS_DataRendezvous::expect(int id) {
    pthread_mutex_lock(&mutex_);
    delete response_;
    response_ = nullptr;
    id_ = id;
    awaiting_ = true;
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
}

void CPS_DataRendezvous::cancel() {
    pthread_mutex_lock(&mutex_);
    awaiting_ = false;
    pthread_mutex_unlock(&mutex_);
}

CPCDataResponseXMLHandler* CPS_DataRendezvous::await(const struct timespec& deadline) {
    TLG1_BLOCK("CPS_Socket::collectData");
    pthread_mutex_lock(&mutex_);
    while (!signalled_) {
        int rc = pthread_cond_timedwait(&answered_, &mutex_, &deadline);
        if (rc != 0 && rc != EINTR) {
            if (!signalled_) TLG1_TRACE(TLG1_ERROR, "Data collection wait condition wait failed  with %d", rc);
            break;
        }
    }
    CPCDataResponseXMLHandler* response = signalled_ ? response_ : nullptr;
    response_ = nullptr;
    awaiting_ = false;
    pthread_mutex_unlock(&mutex_);
    return response;
}

void CPS_DataRendezvous::answer(CPCDataResponseXMLHandler* response, int fd) {
    TLG1_BLOCK("CPS_Socket::signalDataResponse");
    bool answered = false;
    pthread_mutex_lock(&mutex_);
    if (id_ == -1) {
        TLG1_TRACE(TLG1_ERROR,
                   "Response ID %d came from client socket %d, which was not asked. Ignoring this response.",
                   response->getId(), fd);
    } else if (response->getId() != id_) {
        TLG1_TRACE(TLG1_ERROR, "Waiting on request ID %d, response ID is %d. Ignoring this response.", id_,
                   response->getId());
    } else if (!awaiting_ || signalled_) {
        // Its collection has ended: the answer must not become the next one's.
        TLG1_TRACE(TLG1_ERROR, "Response ID %d came after its collection ended. Ignoring this response.",
                   response->getId());
    } else {
        response_ = response;
        response = nullptr;
        signalled_ = true;
        answered = true;
    }
    pthread_mutex_unlock(&mutex_);
    // Signalled after the unlock, the woken thread does not wait for the
    // mutex (the listener keeps the connection alive meanwhile).
    if (answered) pthread_cond_broadcast(&answered_);
    delete response;
}

void CPS_DataRendezvous::endWaiting() {
    pthread_mutex_lock(&mutex_);
    if (awaiting_ && !signalled_) {
        signalled_ = true;  // with an empty slot
        pthread_cond_broadcast(&answered_);
    }
    pthread_mutex_unlock(&mutex_);
}
