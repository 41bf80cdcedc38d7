// ServiceStatus: the status provagent reports to the Service Control Manager
// as a service, with the handle it reports through and the lock that makes
// the kept status and the report one step. Threads that send a status: the
// service's main thread, the control handler, the termination threads.
//
// Tests: tests/windows/ServiceShellTest.cpp.
#pragma once

#include <windows.h>

#include "process/Mutex.h"

class ServiceStatus {
public:
    // RegisterServiceCtrlHandler for the service: false when refused
    // (GetLastError says why).
    bool registerHandler(const char* service, LPHANDLER_FUNCTION handler);
    bool registered() const { return handle_ != nullptr; }

    // Sends the state with the controls a running service accepts, after a
    // stamped line in the start-up log. False when the SCM refused it, the
    // system's error in *error.
    bool send(DWORD state, DWORD win32ExitCode, DWORD checkPoint, DWORD waitHint, DWORD* error);
    // The state last sent.
    DWORD current();

    // "SERVICE_RUNNING" and the like; "0x<8 hex digits> (Unrecognized)" in
    // buffer for another value.
    static const char* stateName(DWORD state, char* buffer, size_t size);

private:
    SERVICE_STATUS_HANDLE handle_ = nullptr;
    Mutex lock_;
    SERVICE_STATUS status_ GUARDED_BY(lock_) = {};
};
