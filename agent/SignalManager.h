// SignalManager: the signal thread, the only thread that receives SIGINT,
// SIGTERM, SIGQUIT and SIGPIPE.
//
// The constructor blocks the four signals in the calling (main) thread before
// any other thread exists, so every later thread inherits the mask and a
// write to a closed socket or pipe fails with an error instead of ending the
// process. A stop signal shuts the framework down and ends the process at
// once; SIGPIPE is swallowed.
//
// Tests: tests/e2e/AgentProcessTest.cpp (the agent as a process).
#pragma once

#include <pthread.h>

class SignalManager {
public:
    // Blocks the signals and starts the signal thread; ends the process with
    // status 255 when the thread cannot be started.
    SignalManager();
    // Cancels and joins the signal thread (main never destroys its manager).
    ~SignalManager();

    SignalManager(const SignalManager&) = delete;
    SignalManager& operator=(const SignalManager&) = delete;

    void startManagerThread();
    void stopManagerThread();
    // Blocks SIGINT, SIGTERM, SIGPIPE and SIGQUIT in the calling thread.
    void blockSignals();
    // Waits until SIGINT, SIGTERM or SIGQUIT arrives; returns its number.
    int waitForSignal();
    pthread_t getthread() const { return thread_; }

    // The status the process ends with after the next stop signal; 0 unless a
    // fatal error handed its status over.
    static void setExitStatus(int status);
    // True once a stop signal is being handled: the signal thread ends the
    // process, nobody else may.
    static bool isStopping();
    // How the process ends (with the exit hook and flushed output); the
    // start-up installs it before making the manager. Until then, or should
    // it return, the process ends with _exit.
    static void setProcessEnd(void (*end)(int status));

private:
    static void* managerThread(void* self);

    pthread_t thread_;
};
