// CPS_Socket: the socket layer of the custom provider server.
//
// It owns the listening socket on 127.0.0.1, accepts the connections of
// client programs and reads and dispatches every client message on one
// listener thread, and it keeps the registrations (attribute group ->
// version and connection). Framework threads use its request side: one data
// request and one task request at a time, each a rendezvous with the
// listener thread, plus the request-information and shutdown messages.
//
// Connections: every socket is close-on-exec and non-blocking, so that one
// peer that sends nothing, or half a line, never holds the listener; the
// unfinished line of each connection waits in its own bounded buffer.
// Connections come only from processes of the agent's own user (or root).
// A connection is read until its first complete lines; only a registration
// among them keeps it watched. A closed connection's record is marked
// closed: a send to it counts as failed and is never written to the socket
// number, which the kernel may already have given to someone else. Answers
// are taken only from the connection the request went to, and only with the
// id of the request being waited for.
//
// Locks: the registration lock guards the registration records (held for one
// lookup or change, no other lock taken inside); the connections lock guards
// the connection table and its reference counts; the data gate and task gate
// let one data collection and one task request run at a time; the data and
// task mutexes guard their rendezvous. The listener never holds a lock while
// it calls its owner back.
//
// Files: the listener and connections in CPS_Socket.cpp, the requests to
// clients in CPS_SocketRequests.cpp, the records both keep in
// CPS_SocketRecords.h. Tests: tests/provider_server/CPS_SocketTest.cpp and
// MessageHandlersTest.cpp.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stddef.h>

#include <atomic>
#include <map>
#include <vector>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_LineBuffer.h"
#include "results/PerfObjectCodes.h"

class CPCDataResponseXMLHandler;
class CPS_Callbacks;
class List;
struct pollfd;

class CPS_Socket {
public:
    // callbacks (borrowed, may be null) hears registrations, disconnections
    // and events.
    explicit CPS_Socket(CPS_Callbacks* callbacks);
    // shutdown(), then frees the registrations and any held answer.
    ~CPS_Socket();

    CPS_Socket(const CPS_Socket&) = delete;
    CPS_Socket& operator=(const CPS_Socket&) = delete;

    // ---- listener

    // Binds 127.0.0.1:port (0: a port the system chooses, readable with
    // getPort afterwards) and listens. Always true: a failure shows in the
    // trace, and the listener thread then ends at once.
    bool open(int port);
    int getPort() const { return port_; }
    // The listener loop; returns after shutdown() or when there is no listener.
    void run();
    // Ends the listener loop (waiting for it), closes the listener and every
    // connection and ends any request still waiting. Idempotent.
    void shutdown();
    // Writes every registration to the trace (detail class).
    void printRegisteredAttrs();
    // The longest unfinished line a connection may send (default 64 MB);
    // longer ones close that connection.
    void setMaxLineLength(size_t bytes) { maxLine_ = bytes; }

    // ---- requests to clients

    // Sends a dataRequest for group and waits up to UMX_COLLECTION_TIMEOUT
    // seconds (60) for its answer. Returns the answer (owned here) or null.
    // Sets status 1 and error 2 when the group has no connection, status 1
    // and error 1 when the request cannot be sent (the group then has no
    // socket). Every return holds the data gate: the caller ends with
    // unlockDataResponseMutex().
    void* collectData(char* group, PERF_OBJECT_STATUS* status, PERF_OBJECT_ERROR_CODE* error,
                      char* requestStartedID);
    // Frees the answer returned by collectData and releases the data gate.
    void unlockDataResponseMutex();
    // Sends a taskRequest with command to group's connection and waits up to
    // UMX_DP_ACTION_TIMEOUT seconds (20). Returns the client's return code;
    // -2 without an answer in time; -99 when the group has no record or no
    // socket; -100 without memory; cannotSendRC when the request cannot be
    // sent (-2 when that is 0).
    int executeTask(char* group, const char* command, int cannotSendRC);
    // Whether group is registered and its socket not given up (a closed
    // connection counts until a data request to it fails).
    bool isAttrGroupConnected(char* group);
    // Sends <shutdown/> on group's connection.
    void shutdownClient(const char* group);
    // Sends the request information (RequestInfoPair elements, borrowed) of
    // one framework request to group's client; nothing for a null list.
    void sendStartReqInfo(const char* group, const char* requestStartedID, const List* requestInfo);
    // Tells group's client that one framework request has ended.
    void sendStopReqInfo(const char* group, const char* requestStartedID);

