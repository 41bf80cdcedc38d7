/*
 * Reports a service's state to the Service Control Manager and keeps the state last handed over
 * for current(). registerHandler() has to succeed first, because send() reports through the handle
 * it stores. send() logs the report, then stores and sends it under one hold of lock_, so the kept
 * status and the report stay in step when several threads send.
 */
#include "windows/ServiceStatus.h"

#include <stdio.h>

#include "windows/StartupLog.h"

bool ServiceStatus::registerHandler(const char* service, LPHANDLER_FUNCTION handler) {
    handle_ = RegisterServiceCtrlHandlerA(service, handler);
    return handle_ != nullptr;
}

const char* ServiceStatus::stateName(DWORD state, char* buffer, size_t size) {
    static const char* const names[] = {"SERVICE_STOPPED",         "SERVICE_START_PENDING", "SERVICE_STOP_PENDING",
                                        "SERVICE_RUNNING",         "SERVICE_CONTINUE_PENDING",
                                        "SERVICE_PAUSE_PENDING",   "SERVICE_PAUSED"};
    // The table follows the state values from 1, so 4 gives names[3], SERVICE_RUNNING; 0 or 8 is
    // written to buffer as hex.
    if (state >= 1 && state <= 7) return names[state - 1];
    snprintf(buffer, size, "0x%.8lX (Unrecognized)", (unsigned long)state);
    return buffer;
}

bool ServiceStatus::send(DWORD state, DWORD win32ExitCode, DWORD checkPoint, DWORD waitHint, DWORD* error) {
    SERVICE_STATUS status;
    {
        MutexLock hold(&lock_);
        status = status_;
    }
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop and shutdown are accepted just while running; a pending or stopped state accepts no
    // controls.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = 0;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    char unknown[32];
    StartupLog::stamped("SendStatusToSCM: Sending %s status to SCM\n", stateName(state, unknown, sizeof unknown));
    StartupLog::continuation(StartupLog::processText());
    MutexLock hold(&lock_);
    // Stored before the call, so current() gives this state even when the SCM refuses it.
    status_ = status;
    BOOL taken = SetServiceStatus(handle_, &status_);
    *error = GetLastError();
    return taken != FALSE;
}

DWORD ServiceStatus::current() {
    MutexLock hold(&lock_);
    return status_.dwCurrentState;
}
