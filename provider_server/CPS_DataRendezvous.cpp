/*
 * Passes one answer at a time from the listener to the thread that asked for it. The asker calls
 * enter, expect, then await, or cancel if the send failed, and finally leave. Meanwhile the
 * listener calls answer or endWaiting, which set signalled_ and wake the asker. The slot's owner
 * changes with each step: answer fills it, await empties it.
 */
#include "provider_server/CPS_DataRendezvous.h"

#include <errno.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/WaitClock.h"

CPS_DataRendezvous::CPS_DataRendezvous() = default;

// Nobody else holds it at its end.
CPS_DataRendezvous::~CPS_DataRendezvous() NO_THREAD_SAFETY_ANALYSIS { delete response_; }

void CPS_DataRendezvous::enter() {
    TLG1_BLOCK("CPS_Socket::collectData");
    gate_.lock();
}

void CPS_DataRendezvous::leave() {
    TLG1_BLOCK("CPS_Socket::unlockDataResponseMutex");
    gate_.unlock();
}

// Must run before the request is sent, or a quick answer would meet the old id and be ignored.
void CPS_DataRendezvous::expect(int id) {
    MutexLock hold(&mutex_);
    delete response_;
    response_ = nullptr;
    id_ = id;
    awaiting_ = true;
    signalled_ = false;
}

// id_ stays as it was, so an answer that still arrives is traced as late and deleted.
void CPS_DataRendezvous::cancel() {
    MutexLock hold(&mutex_);
    awaiting_ = false;
}

CPCDataResponseXMLHandler* CPS_DataRendezvous::await(const struct timespec& deadline) {
    TLG1_BLOCK("CPS_Socket::collectData");
    MutexLock hold(&mutex_);
    // The flag is tested again after each wake-up, since a condition wait can return without a
    // signal.
    while (!signalled_) {
        if (!answered_.waitUntil(&mutex_, deadline)) {
            // An answer may arrive just as the wait times out; signalled_ is then set, nothing is
            // traced and the answer is still returned.
            if (!signalled_) TLG1_TRACE(TLG1_ERROR, "Data collection wait condition wait failed  with %d", ETIMEDOUT);
            break;
        }
    }
    // After endWaiting signalled_ is true but the slot is empty, so the caller gets null, as on a
    // timeout.
    CPCDataResponseXMLHandler* response = signalled_ ? response_ : nullptr;
    response_ = nullptr;
    awaiting_ = false;
    return response;
}

void CPS_DataRendezvous::answer(CPCDataResponseXMLHandler* response, int fd) {
    TLG1_BLOCK("CPS_Socket::signalDataResponse");
    MutexLock hold(&mutex_);
    // No request has been expected on this connection yet; once expect has run, id_ keeps the last
    // id even when nothing waits.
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
        answered_.signalAll(&mutex_);
    }
    hold.unlock();
    // Null if the slot took the response; an ignored one is deleted here, after the mutex is let
    // go.
    delete response;
}

void CPS_DataRendezvous::endWaiting() {
    MutexLock hold(&mutex_);
    // Does nothing when no request waits or an answer is already in the slot, so that answer still
    // reaches await.
    if (awaiting_ && !signalled_) {
        signalled_ = true;  // with an empty slot
        answered_.signalAll(&mutex_);
    }
}
