// The client interface library (CPCI): the client side of the agent's
// custom-provider protocol, for svrmon and diskwatch.
//
// One connection per process, driven in this order: cp_OpenConnection, one
// cp_RegisterAttrGroup per group, cp_RegistrationComplete, then a loop of
// cp_WaitForRequest answering each data request (cp_SetAttributeValues per row
// and cp_SendData, or cp_SendError) and each task request (cp_SendTaskRC).
// Events (cp_SendEventData, cp_SendEventError) may be sent from other threads
// once registration is complete. Every function returns a result code below.
//
// Tests: tests/client/CpTest.cpp.
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Connection states.
#define OPEN_SOCKET_STATE 1   /* connected; groups may be registered */
#define REG_COMPLETE_STATE 2  /* registered; requests, answers and events */

// Result codes: 0 success; -1 CP_PORT not in the environment; -2 no
// connection; -4 wrong state (also no memory for a group); -5 the message
// could not be written; -8 handle never registered; -9 id not outstanding;
// -10 out of memory for the message.
// Collectors answer a failed data request with this code.
#define CP_STATE_ERROR (-4)

// Kinds of Request::type.
#define CP_REQUEST_SHUTDOWN 0  /* shutdown, or the connection was lost */
#define CP_REQUEST_DATA 1
#define CP_REQUEST_TASK 2
#define CP_REQUEST_STARTED 3
#define CP_REQUEST_STOPPED 4

// One name/value pair of a request start, in document order; owned by the
// chain's holder.
typedef struct RequestInfo {
    char* name;
    char* value;
    struct RequestInfo* next;
} RequestInfo;

// One message of the agent, owned by the collector until cp_FreeRequest.
// Fields a type does not use are null or zero.
typedef struct Request {
    void* handle;             // registered group handle (types 1, 3, 4); not owned
    int type;                 // CP_REQUEST_*
    char* id;                 // types 1 and 2
    char* requestStartedID;   // types 1, 3 and 4
    RequestInfo* requestInfo; // type 3
    char* taskCommand;        // type 2
    bool shuttingDown;        // type 4: the agent is shutting down
} Request;

// Sets the agent's port instead of CP_PORT; returns it. -1 forgets it.
int cp_setPort(int port);
// Connects to the agent on the loopback address (state 1); -1 without a port,
// -2 when no connection could be made after four attempts, or the listener on
// the port belongs to another user (left before anything is sent).
int cp_OpenConnection(void);
// Declares one group (state 1 only). handle is only compared by identity.
int cp_RegisterAttrGroup(const char* name, int version, void* handle);
// Sends the registration of every declared group; state 2 from then on, also
// when the write fails (-5).
int cp_RegistrationComplete(void);
// Blocks for the next request and always stores a new record in *request
// (unless out of memory, -10 with null), which the caller frees with
// cp_FreeRequest. A lost connection gives a type-0 request and 0.
int cp_WaitForRequest(Request** request);
// Adds one row of count values (null ones sent empty) to the answer of data
// request id.
int cp_SetAttributeValues(char** values, int count, const char* id);
// Sends the answer of data request id with the rows added; id is forgotten.
int cp_SendData(const char* id);
// Answers data request id with rc; rows added for it are dropped.
int cp_SendError(int rc, const char* id);
// Sends one unsolicited row for the group of handle.
int cp_SendEventData(char** values, int count, void* handle);
// Sends an unsolicited error event for the group of handle.
int cp_SendEventError(int rc, void* handle);
// Answers task request id with rc; id is forgotten.
int cp_SendTaskRC(int rc, const char* id);
// Closes the connection and forgets groups and outstanding ids (state 3);
// returns 0. Must not run while another thread is in the library.
int cp_CloseConnection(void);
// Frees a request and everything it owns (not the handle); null is ignored.
void cp_FreeRequest(Request* request);

#ifdef __cplusplus
}
#endif