    // Handles bytes as if they had been read from one connection that has no
    // socket (used by the fuzz target): lines are reassembled and dispatched
    // exactly as on the listener thread, nothing is ever sent back.
    void receiveDetached(const char* data, size_t length);

private:
    struct Registration;
    struct Connection;

    // listener
    int buildSelectList(std::vector<struct pollfd>* fds, std::vector<unsigned>* serials);
    void readSockets(const std::vector<struct pollfd>& fds, const std::vector<unsigned>& serials);
    void acceptClient();
    void clientSocketWorker(Connection* connection);
    bool processChunk(Connection* connection, const char* data, size_t length);
    void dispatchLine(Connection* connection, char* line);
    void registerClient(Connection* connection, char* line);
    void clientGone(Connection* connection);
    void signalDataResponse(unsigned serial, CPCDataResponseXMLHandler* response);
    void deliverTaskResult(unsigned serial, const CPCDataResponseXMLHandler& response);
    void endRequestsWaitingOn(unsigned serial, bool all);
    bool ownerStopping();
    void wake();

    // connections
    void closeSocket(Connection* connection);
    Connection* acquireConnection(int socket, unsigned serial);
    void releaseConnection(Connection* connection);
    static void destroyConnection(Connection* connection);

    // requests
    bool lookupRegistration(const char* group, int* socket, unsigned* serial, bool* closed);
    // Whether group is registered with a socket not given up.
    bool hasGroupSocket(const char* group);
    bool sendOn(int socket, unsigned serial, bool closed, const char* message, size_t length);
    void sendToGroup(const char* group, const char* message, size_t length);

    CPS_Callbacks* callbacks_;
    int port_;
    int listenerSocket_;
    struct sockaddr_in listenerAddress_;
    int wakePipe_[2];
    size_t maxLine_;
    int acceptFailures_;
    int acceptFailureLimit_;

    // Listener state: whether run() is inside its loop, for shutdown().
    pthread_mutex_t stateMutex_;
    pthread_cond_t stateCondition_;
    bool listenerRunning_;
    pthread_t listenerThread_;
    std::atomic<bool> stopFlag_;

    // group name -> Registration*, owned; under registrationLock_.
    HashMap registrations_;
    UTL1_Lock registrationLock_;

    // socket -> Connection*; the listener adds and removes, senders borrow
    // with a reference so that a socket is closed only when nobody uses it.
    std::map<int, Connection*> connections_;
    pthread_mutex_t connectionsLock_;
    unsigned nextSerial_;
    Connection* detached_;

    std::atomic<int> requestCounter_;

    // Data rendezvous: the gate is held from collectData to
    // unlockDataResponseMutex; the mutex guards the fields below it.
    pthread_mutex_t dataGate_;
    pthread_mutex_t dataMutex_;
    pthread_cond_t dataCondition_;
    CPCDataResponseXMLHandler* dataResponse_;  // the answer slot, owned
    bool dataAwaiting_;
    bool dataSignalled_;
    int outstandingDataId_;
    int awaitedSocket_;
    unsigned awaitedSerial_;
    CPCDataResponseXMLHandler* heldResponse_;  // handed to the gate holder, owned

    // Task rendezvous, likewise.
    pthread_mutex_t taskGate_;
    pthread_mutex_t taskMutex_;
    pthread_cond_t taskCondition_;
    bool taskAwaiting_;
    bool taskAnswered_;
    int taskResult_;
    int outstandingTaskId_;
    unsigned taskSerial_;
};

// Thread start routine: runs socketLayer's listener loop; returns null.
void* startListenerThread(void* socketLayer);

// Escapes the six special bytes of an attribute value (& ' " < > newline).
// *escaped becomes null when value needs no escaping, else a malloc'd text
// the caller frees (null also when memory ran out).
void substituteEntities(const char* value, char** escaped);
