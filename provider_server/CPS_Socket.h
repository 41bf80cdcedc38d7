// CPS_Socket: the socket layer of the custom provider server.
//
// It owns the listening socket on 127.0.0.1, accepts the connections of
// client programs and reads and dispatches every client message on one
// listener thread, and it keeps the registrations (attribute group ->
// version and connection). Framework threads use its request side: one data
// request at a time per client connection and one task request at a time,
// each a rendezvous with the listener thread, plus the request-information
// and shutdown messages.
//
// Connections: every socket is close-on-exec and non-blocking, so that one
// peer that sends nothing, or half a line, never holds the listener; the
// unfinished line of each connection waits in its own bounded buffer, and
// all of them together are bounded too (the connections that hold the most
// and have not registered go first). Connections come only from processes
// of the agent's own user (or root; on Windows LocalSystem); a connection
// may wait, unread, for the peer check (PeerCredentials::PeerGate: at most
// 64 wait, the rest stay in the listener's queue). At most 64 connections
// may wait unregistered (a client program the agent started is always
// admitted); a
// connection that has not registered within 10 s, or that holds part of a
// line and sends nothing for 30 s, is closed. A connection is read until
// its first complete lines; only a registration among them keeps it
// watched.
//
// Ownership: a group belongs to the connection that registered it. Another
// connection's registration of it is refused while that connection is open
// and its socket not given up (a restarted client, whose old connection is
// gone, takes it over); a group no query class serves is not recorded at
// all. Answers and pure events are taken only from the connection that owns
// what they answer or name. A closed connection's record is marked closed:
// a send to it counts as failed and is never written to the socket number,
// which the kernel may already have given to someone else.
//
// Client text reaches the trace as at most 256 bytes, control bytes escaped.
//
// Locks, each owned by the class that holds what it guards: the
// registration lock (CPS_Registrations; held for one lookup or change, no
// other lock taken inside, after the restart lock of ClientRestartLock.h);
// the connections lock (CPS_Connections: the table and its reference
// counts) and each connection's write lock; each connection's data gate,
// which lets one data request run on it at a time, and data mutex
// (CPS_DataRendezvous); the task gate, one task request in all, and task
// mutex (CPS_TaskRendezvous); the listener state's lock. A data request
// holds its gate from collectData to unlockDataResponseMutex, which the
// analysis sees as the data request (CPS_Requests' HeldDataRequest). The
// listener never holds a lock while it calls its owner back.
//
// Classes: the listener is here (its sockets: CPS_Listener); what each
// line a client sends does is CPS_Messages; the request side is
// CPS_Requests, whose operations the request members below forward to; the
// records are CPS_Connection and CPS_Registration; a long answer line read
// in parts as it arrives is CPS_AnswerInParts; the calls that differ on
// Windows are CPS_SocketCalls. Tests:
// tests/provider_server/CPS_SocketTest.cpp, MessageHandlersTest.cpp and
// AnswerInPartsTest.cpp.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <atomic>
#include <string>
#include <vector>

#include "process/Mutex.h"
#include "provider_server/CPS_Connections.h"
#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Messages.h"
#include "provider_server/CPS_Registrations.h"
#include "provider_server/CPS_Requests.h"
#include "provider_server/CPS_SocketCalls.h"
#include "provider_server/ClientText.h"
#include "provider_server/PeerCredentials.h"
#include "results/PerfObjectCodes.h"

class CPCDataResponseXMLHandler;
class CPS_Callbacks;
class CPS_Connection;
class List;

class CPS_Socket {
public:
    // callbacks (borrowed, may be null) hears registrations, disconnections
    // and events.
    explicit CPS_Socket(CPS_Callbacks* callbacks);
    // shutdown(), then frees the registrations and any held answer.
    ~CPS_Socket();

    CPS_Socket(const CPS_Socket&) = delete;
    CPS_Socket& operator=(const CPS_Socket&) = delete;

    // The error code of a custom table while there is no listener (its port
    // held by another program): the provider server did not start.
    static constexpr PERF_OBJECT_ERROR_CODE NO_LISTENER = CPS_Requests::NO_LISTENER;

    // ---- listener

    // Binds 127.0.0.1:port (0: a port the system chooses, readable with
    // getPort afterwards) and listens. Always true: a failure shows in the
    // trace and in listening(), and the listener thread then ends at once.
    bool open(int port);
    int getPort() const { return port_; }
    // Whether open bound and listens: false also when another program holds
    // the port, whose clients then reach that program (and leave it).
    bool listening() const { return listening_; }
    // The listener loop; returns after shutdown() or when there is no listener.
    void run() EXCLUDES(stateMutex_);
    // Ends the listener loop (waiting for it), closes the listener and every
    // connection and ends any request still waiting. Idempotent.
    void shutdown() EXCLUDES(stateMutex_);
    // Writes every registration to the trace (detail class).
    void printRegisteredAttrs();
    // The longest unfinished line a connection may send (default 64 MB);
    // longer ones close that connection.
    void setMaxLineLength(size_t bytes) { maxLine_ = bytes; }
    // Bounds on the peers, set before run(): the bytes of unfinished lines
    // of all connections together (256 MB), the connections waiting
    // unregistered (64), the time a connection has to register (10 s) and
    // the time a part of a line may wait for more bytes (30 s).
    void setMaxBufferedBytes(size_t bytes) { maxBuffered_ = bytes; }
    void setMaxUnregistered(int connections) { maxUnregistered_ = connections; }
    void setRegistrationLimitMs(long ms) { registrationLimitMs_ = ms; }
    void setStallLimitMs(long ms) { stallLimitMs_ = ms; }
    // The unparsed bytes of a registered client's answer or event line at
    // which what came of it is parsed and leaves the line buffer (1 MB; at
    // least 64).
    void setAnswerPartBytes(size_t bytes) { answerPart_ = bytes < 64 ? 64 : bytes; }

