// SignalManager: see SignalManager.h.
#include "agent/SignalManager.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/baseservices/zvw.h"
#include "platform/framework/ymf.h"

namespace {

// Gives the process one thread that waits for stop signals and turns them into an orderly
// shutdown. The constructor blocks the signals and then starts that thread, which sits in sigwait
// until SIGINT, SIGQUIT or SIGTERM arrives, marks the process as stopping, shuts the framework
// down and ends the process with the stored status. Status, stopping flag and end function are
// atomics shared by the whole process, so other threads can set or read them without a lock.
// Destroying the manager cancels and joins the thread instead.
std::atomic<int> exitStatus{0};
std::atomic<bool> stopping{false};
std::atomic<void (*)(int)> processEnd{nullptr};

// Runs the installed end function if there is one. Should it return, or none be set, _exit ends
// the process without running atexit handlers or static destructors.
[[noreturn]] void endProcess(int status) {
    void (*end)(int) = processEnd.load();
    if (end != nullptr) end(status);
    _exit(status);
}

// The same set is used for blocking and for waiting. They must agree: sigwait needs its signals
// blocked, or their default action could end the process.
void stopSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGPIPE);
    sigaddset(set, SIGQUIT);
}

// Keeps a null pointer from reaching the %s of the trace messages.
const char* errorText(int code) {
    const char* text = strerror(code);
    return text != nullptr ? text : "Unknown error";
}

}  // namespace

SignalManager::SignalManager() : thread_() {
    // Must come before the thread is created, since a new thread inherits its creator's signal
    // mask. Threads started earlier keep their own mask and could still take these signals.
    blockSignals();
    startManagerThread();
}

SignalManager::~SignalManager() {
    TLG1_ENTER("SignalManager::~SignalManager");
    TLG1_TRACE(TLG1_DETAIL, "Shutdown commencing.");
    stopManagerThread();
}

void SignalManager::setExitStatus(int status) { exitStatus.store(status); }

bool SignalManager::isStopping() { return stopping.load(); }

void SignalManager::setProcessEnd(void (*end)(int status)) { processEnd.store(end); }

// Changes the calling thread's mask only; threads it creates afterwards inherit it. With SIGPIPE
// blocked, writing to a closed pipe fails with EPIPE instead of ending the process.
void SignalManager::blockSignals() {
    sigset_t set;
    stopSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalManager::startManagerThread() {
    TLG1_ENTER("SignalManager::startManagerThread");
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Error initializing signal manager thread attribute object. Return code = %d; %s.  Use the return "
                   "code and message to investigate the failure.  Agent is terminating.",
                   rc, errorText(rc));
        endProcess(255);
    }
    // A failure here is only traced, because joinable is already the default for a new attribute
    // object.
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (rc != 0) {
        TLG1_TRACE(TLG1_DETAIL,
                   "Error making signal manager thread attribute object joinable. Return code = %d; %s.  Continuing.",
                   rc, errorText(rc));
    }
    // The thread works on this object, so the object must outlive it; the destructor ensures that
    // by joining.
    rc = pthread_create(&thread_, &attr, managerThread, this);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Error starting signal manager thread.  Return code = %d; %s.  Use the return code and message to "
                   "investigate the failure.  Agent is terminating.",
                   rc, errorText(rc));
        endProcess(255);
    }
    rc = pthread_attr_destroy(&attr);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Error destroying signal manager thread attribute object. Return code = %d; %s.  Use the return "
                   "code and message to investigate the failure.  Agent is terminating.",
                   rc, errorText(rc));
        endProcess(255);
    }
}

void SignalManager::stopManagerThread() {
    TLG1_ENTER("SignalManager::stopManagerThread");
    // A thread cannot join itself, so when the manager thread is the one destroying this object,
    // there is nothing to cancel or wait for.
    if (pthread_equal(pthread_self(), thread_)) return;
    // sigwait is a cancellation point, so a thread waiting there ends promptly. The join follows
    // even when the cancel fails, as the thread may already have ended and still has to be joined.
    int rc = pthread_cancel(thread_);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error canceling manager thread. Return code = %d; %s", rc, errorText(rc));
    } else {
        TLG1_TRACE(TLG1_DETAIL, "Termination pending cancellation of manager thread.");
    }
    rc = pthread_join(thread_, nullptr);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error joining with manager thread.  Return code = %d; %s", rc, errorText(rc));
    } else {
        TLG1_TRACE(TLG1_DETAIL, "Manager thread terminated.");
    }
}

// Returns only for the three stop signals. SIGPIPE and sigwait errors are traced and the wait goes
// on, so a broken pipe does not stop the agent.
int SignalManager::waitForSignal() {
    TLG1_ENTER("SignalManager::waitForSignal");
    TLG1_TRACE(TLG1_DETAIL, "Manager thread waiting for a signal.");
    sigset_t set;
    stopSignals(&set);
    for (;;) {
        int signalNumber = 0;
        // sigwait returns its error code directly rather than through errno, so rc is what gets
        // traced. After an error the signal number may still be the 0 set above.
        int rc = sigwait(&set, &signalNumber);
        TLG1_TRACE(TLG1_DETAIL1, "Received signal %d\n", signalNumber);
        if (rc != 0) {
            TLG1_TRACE(TLG1_ERROR, "Error while manager waiting for a signal. errno = %d; %s", rc, errorText(rc));
            continue;
        }
        if (signalNumber == SIGINT || signalNumber == SIGQUIT || signalNumber == SIGTERM) {
            TLG1_TRACE(TLG1_DETAIL, "Stop signal received.");
            return signalNumber;
        }
        TLG1_TRACE(TLG1_ERROR, "Manager received unexpected signal.  Signal = %d", signalNumber);
    }
}

// Thread entry point; the argument is the SignalManager passed to pthread_create. After a stop
// signal it ends the whole process rather than returning, so the status is read only once the
// shutdown call is back and a value set during the shutdown still counts.
void* SignalManager::managerThread(void* self) {
    TLG1_ENTER("SignalManager::managerThread");
    TLG1_TRACE(TLG1_DETAIL, "Log manager thread successfully started.");
    int signalNumber = static_cast<SignalManager*>(self)->waitForSignal();
    TLG1_TRACE(TLG1_ERROR, "Termination signal received.  Exiting.");
    TLG1_TRACE(TLG1_DETAIL, "Stopped by %s", HND1_SignalName(signalNumber));
    // Set before the shutdown lets ymfmain return, so main knows not to end
    // the process itself (with the wrong status).
    stopping.store(true);
    EGN_Shutdown(1);
    // Ends the process here, without waiting for ymfmain: threads may still
    // be working, so no static object is destroyed under them.
    endProcess(exitStatus.load());
    return nullptr;
}
