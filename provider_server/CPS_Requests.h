// CPS_Requests: the request side of the socket layer (CPS_Socket forwards
// its request operations here): data requests, one at a time per
// connection (CPS_DataRendezvous), task requests, one at a time in all
// (CPS_TaskRendezvous), and the request-information and shutdown messages.
// It finds a group's connection in the registrations and borrows it from
// the connection table for each message.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <stddef.h>

#include <atomic>

#include "process/Mutex.h"
#include "provider_server/CPS_TaskRendezvous.h"
#include "results/PerfObjectCodes.h"

class CPCDataResponseXMLHandler;
class CPS_Connection;
class CPS_Connections;
class CPS_Registrations;
class List;

// What a thread holds from collectData to unlockDataResponseMutex: the data
// gate of the connection it asked, when there was one. No expression names
// that gate in both calls (the thread's held request does), so the analysis
// sees this in its place: a collectData without its unlockDataResponseMutex
// does not build.
class CAPABILITY("data request") HeldDataRequest {};

class CPS_Requests {
public:
    // The error code of a custom table while there is no listener.
    static constexpr PERF_OBJECT_ERROR_CODE NO_LISTENER = ORBION_NOT_STARTED;

    // The registrations and connections (borrowed), whether the socket
    // layer listens, and its port.
    CPS_Requests(CPS_Registrations* registrations, CPS_Connections* connections, const std::atomic<bool>* listening,
                 const int* port);
    CPS_Requests(const CPS_Requests&) = delete;
    CPS_Requests& operator=(const CPS_Requests&) = delete;

    // See CPS_Socket for each. collectData takes the data request for its
    // caller, unlockDataResponseMutex lets it go; what they hold in between
    // is the thread's own, which the analysis cannot follow.
    void* collectData(char* group, PERF_OBJECT_STATUS* status, PERF_OBJECT_ERROR_CODE* error, char* requestStartedID)
        ACQUIRE(dataRequest_) NO_THREAD_SAFETY_ANALYSIS;
    void unlockDataResponseMutex() RELEASE(dataRequest_) NO_THREAD_SAFETY_ANALYSIS;
    int executeTask(char* group, const char* command, int cannotSendRC);
    bool isAttrGroupConnected(char* group);
    void shutdownClient(const char* group);
    void sendStartReqInfo(const char* group, const char* requestStartedID, const List* requestInfo);
    void sendStopReqInfo(const char* group, const char* requestStartedID);

    // The task rendezvous, which the listener answers or ends.
    CPS_TaskRendezvous& tasks() { return tasks_; }
    // The data request a thread holds, as the analysis names it.
    const HeldDataRequest& dataRequest() const RETURN_CAPABILITY(dataRequest_) { return dataRequest_; }

    // Escapes an attribute value (see substituteEntities in CPS_Socket.h).
    static void substituteEntities(const char* value, char** escaped);

private:
    // The data request a thread holds between collectData and
    // unlockDataResponseMutex.
    struct HeldRequest {
        const CPS_Requests* owner = nullptr;
        CPS_Connection* connection = nullptr;
        CPCDataResponseXMLHandler* response = nullptr;
    };
    static thread_local HeldRequest held_;

    bool hasGroupSocket(const char* group);
    void sendToGroup(const char* group, const char* message, size_t length);

    CPS_Registrations* registrations_;
    CPS_Connections* connections_;
    const std::atomic<bool>* listening_;
    const int* port_;
    std::atomic<int> requestCounter_{-1};
    CPS_TaskRendezvous tasks_;
    HeldDataRequest dataRequest_;
};