    // ---- requests to clients

    // Sends a dataRequest for group and waits up to UMX_COLLECTION_TIMEOUT
    // seconds (60) for its answer. Returns the answer (owned here) or null.
    // Sets status 1 and error NO_LISTENER when there is no listener, status 1
    // and error 2 when the group has no connection, status 1 and error 1 when
    // the request cannot be sent (the group then has no socket). A request to a connection that is busy with another waits
    // for it; other connections are not held up. Every call is ended on the
    // same thread with unlockDataResponseMutex().
    void* collectData(char* group, PERF_OBJECT_STATUS* status, PERF_OBJECT_ERROR_CODE* error, char* requestStartedID)
        ACQUIRE(requests_.dataRequest()) {
        return requests_.collectData(group, status, error, requestStartedID);
    }
    // Frees the answer returned by collectData and releases the connection.
    void unlockDataResponseMutex() RELEASE(requests_.dataRequest()) { requests_.unlockDataResponseMutex(); }
    // Sends a taskRequest with command to group's connection and waits up to
    // UMX_DP_ACTION_TIMEOUT seconds (actionTimeLimitSeconds of a client's
    // task: 20 unset, no floor). Returns the client's return code;
    // -2 without an answer in time; -99 when the group has no record or no
    // socket; -100 without memory; cannotSendRC when the request cannot be
    // sent (-2 when that is 0).
    int executeTask(char* group, const char* command, int cannotSendRC) {
        return requests_.executeTask(group, command, cannotSendRC);
    }
    // Whether group is registered and its socket not given up (a closed
    // connection counts until a data request to it fails).
    bool isAttrGroupConnected(char* group) { return requests_.isAttrGroupConnected(group); }
    // Whether group was ever registered, and then whether on a connection
    // still open.
    enum class Registration { None, Open, Closed };
    Registration registrationOf(const char* group);
    // Sends <shutdown/> on group's connection.
    void shutdownClient(const char* group) { requests_.shutdownClient(group); }
    // Sends the request information (RequestInfoPair elements, borrowed) of
    // one framework request to group's client; nothing for a null list.
    void sendStartReqInfo(const char* group, const char* requestStartedID, const List* requestInfo) {
        requests_.sendStartReqInfo(group, requestStartedID, requestInfo);
    }
    // Tells group's client that one framework request has ended.
    void sendStopReqInfo(const char* group, const char* requestStartedID) {
        requests_.sendStopReqInfo(group, requestStartedID);
    }

    // Handles bytes as if they had been read from one connection that has no
    // socket (used by the fuzz target): lines are reassembled and dispatched
    // exactly as on the listener thread, nothing is ever sent back.
    void receiveDetached(const char* data, size_t length);
    // The bytes of that connection's unfinished line waiting unparsed (tests).
    size_t detachedWaitingBytes() const;

private:
    using Connection = CPS_Connection;

    // listener
    int buildSelectList(std::vector<struct pollfd>* fds, std::vector<unsigned>* serials);
    void readSockets(const std::vector<struct pollfd>& fds, const std::vector<unsigned>& serials);
    void closeExpired();
    void acceptClient();
    // Acts on the peer check's decision on one accepted connection.
    void admitPeer(const PeerCredentials::Decision& decision);
    int unregisteredCount() const;
    void clientSocketWorker(Connection* connection);
    bool processChunk(Connection* connection, const char* data, size_t length);
    bool makeRoom(Connection* grower, size_t length);
    void countHeld(Connection* connection);
    void parseAnswerPart(Connection* connection);
    void clientGone(Connection* connection);
    void endRequestsWaitingOn(Connection* connection);
    void wake();
    // Takes connection out of the table (its unfinished line no longer counts).
    void closeSocket(Connection* connection);

    CPS_Callbacks* callbacks_;
    int port_;
    int listenerSocket_;
    std::atomic<bool> listening_;
    int wakeSocket_;  // a datagram socket connected to itself: a byte sent ends the listener's wait
    size_t maxLine_;
    size_t answerPart_;
    size_t maxBuffered_;
    int maxUnregistered_;
    long registrationLimitMs_;
    long stallLimitMs_;
    int acceptFailures_;
    int acceptFailureLimit_;
    // Refused connections (listener only), traced at the 1st, 2nd, 4th, 8th...
    // refusal: a flood cannot flood the trace.
    unsigned long refusals_;      // at the limit of unregistered connections
    unsigned long peerRefusals_;  // of peers that may not speak to the agent
    size_t buffered_;         // bytes of unfinished lines of all connections (listener only)
    PeerCredentials::PeerGate peerGate_;  // listener only

    // Listener state: whether run() is inside its loop, for shutdown().
    Mutex stateMutex_;
    CondVar stateCondition_{&stateMutex_};
    bool listenerRunning_ GUARDED_BY(stateMutex_);
    pthread_t listenerThread_ GUARDED_BY(stateMutex_);
    std::atomic<bool> stopFlag_;

    CPS_Registrations registrations_;
    CPS_Connections connections_;
    Connection* detached_;
    CPS_Requests requests_;
    CPS_Messages messages_;
};

// Thread start routine: runs socketLayer's listener loop; returns null.
void* startListenerThread(void* socketLayer);

// Escapes the six special bytes of an attribute value (& ' " < > newline).
// *escaped becomes null when value needs no escaping, else a malloc'd text
// the caller frees (null also when memory ran out).
inline void substituteEntities(const char* value, char** escaped) {
    CPS_Requests::substituteEntities(value, escaped);
}
